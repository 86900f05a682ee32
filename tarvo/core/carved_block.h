// A workspace that takes one allocation: its record at the start of a zeroed block from
// gAllocator and its vectors, matrices and tables laid out behind it as views.
//
// The layout is run twice through the same code: once by a Carver without memory, which only
// counts the bytes, and once over the block, which hands out the views. A view that later has
// to grow takes a block of its own (Vector, Matrix), which its destructor frees; the record's
// destructor runs before the whole block is returned through its Owned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "tarvo/base/allocator.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/vector.h"

namespace tarvo {

class Carver {
public:
    // Counts only.
    Carver() = default;
    // Lays views over `memory`, which must hold the counted bytes.
    explicit Carver(unsigned char* memory) : base_(memory) {}

    // Blocks are aligned only as a C allocator aligns pointers and doubles.
    template <typename T>
    T* take(size_t count) {
        static_assert(alignof(T) <= 8);
        offset_ = (offset_ + alignof(T) - 1) & ~(alignof(T) - 1);
        T* p = base_ != nullptr ? reinterpret_cast<T*>(base_ + offset_) : nullptr;
        offset_ += count * sizeof(T);
        return p;
    }
    // A zeroed view of n floats.
    void vector(Vector<float>& v, uint32_t n) {
        float* p = take<float>(n);
        if (base_ != nullptr) v.viewMemory(p, n);
    }
    // A zeroed rows x cols view; an empty shape is left to the matrix.
    void matrix(Matrix<float>& m, uint32_t rows, uint32_t cols) {
        if (rows == 0 || cols == 0) return;
        float** table = take<float*>(rows);
        float* elements = take<float>(size_t{rows} * cols);
        if (base_ != nullptr) m = Matrix<float>::view(table, elements, rows, cols);
    }
    size_t bytes() const { return offset_; }

private:
    unsigned char* base_ = nullptr;
    size_t offset_ = 0;
};

// Constructs a T at the start of one zeroed block and runs layout(record, carver) over the rest;
// `layout` must ask for the same views on every call (the first, on a scratch record, counts).
// Throws std::bad_alloc.
template <typename T, typename Layout>
Owned<T> makeCarved(Layout layout) {
    static_assert(alignof(T) <= 8);
    constexpr size_t recordBytes = (sizeof(T) + 15) & ~size_t{15};
    Carver counter;
    {
        T scratch;
        layout(scratch, counter);
    }
    const size_t bytes = recordBytes + counter.bytes();
    auto* block = static_cast<unsigned char*>(allocateBlock(bytes));
    std::memset(block, 0, bytes);
    T* record = nullptr;
    try {
        record = new (block) T();
    } catch (...) {
        freeBlock(block);
        throw;
    }
    Owned<T> owned = Owned<T>::adopt(record);
    Carver carver(block + recordBytes);
    layout(*record, carver);
    return owned;
}

}  // namespace tarvo
