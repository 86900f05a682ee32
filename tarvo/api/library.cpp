// Library start and stop: the allocator, the engine and the two modules, made in that order and
// torn down in reverse.
#include <new>

#include <qel/tarvo.h>

#include "tarvo/base/allocator.h"
#include "tarvo/base/guarded_call.h"
#include "tarvo/base/owned.h"
#include "tarvo/engine/engine.h"
#include "tarvo/engine/recognizer_module.h"
#include "tarvo/engine/tracker_module.h"

namespace tarvo {
namespace {

int32_t terminate() {
    if (gEngine == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
    int32_t status = destroyRecognizerModule();
    if (status != 0 && status != TARVO_ERROR_NOT_INITIALIZED) return status;
    status = destroyTrackerModule();
    if (status != 0 && status != TARVO_ERROR_NOT_INITIALIZED) return status;
    if (!gEngine->empty()) return TARVO_ERROR_RESOURCES_LEFT;
    Owned<Engine>::adopt(gEngine).reset();
    gEngine = nullptr;
    resetAllocator();
    return 0;
}

int32_t initialize(const TarvoAllocator* allocator) {
    if (gEngine != nullptr) return TARVO_ERROR_ALREADY_INITIALIZED;
    if (allocator != nullptr && (allocator->alloc == nullptr || allocator->free == nullptr)) {
        return TARVO_ERROR_INVALID_ARGUMENT;
    }
    const TarvoAllocator defaults = {nullptr, defaultAlloc, defaultFree};
    setAllocator(allocator != nullptr ? allocator : &defaults);
    try {
        gEngine = makeOwned<Engine>().release();
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    int32_t status = gEngine->init();
    if (status != 0) {
        // No module exists yet and the engine mutex was never made.
        Owned<Engine>::adopt(gEngine).reset();
        gEngine = nullptr;
        resetAllocator();
        return status;
    }
    status = createTrackerModule(gEngine);
    if (status == TARVO_ERROR_ALREADY_INITIALIZED) status = 0;
    if (status == 0) {
        status = createRecognizerModule(gEngine);
        if (status == TARVO_ERROR_ALREADY_INITIALIZED) status = 0;
    }
    if (status != 0) terminate();
    return status;
}

}  // namespace
}  // namespace tarvo

TARVO_API int32_t tarvoInitialize(const TarvoAllocator* allocator) {
    return tarvo::guardedCall([&] { return tarvo::initialize(allocator); });
}

TARVO_API int32_t tarvoTerminate(void) {
    return tarvo::guardedCall([] { return tarvo::terminate(); });
}
