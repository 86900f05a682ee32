/*
 * Adds, looks up and removes handles, holding one mutex over each use of the registry. Both
 * removal calls go through one template that tests and unlinks under a single lock, so no user can
 * appear between the test and the removal. Code that needs a handle for longer than one lock
 * raises its user count, which makes removal refuse the handle until the count is lowered again.
 */
#include "tarvo/engine/engine.h"

#include <new>
#include <utility>

#include "tarvo/base/owned.h"

namespace tarvo {

Engine* gEngine = nullptr;

namespace {

// Removes the handle that `id` names when no job holds it, nothing uses it and `accepts` takes
// its type, handing it to `take` first; otherwise the refusal, in the order removeModule
// documents. The caller holds the engine mutex.
template <typename Accepts, typename Take>
int32_t removeIfFree(HandleRegistry& registry, int32_t id, Accepts accepts, Take take) {
    const auto position = registry.position(static_cast<uint32_t>(id));
    if (position == registry.end()) return TARVO_ERROR_INVALID_ARGUMENT;
    const Handle& handle = **position;
    if (handle.busy.load() != 0) return TARVO_ERROR_BUSY;
    if (handle.users != 0) return TARVO_ERROR_IN_USE;
    if (!accepts(handle.type)) return TARVO_ERROR_INVALID_ARGUMENT;
    // The removal below destroys the handle, so whatever the caller wants from it must be read out
    // first.
    take(handle);
    registry.remove(position);
    return 0;
}

}  // namespace

int32_t Engine::init() {
    if (!mutex_.create(kMutexName)) return TARVO_ERROR_OUT_OF_MEMORY;
    ScopedLock lock(mutex_);
    registry_.seed();
    return 0;
}

int32_t Engine::registerModule(uint32_t* outId, void* payload, HandleType type) {
    if (outId == nullptr) return TARVO_ERROR_NULL_POINTER;
    *outId = kNoHandleId;
    ScopedLock lock(mutex_);
    try {
        // Both making and listing the handle can throw; *outId is then still kNoHandleId.
        const Handle& handle = registry_.add(makeOwned<Handle>(type, payload));
        *outId = handle.id;
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    return 0;
}

int32_t Engine::removeModule(int32_t id, HandleType type) {
    if (id <= 0) return TARVO_ERROR_INVALID_ARGUMENT;
    ScopedLock lock(mutex_);
    return removeIfFree(
        registry_, id, [type](HandleType listed) { return listed == type; }, [](const Handle&) {});
}

// On a refusal *payload and *type are left unwritten.
int32_t Engine::removePayloadHandle(int32_t id, bool (*accepts)(HandleType), void** payload,
                                    HandleType* type) {
    if (id <= 0) return TARVO_ERROR_INVALID_ARGUMENT;
    ScopedLock lock(mutex_);
    return removeIfFree(registry_, id, accepts, [&](const Handle& handle) {
        *payload = handle.payload;
        *type = handle.type;
    });
}

Handle* Engine::acquireHandle(int32_t id) {
    ScopedLock lock(mutex_);
    // A negative id becomes a value above the 30-bit range of issued ids, so it finds nothing; -1
    // turns into 0xFFFFFFFF.
    Handle* handle = registry_.find(static_cast<uint32_t>(id));
    if (handle != nullptr) ++handle->users;
    return handle;
}

void Engine::releaseHandle(Handle* handle) {
    ScopedLock lock(mutex_);
    --handle->users;
}

bool Engine::empty() {
    ScopedLock lock(mutex_);
    return registry_.empty();
}

}  // namespace tarvo
