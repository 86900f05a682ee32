/*
 * Sets up the single recognizer and takes it down again, keeping the global module pointer, the
 * engine's handle and the object itself in step. Creation sets the pointer and registers the
 * recognizer under the module mutex, and clears the pointer if that fails. Destruction refuses
 * while work or attachments remain, and otherwise removes the handle before the object it points
 * to.
 */
#include "tarvo/engine/recognizer_module.h"

#include <new>
#include <utility>

#include "tarvo/engine/camera.h"

namespace tarvo {

RecognizerModule* gRecognizerModule = nullptr;

Recognizer::Recognizer(Engine* engine) : engine(engine) {
    if (isValidCameraSize(kDefaultCameraConfig)) {
        width = kDefaultCameraConfig.width;
        height = kDefaultCameraConfig.height;
    }
}

int32_t createRecognizerModule(Engine* engine) {
    if (gRecognizerModule != nullptr) return TARVO_ERROR_ALREADY_INITIALIZED;
    Owned<RecognizerModule> module;
    try {
        module = makeOwned<RecognizerModule>(engine);
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    if (!module->mutex.create(kMutexName)) return TARVO_ERROR_OUT_OF_MEMORY;
    {
        // On a failure this inner scope ends before module is destroyed, so the mutex is unlocked
        // before it goes.
        ScopedLock lock(module->mutex);
        gRecognizerModule = module.get();
        Owned<Recognizer> recognizer;
        int32_t status = 0;
        try {
            recognizer = makeOwned<Recognizer>(engine);
        } catch (const std::bad_alloc&) {
            status = TARVO_ERROR_OUT_OF_MEMORY;
        }
        uint32_t id = kNoHandleId;
        if (status == 0) {
            status = engine->registerModule(&id, recognizer.get(), HandleType::kRecognizer);
        }
        if (status != 0) {
            gRecognizerModule = nullptr;
            return status;
        }
        module->recognizer = std::move(recognizer);
        module->handleId = id;
    }
    // From here the module is held only through gRecognizerModule, until destroyRecognizerModule
    // adopts the pointer again.
    module.release();
    return 0;
}

int32_t destroyRecognizerModule() {
    RecognizerModule* module = gRecognizerModule;
    if (module == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
    {
        ScopedLock lock(module->mutex);
        if (module->recognizer) {
            const Recognizer& recognizer = *module->recognizer;
            if (recognizer.processing) return TARVO_ERROR_BUSY;
            if (recognizer.run) return TARVO_ERROR_RUNNING;
            if (!recognizer.attached.empty()) return TARVO_ERROR_RESOURCES_LEFT;
            const int32_t status = module->engine->removeModule(
                static_cast<int32_t>(module->handleId), HandleType::kRecognizer);
            // The recognizer is still intact at this point, so a refused removal leaves the module
            // as it was.
            if (status != 0) return status;
            module->recognizer.reset();
        }
        module->handleId = kNoHandleId;
        gRecognizerModule = nullptr;
    }
    // The mutex lives in the module, so it had to be unlocked first, at the brace above.
    Owned<RecognizerModule>::adopt(module).reset();
    return 0;
}

}  // namespace tarvo
