// The exported target functions: check, forward to the engine's registration.
#include <qel/tarvo.h>

#include "tarvo/base/guarded_call.h"
#include "tarvo/engine/engine.h"
#include "tarvo/engine/target_registration.h"

namespace {

constexpr int32_t kMinRegionSide = 160;
constexpr int32_t kMaxRegionSide = 2560;

}  // namespace

TARVO_API int32_t tarvoLoadTarget(uint32_t* outId, const TarvoReader* reader) {
    return tarvo::guardedCall([&] {
        if (tarvo::gEngine == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
        return tarvo::registerTargetFromData(outId, reader);
    });
}

TARVO_API int32_t tarvoCreateTargetFromImage(uint32_t* outId, const uint8_t* image,
                                             uint32_t imageWidth, uint32_t imageHeight, int32_t x,
                                             int32_t y, int32_t width, int32_t height,
                                             float physicalWidth) {
    return tarvo::guardedCall([&] {
        if (tarvo::gEngine == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
        if (width < kMinRegionSide || width > kMaxRegionSide || height < kMinRegionSide ||
            height > kMaxRegionSide) {
            return TARVO_ERROR_INVALID_ARGUMENT;
        }
        return tarvo::registerTargetFromImage(outId, image, imageWidth, imageHeight, x, y, width,
                                              height, physicalWidth);
    });
}

TARVO_API int32_t tarvoUnloadTarget(uint32_t id) {
    return tarvo::guardedCall([&] {
        if (tarvo::gEngine == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
        return tarvo::removeTarget(static_cast<int32_t>(id));
    });
}

TARVO_API int32_t tarvoGetTargetSize(uint32_t id, float size[2]) {
    return tarvo::guardedCall([&] {
        if (tarvo::gEngine == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
        return tarvo::getTargetSize(static_cast<int32_t>(id), size);
    });
}
