#include "tarvo/base/allocator.h"

#include <cstdlib>

namespace tarvo {

TarvoAllocator gAllocator = {nullptr, defaultAlloc, defaultFree};

void* defaultAlloc(void* /*context*/, uint64_t size) {
    return std::malloc(size);
}

void defaultFree(void* /*context*/, void* ptr) {
    std::free(ptr);
}

bool setAllocator(const TarvoAllocator* allocator) {
    if (allocator == nullptr || allocator->alloc == nullptr || allocator->free == nullptr) {
        return false;
    }
    gAllocator = *allocator;
    return true;
}

void resetAllocator() {
    gAllocator = {nullptr, defaultAlloc, defaultFree};
}

void* allocateBlock(size_t bytes) {
    void* block = gAllocator.alloc(gAllocator.context, bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void freeBlock(void* block) noexcept {
    if (block != nullptr) gAllocator.free(gAllocator.context, block);
}

}  // namespace tarvo
