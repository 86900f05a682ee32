// A list of plain values that keeps its block between frames and grows, keeping its contents,
// when a push finds it full. Growth throws std::bad_alloc.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

template <typename T>
class GrowableList {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    void clear() { count_ = 0; }
    // Makes room for n values in all, keeping the contents.
    void reserve(uint64_t n) {
        if (n <= block_.size()) return;
        AllocArray<T> grown(n);
        std::copy(block_.data(), block_.data() + count_, grown.data());
        block_ = std::move(grown);
    }
    void push(const T& value) {
        if (count_ == block_.size()) reserve(std::max<uint64_t>(16, block_.size() * 2));
        block_[count_++] = value;
    }
    void truncate(uint64_t n) { count_ = std::min(count_, n); }

    T* data() const { return block_.data(); }
    uint64_t size() const { return count_; }
    T& operator[](uint64_t i) const { return block_[i]; }
    T* begin() const { return block_.data(); }
    T* end() const { return block_.data() + count_; }

private:
    AllocArray<T> block_;
    uint64_t count_ = 0;
};

}  // namespace tarvo
