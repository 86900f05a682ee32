// The recognizer family: each call checks that the module exists, takes its mutex and forwards
// to the one Recognizer.
#include <qel/tarvo.h>

#include "tarvo/base/guarded_call.h"
#include "tarvo/base/mutex.h"
#include "tarvo/engine/recognizer_module.h"

namespace tarvo {
namespace {

// Runs body(recognizer, mutex) with the recognizer module mutex held.
template <typename Body>
int32_t withRecognizer(Body&& body) {
    return guardedCall([&]() -> int32_t {
        RecognizerModule* module = gRecognizerModule;
        if (module == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
        ScopedLock lock(module->mutex);
        if (!module->recognizer) return TARVO_ERROR_NOT_INITIALIZED;
        return body(*module->recognizer, module->mutex);
    });
}

}  // namespace
}  // namespace tarvo

using tarvo::Mutex;
using tarvo::Recognizer;

TARVO_API int32_t tarvoRecognizerStart(void) {
    return tarvo::withRecognizer([](Recognizer& r, Mutex&) { return r.start(); });
}

TARVO_API int32_t tarvoRecognizerStop(void) {
    return tarvo::withRecognizer([](Recognizer& r, Mutex&) { return r.stop(); });
}

TARVO_API int32_t tarvoRecognizerProcessFrame(const uint8_t* image, const int32_t* region) {
    return tarvo::guardedCall([&]() -> int32_t {
        tarvo::RecognizerModule* module = tarvo::gRecognizerModule;
        if (module == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
        tarvo::ScopedLock lock(module->mutex);
        if (!module->recognizer) return TARVO_ERROR_NOT_INITIALIZED;
        return module->recognizer->process(module->mutex, image, region);
    });
}

TARVO_API int32_t tarvoRecognizerGetResults(TarvoRecognitionResult* out, int32_t max) {
    return tarvo::withRecognizer([&](Recognizer& r, Mutex&) { return r.getResults(out, max); });
}

TARVO_API int32_t tarvoRecognizerGetResult(TarvoRecognitionResult* out, int32_t dictionaryId,
                                           int32_t targetIndex) {
    return tarvo::withRecognizer(
        [&](Recognizer& r, Mutex&) { return r.getResult(out, dictionaryId, targetIndex); });
}

TARVO_API int32_t tarvoRecognizerClearResults(void) {
    return tarvo::withRecognizer([](Recognizer& r, Mutex&) { return r.clearResults(); });
}

TARVO_API int32_t tarvoRecognizerAddDictionary(uint32_t id) {
    return tarvo::withRecognizer(
        [&](Recognizer& r, Mutex&) { return r.addDictionary(static_cast<int32_t>(id)); });
}

TARVO_API int32_t tarvoRecognizerRemoveDictionary(uint32_t id) {
    return tarvo::withRecognizer(
        [&](Recognizer& r, Mutex&) { return r.removeDictionary(static_cast<int32_t>(id)); });
}
