/*
 * Issues random ids for handles and looks them up by scanning the list. find and listed both rest
 * on position. seed must run before the first newId: from all-zero words the generator yields only
 * zero, which newId would reject forever.
 */
#include "tarvo/engine/handle_registry.h"

#include <utility>

#include "tarvo/base/random.h"

namespace tarvo {

bool HandleRegistry::seed() {
    for (uint32_t& word : generatorState_) {
        do {
            word = randomDraw();
        } while (word == 0);
    }
    generatorIndex_ = 0;
    return true;
}

void HandleRegistry::newId(uint32_t* id, uint32_t* serialOut) {
    uint32_t candidate;
    do {
        const uint32_t i = generatorIndex_;
        const uint32_t x = generatorState_[i & 31] ^ generatorState_[(i + 1) & 31] ^
                           generatorState_[(i + 2) & 31] ^ generatorState_[(i + 22) & 31];
        generatorState_[i & 31] = x;
        // The index counts down and wraps: after 0 comes 0xFFFFFFFF, which the mask of 31 turns
        // into word 31.
        generatorIndex_ = i - 1;
        // Thirty bits keep the id positive as an int32_t, which the tests for id <= 0 rely on.
        candidate = x & 0x3FFFFFFF;
    } while (candidate == 0 || listed(candidate));
    *id = candidate;
    *serialOut = serialCounter_++;
}

Handle& HandleRegistry::add(Owned<Handle> handle) {
    Owned<Handle>& listedHandle = handles_.append(std::move(handle));
    newId(&listedHandle->id, &listedHandle->serial);
    return *listedHandle;
}

HandleRegistry::List::Iterator HandleRegistry::position(uint32_t id) {
    return handles_.findFirst([id](const Owned<Handle>& handle) { return handle->id == id; });
}

Handle* HandleRegistry::find(uint32_t id) {
    const List::Iterator it = position(id);
    return it == handles_.end() ? nullptr : it->get();
}

bool HandleRegistry::listed(uint32_t id) {
    return find(id) != nullptr;
}

}  // namespace tarvo
