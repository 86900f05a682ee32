/*
 * Turns application input into registered engine targets and takes them out again. Each register
 * function makes its payload first, a model read through a stream or a target built from an image
 * region, and both then meet in registerPayload, where ownership passes from the local owner to
 * the registry. The registry keeps the payload as an untyped pointer, so the handle type stored
 * with it has to name its real class: removeTarget and getTargetSize choose their casts by it.
 */
#include "tarvo/engine/target_registration.h"

#include <new>

#include "tarvo/base/data_stream.h"
#include "tarvo/base/owned.h"
#include "tarvo/engine/engine.h"
#include "tarvo/tracking/model/model_file.h"

namespace tarvo {

namespace {

// Acts as the type filter of removeTarget, whose two branches destroy just these two payload
// types. A type added here needs its own branch there, or it would be destroyed as an ImageTarget.
bool isTargetType(HandleType type) {
    return type == HandleType::kTargetModel || type == HandleType::kImageTarget;
}

// Registers the payload; on failure the payload is destroyed with its owner.
template <typename T>
int32_t registerPayload(uint32_t* outId, Owned<T> payload, HandleType type) {
    const int32_t status = gEngine->registerModule(outId, payload.get(), type);
    // The engine now holds the raw pointer, so the local owner has to let go; otherwise the
    // payload would be destroyed on return while its handle still points at it.
    if (status == 0) payload.release();
    return status;
}

}  // namespace

int32_t registerTargetFromData(uint32_t* outId, const TarvoReader* reader) {
    if (outId == nullptr) return TARVO_ERROR_NULL_POINTER;
    *outId = kNoHandleId;
    // Checked after *outId is set, so a refused reader still leaves the caller with kNoHandleId.
    if (reader == nullptr || reader->read == nullptr) return TARVO_ERROR_NULL_POINTER;
    Owned<ModelData> model;
    try {
        model = makeOwned<ModelData>();
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    DataStream stream = streamFromReader(*reader);
    if (!modelDataLoad(&stream, model.get())) {
        // The loader reports only success or failure; the stream's error state tells the causes
        // apart, and a failure without a stream error counts as lack of memory.
        return streamHasError(&stream) ? TARVO_ERROR_INVALID_DATA : TARVO_ERROR_OUT_OF_MEMORY;
    }
    return registerPayload(outId, std::move(model), HandleType::kTargetModel);
}

int32_t buildImageTarget(Owned<ImageTarget>* out, const uint8_t* image, uint32_t imageWidth,
                         uint32_t imageHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                         float physicalWidth) {
    // The sums are made in 64 bits because x = 2147483647 with width = 1 would overflow int32_t;
    // here it gives 2147483648 and is compared correctly.
    if (x < 0 || y < 0 || int64_t{x} + width > int64_t{imageWidth} ||
        int64_t{y} + height > int64_t{imageHeight}) {
        return TARVO_ERROR_INVALID_ARGUMENT;
    }
    // Written so that NaN fails.
    if (!(physicalWidth >= kMinPhysicalWidth && physicalWidth <= kMaxPhysicalWidth)) {
        return TARVO_ERROR_INVALID_ARGUMENT;
    }
    try {
        Owned<ImageTarget> target = makeOwned<ImageTarget>();
        Owned<ImageTargetBuilder> builder = makeOwned<ImageTargetBuilder>();
        if (!builder->build(target.get(), image, static_cast<int32_t>(imageWidth),
                            static_cast<int32_t>(imageHeight), x, y, width, height,
                            physicalWidth)) {
            // *out is assigned only after a successful build, so a half-built target dies with its
            // local owner.
            return TARVO_ERROR_TARGET_BUILD_FAILED;
        }
        *out = std::move(target);
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    return 0;
}

int32_t registerTargetFromImage(uint32_t* outId, const uint8_t* image, uint32_t imageWidth,
                                uint32_t imageHeight, int32_t x, int32_t y, int32_t width,
                                int32_t height, float physicalWidth) {
    if (outId == nullptr) return TARVO_ERROR_NULL_POINTER;
    *outId = kNoHandleId;
    if (image == nullptr) return TARVO_ERROR_NULL_POINTER;
    Owned<ImageTarget> target;
    const int32_t status = buildImageTarget(&target, image, imageWidth, imageHeight, x, y, width,
                                            height, physicalWidth);
    if (status != 0) return status;
    return registerPayload(outId, std::move(target), HandleType::kImageTarget);
}

int32_t removeTarget(int32_t id) {
    void* payload = nullptr;
    HandleType type = HandleType::kTargetModel;
    const int32_t status = gEngine->removePayloadHandle(id, isTargetType, &payload, &type);
    if (status != 0) return status;
    if (type == HandleType::kTargetModel) {
        // The cast restores the concrete type, without which the destructor could not run.
        Owned<ModelData>::adopt(static_cast<ModelData*>(payload)).reset();
    } else {
        Owned<ImageTarget>::adopt(static_cast<ImageTarget*>(payload)).reset();
    }
    return 0;
}

int32_t getTargetSize(int32_t id, float size[2]) {
    if (size == nullptr) return TARVO_ERROR_NULL_POINTER;
    // Cleared before the id is looked at, so an error leaves {0, 0}.
    size[0] = size[1] = 0.0f;
    if (id <= 0) return TARVO_ERROR_INVALID_ARGUMENT;
    Handle* handle = gEngine->acquireHandle(id);
    if (handle == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    int32_t status = 0;
    if (handle->type == HandleType::kImageTarget) {
        const auto* target = static_cast<const ImageTarget*>(handle->payload);
        size[0] = target->physicalWidth;
        size[1] = target->physicalHeight;
    } else if (handle->type == HandleType::kTargetModel) {
        const ModelHeader& h = *static_cast<const ModelData*>(handle->payload)->header_;
        size[0] = h.physicalWidth_;
        // A model stores only its physical width, and the height follows from its pixel
        // proportions: width 0.2 with a 320 x 240 model gives 0.2 * 0.75 = 0.15.
        size[1] = h.physicalWidth_ *
                  (static_cast<float>(h.detModelHeight_) / static_cast<float>(h.detModelWidth_));
    } else {
        status = TARVO_ERROR_INVALID_ARGUMENT;
    }
    // A handle of the wrong type also comes through here, so the reference taken above is given
    // back on each path.
    gEngine->releaseHandle(handle);
    return status;
}

}  // namespace tarvo
