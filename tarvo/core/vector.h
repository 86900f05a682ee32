// Vector<T>: a growable one-dimensional array of float, int or double.
//
// The elements are either a block that the vector owns (an AllocArray) or caller memory that it
// views (`external`), which it never frees. Growing past the capacity takes a fresh zeroed
// block of exactly the new size; the old contents are lost, so callers resize first and fill
// afterwards. A view that has to grow takes a block of its own and stops being a view; the
// viewed memory is left as it was.
//
// Growth throws std::bad_alloc, leaving the vector as it was.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

template <typename T>
class Vector {
public:
    Vector() = default;
    explicit Vector(uint32_t size)
        : block_(size), data_(block_.data()), size_(size), capacity_(size) {}
    // A view over `size` elements of caller memory.
    Vector(T* memory, uint32_t size)
        : data_(memory), size_(size), external_(true), capacity_(size) {}
    Vector(const Vector& src) { *this = src; }
    virtual ~Vector() = default;

    // Sizes this vector as src (see resize) and copies its elements.
    Vector& operator=(const Vector& src) {
        if (this == &src) return *this;
        resize(src.size_);
        if (size_ > 0) std::memcpy(data_, src.data_, size_ * sizeof(T));
        return *this;
    }

    // Equal size: nothing. Within the capacity: only the size changes, elements are kept.
    // Otherwise a zeroed block of exactly n elements replaces the old one.
    void resize(uint32_t n) {
        if (n == size_) return;
        if (n <= capacity_) {
            size_ = n;
            return;
        }
        AllocArray<T> grown(n);
        block_ = std::move(grown);
        data_ = block_.data();
        external_ = false;
        size_ = n;
        capacity_ = n;
    }

    // Becomes a view over `size` elements of caller memory, giving back a block of its own.
    void viewMemory(T* memory, uint32_t size) {
        block_.reset();
        data_ = memory;
        size_ = size;
        capacity_ = size;
        external_ = true;
    }

    T* data() const { return data_; }
    uint32_t size() const { return size_; }
    uint32_t capacity() const { return capacity_; }
    bool external() const { return external_; }
    T& operator[](uint32_t index) const { return data_[index]; }
    std::span<T> span() const { return {data_, size_}; }

protected:
    AllocArray<T> block_;  // empty for a view
    T* data_ = nullptr;
    uint32_t size_ = 0;
    bool external_ = false;
    uint32_t capacity_ = 0;
};

}  // namespace tarvo
