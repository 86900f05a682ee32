// HandleRegistry: every registered Handle, in registration order, each under a 30-bit random id
// drawn from a lagged-XOR generator over 32 words that is seeded once per engine from the
// library's random source. Lookups scan from the head and take the first match. The registry
// owns the handles; it is guarded by the engine mutex (Engine).
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_list.h"
#include "tarvo/base/handle.h"
#include "tarvo/base/owned.h"

namespace tarvo {

class HandleRegistry {
public:
    using List = AllocList<Owned<Handle>>;

    // Fills the 32 generator words with nonzero draws and rewinds the generator. Always true.
    bool seed();

    // The next free id (nonzero, 30 bits, unlike every listed one) and the next serial.
    void newId(uint32_t* id, uint32_t* serialOut);

    // Gives the handle its id and serial and appends it; throws std::bad_alloc, leaving the
    // registry unchanged.
    Handle& add(Owned<Handle> handle);

    // The first listed handle with this id, or null.
    Handle* find(uint32_t id);
    List::Iterator position(uint32_t id);
    // Unlinks the handle and destroys it.
    void remove(List::Iterator position) { handles_.erase(position); }

    List::Iterator end() { return handles_.end(); }
    bool empty() const { return handles_.empty(); }
    uint64_t count() const { return handles_.size(); }

private:
    bool listed(uint32_t id);

    List handles_;
    uint32_t serialCounter_ = 0;
    uint32_t generatorIndex_ = 0;
    uint32_t generatorState_[32] = {};
};

}  // namespace tarvo
