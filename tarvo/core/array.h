// Array<T>: a buffer of plain records (bytes, 4-byte values, corner and grid records) that grows
// by powers of two and never shrinks, so per-frame lists reuse their block.
//
// Growth takes a fresh zeroed block of the next power of two and loses the contents. It does not
// throw: when the block cannot be had the array is left empty (capacity 0, size 0, no block),
// which its callers see as a size of 0.
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <type_traits>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

template <typename T>
class Array {
    static_assert(std::is_trivially_copyable_v<T>, "Array holds plain records");

public:
    void resize(uint32_t n) noexcept {
        size_ = n;
        if (capacity_ >= n) return;
        block_.reset();
        capacity_ = 0;
        uint64_t grown = 1;
        while (grown < n) grown <<= 1;
        try {
            if (grown > UINT32_MAX) throw std::bad_alloc();
            block_ = AllocArray<T>(grown);
            capacity_ = static_cast<uint32_t>(grown);
        } catch (const std::bad_alloc&) {
            size_ = 0;
        }
    }

    uint32_t capacity() const { return capacity_; }
    uint32_t size() const { return size_; }
    T* data() const { return block_.data(); }
    T& operator[](uint32_t index) const { return block_[index]; }
    std::span<T> span() const { return {block_.data(), size_}; }

private:
    uint32_t capacity_ = 0;
    uint32_t size_ = 0;
    AllocArray<T> block_;  // header count = capacity_
};

}  // namespace tarvo
