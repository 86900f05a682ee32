// The recognizer module: the one Recognizer, registered as a handle, and the mutex that every
// recognizer call runs under. The module mutex is taken before the engine mutex, never after,
// and never together with the tracker module's.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_list.h"
#include "tarvo/base/handle.h"
#include "tarvo/base/mutex.h"
#include "tarvo/base/owned.h"
#include "tarvo/engine/engine.h"
#include "tarvo/engine/recognizer_run.h"

namespace tarvo {

// Its fields are guarded by the recognizer module's mutex.
class Recognizer {
public:
    // The frame size is the default camera's when that passes the camera size rules.
    explicit Recognizer(Engine* engine);
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;
    virtual ~Recognizer() = default;

    Engine* engine;
    uint32_t width = 0;
    uint32_t height = 0;
    AllocList<Handle*> attached;  // dictionaries, in attach order
    int32_t roi[4] = {};          // x, y, width, height of the current frame's region
    bool processing = false;      // a frame is being recognised with the mutex released
    Owned<RecognizerRun> run;     // present while started

    // The recognizer family's operations (recognizer_operations.cpp), each with the module
    // mutex held; process gives it up while it recognises.
    int32_t start();
    int32_t stop();
    int32_t process(Mutex& moduleMutex, const uint8_t* image, const int32_t* region)
        REQUIRES(moduleMutex);
    int32_t getResults(TarvoRecognitionResult* out, int32_t max) const;
    int32_t getResult(TarvoRecognitionResult* out, int32_t dictionaryId, int32_t targetIndex);
    int32_t clearResults();
    int32_t addDictionary(int32_t id);
    int32_t attach(Handle* handle);
    int32_t removeDictionary(int32_t id);
    int32_t detach(Handle* handle);
    // The region snapped to the 16-pixel grid inside the frame; the whole frame without one.
    void snapRoi(int32_t out[4], const int32_t* region) const;
};

struct RecognizerModule {
    explicit RecognizerModule(Engine* engine) : engine(engine) {}

    Engine* engine;
    Mutex mutex;
    uint32_t handleId GUARDED_BY(mutex) = 0;
    Owned<Recognizer> recognizer GUARDED_BY(mutex);
};

extern RecognizerModule* gRecognizerModule;

// Makes the module and its recognizer. TARVO_ERROR_ALREADY_INITIALIZED when it exists,
// TARVO_ERROR_OUT_OF_MEMORY, or the registration's failure; nothing is left on failure.
int32_t createRecognizerModule(Engine* engine);

// Destroys the module and its recognizer. TARVO_ERROR_NOT_INITIALIZED without one;
// TARVO_ERROR_BUSY while a frame is processed, TARVO_ERROR_RESOURCES_LEFT with dictionaries
// attached; or the handle's removal failure.
int32_t destroyRecognizerModule();

}  // namespace tarvo
