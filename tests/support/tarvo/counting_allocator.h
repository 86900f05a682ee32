// A test allocator installed as gAllocator for its lifetime: counts blocks and bytes, can refuse
// the k-th allocation, and puts the previous hooks back when it goes. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include <qel/tarvo.h>

namespace tarvo::testing {

class CountingAllocator {
public:
    CountingAllocator();
    ~CountingAllocator();
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    // The hooks, for a test that installs them itself (tarvoInitialize).
    const TarvoAllocator& hooks() const { return hooks_; }

    // Refuse allocation number k (1 = the next one); 0 refuses none.
    void failAllocation(uint64_t k);

    uint64_t allocations() const { return allocations_.load(); }
    uint64_t frees() const { return frees_.load(); }
    int64_t liveBlocks() const { return int64_t(allocations_.load()) - int64_t(frees_.load()); }
    uint64_t lastSize() const { return lastSize_.load(); }

private:
    static void* alloc(void* context, uint64_t size);
    static void release(void* context, void* ptr);

    TarvoAllocator hooks_;
    TarvoAllocator previous_;
    std::atomic<uint64_t> attempts_{0};
    std::atomic<uint64_t> failAt_{0};
    std::atomic<uint64_t> allocations_{0};
    std::atomic<uint64_t> frees_{0};
    std::atomic<uint64_t> lastSize_{0};
};

}  // namespace tarvo::testing
