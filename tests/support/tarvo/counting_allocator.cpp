/*
 * Forwards allocations to malloc and free while counting them in atomics. The constructor keeps
 * the current hooks before installing its own and the destructor puts them back, so nested
 * instances must end in reverse order.
 */
#include "support/tarvo/counting_allocator.h"

#include <cstdlib>

#include "tarvo/base/allocator.h"

namespace tarvo::testing {

CountingAllocator::CountingAllocator()
    : hooks_{this, &CountingAllocator::alloc, &CountingAllocator::release}, previous_(gAllocator) {
    setAllocator(&hooks_);
}

CountingAllocator::~CountingAllocator() {
    setAllocator(&previous_);
}

void CountingAllocator::failAllocation(uint64_t k) {
    // Stored as an absolute attempt number: after 7 attempts, k = 2 refuses the ninth, and later
    // ones succeed again.
    failAt_.store(k == 0 ? 0 : attempts_.load() + k);
}

void* CountingAllocator::alloc(void* context, uint64_t size) {
    auto* self = static_cast<CountingAllocator*>(context);
    const uint64_t attempt = self->attempts_.fetch_add(1) + 1;
    if (attempt == self->failAt_.load()) return nullptr;
    // Asking for at least one byte keeps null as a sign of failure only.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        self->allocations_.fetch_add(1);
        self->lastSize_.store(size);
    }
    return block;
}

void CountingAllocator::release(void* context, void* ptr) {
    auto* self = static_cast<CountingAllocator*>(context);
    if (ptr == nullptr) return;
    self->frees_.fetch_add(1);
    std::free(ptr);
}

}  // namespace tarvo::testing
