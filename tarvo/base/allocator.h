// The allocation hooks through which every object and array of the library is allocated.
//
// `gAllocator` holds the application's {context, alloc, free} triple, or the defaults over the C
// library's malloc and free before initialisation and after termination. It must not change
// while any object of the library exists. The hooks may be called from several threads at once;
// the library never locks around them.
//
// Blocks are used as the hooks return them: nothing assumes an alignment beyond what a C
// allocator gives for pointers and doubles, so vector kernels load and store unaligned.
//
// Allocation failure is reported by throwing std::bad_alloc; owners (AllocArray, Owned) release
// what they hold on every path, and each exported function turns the exception into
// TARVO_ERROR_OUT_OF_MEMORY (guarded_call.h).
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include <qel/tarvo.h>

namespace tarvo {

extern TarvoAllocator gAllocator;

void* defaultAlloc(void* context, uint64_t size);
void defaultFree(void* context, void* ptr);

// Installs the given hooks. False, with gAllocator unchanged, when the record or either of its
// functions is null.
bool setAllocator(const TarvoAllocator* allocator);

// Puts back {null, defaultAlloc, defaultFree}.
void resetAllocator();

// A block of `bytes` from gAllocator; throws std::bad_alloc when the hook returns null.
void* allocateBlock(size_t bytes);

// Returns a block to gAllocator; null is ignored.
void freeBlock(void* block) noexcept;

// Constructs a T in a block from gAllocator. The block is returned when the constructor throws.
template <typename T, typename... Args>
T* newObject(Args&&... args) {
    void* block = allocateBlock(sizeof(T));
    try {
        return new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        freeBlock(block);
        throw;
    }
}

// Destroys an object made by newObject<T> (T the type it was made as) and frees its block.
template <typename T>
void deleteObject(T* object) noexcept {
    if (object == nullptr) return;
    object->~T();
    freeBlock(object);
}

}  // namespace tarvo
