// AllocArray<T>: the library's heap array, owned.
//
// The block comes from gAllocator and starts with a 16-byte header whose first 8 bytes hold the
// element count; the elements follow, so the array is 16 bytes into the block and is freed at
// data minus 16. The whole block is zero-filled, so plain elements start as zero; elements of a
// class type are then constructed in index order and destroyed last first before the block is
// returned. A null data pointer is an absent array.
//
// Construction throws std::bad_alloc when the block cannot be had; an element constructor that
// throws destroys the elements made so far and returns the block.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "tarvo/base/allocator.h"

namespace tarvo {

inline constexpr size_t kAllocArrayHeaderBytes = 16;

template <typename T>
class AllocArray {
    static_assert(alignof(T) <= kAllocArrayHeaderBytes, "elements follow a 16-byte header");

public:
    AllocArray() noexcept = default;

    explicit AllocArray(uint64_t count) {
        // For an array of pointers sizeof(T) is the size of a pointer, as meant.
        constexpr size_t elementBytes = sizeof(T);  // NOLINT(bugprone-sizeof-expression)
        if (count > (SIZE_MAX - kAllocArrayHeaderBytes) / elementBytes) throw std::bad_alloc();
        const size_t bytes = kAllocArrayHeaderBytes + static_cast<size_t>(count) * elementBytes;
        auto* block = static_cast<unsigned char*>(allocateBlock(bytes));
        std::memset(block, 0, bytes);
        std::memcpy(block, &count, sizeof(count));
        T* elements = reinterpret_cast<T*>(block + kAllocArrayHeaderBytes);
        if constexpr (!std::is_trivially_default_constructible_v<T>) {
            uint64_t made = 0;
            try {
                for (; made < count; ++made) new (elements + made) T();
            } catch (...) {
                destroyElements(elements, made);
                freeBlock(block);
                throw;
            }
        }
        data_ = elements;
    }

    AllocArray(AllocArray&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    AllocArray& operator=(AllocArray&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    AllocArray(const AllocArray&) = delete;
    AllocArray& operator=(const AllocArray&) = delete;
    ~AllocArray() { reset(); }

    // Destroys the elements (last first) and returns the block; the array becomes absent.
    void reset() noexcept {
        if (data_ == nullptr) return;
        destroyElements(data_, size());
        freeBlock(reinterpret_cast<unsigned char*>(data_) - kAllocArrayHeaderBytes);
        data_ = nullptr;
    }

    T* data() const noexcept { return data_; }
    // The element count stored in the header; 0 for an absent array.
    uint64_t size() const noexcept {
        if (data_ == nullptr) return 0;
        uint64_t count;
        std::memcpy(&count, reinterpret_cast<const unsigned char*>(data_) - kAllocArrayHeaderBytes,
                    sizeof(count));
        return count;
    }
    bool empty() const noexcept { return size() == 0; }
    explicit operator bool() const noexcept { return data_ != nullptr; }
    T& operator[](size_t index) const noexcept { return data_[index]; }
    std::span<T> span() const noexcept { return {data_, static_cast<size_t>(size())}; }
    T* begin() const noexcept { return data_; }
    T* end() const noexcept { return data_ + size(); }

private:
    static void destroyElements(T* elements, uint64_t count) noexcept {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            while (count > 0) elements[--count].~T();
        }
    }

    T* data_ = nullptr;
};

}  // namespace tarvo
