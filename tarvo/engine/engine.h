// Engine: the single owner of every registered handle, reached through gEngine (null while the
// library is not initialised). Its mutex guards the registry and every handle's `users` count and
// is always the inner lock: modules take it while holding their own mutex, never the reverse.
// Each operation below takes the engine mutex for its registry part only.
#pragma once

#include <cstdint>

#include "tarvo/base/handle.h"
#include "tarvo/base/mutex.h"
#include "tarvo/engine/handle_registry.h"

namespace tarvo {

class Engine {
public:
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // The registry is empty by then; its list goes with it, then the mutex.
    virtual ~Engine() = default;

    // Makes the engine mutex and seeds the id generator. TARVO_ERROR_OUT_OF_MEMORY when the mutex
    // cannot be made.
    int32_t init();

    // Registers a module instance (a tracker or the recognizer) under a new id written to
    // *outId (0xFFFFFFFF until then). TARVO_ERROR_NULL_POINTER, TARVO_ERROR_OUT_OF_MEMORY.
    int32_t registerModule(uint32_t* outId, void* payload, HandleType type) EXCLUDES(mutex_);

    // Removes a module instance's handle (not its payload). Refused with
    // TARVO_ERROR_INVALID_ARGUMENT for id <= 0 or an unknown id, TARVO_ERROR_BUSY while jobs
    // hold it, TARVO_ERROR_IN_USE while it has users, TARVO_ERROR_INVALID_ARGUMENT for another
    // type, in that order.
    int32_t removeModule(int32_t id, HandleType type) EXCLUDES(mutex_);

    // Removes the handle of a registered payload (a target or a dictionary, which its handle
    // owns) with the refusals of removeModule, the type test passed when `accepts` says so, and
    // hands the payload and its type back for the caller to destroy.
    int32_t removePayloadHandle(int32_t id, bool (*accepts)(HandleType), void** payload,
                                HandleType* type) EXCLUDES(mutex_);

    // The first handle with this id with its `users` raised, or null; releaseHandle lowers it.
    Handle* acquireHandle(int32_t id) EXCLUDES(mutex_);
    void releaseHandle(Handle* handle) EXCLUDES(mutex_);

    bool empty() EXCLUDES(mutex_);

    Mutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }

private:
    Mutex mutex_;
    HandleRegistry registry_ GUARDED_BY(mutex_);
};

extern Engine* gEngine;

}  // namespace tarvo
