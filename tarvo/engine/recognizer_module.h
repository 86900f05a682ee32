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
