// Owned<T>: one object constructed in a block from gAllocator, destroyed (through its virtual
// destructor when held as a base) and then returned to gAllocator. Never `delete` it: the block
// did not come from the global heap.
//
//   Owned<ImagePyramid> pyramid = makeOwned<ImagePyramid>(width, height);  // throws bad_alloc
//
// The owner keeps the block's address beside the object pointer, so a base-class owner frees the
// block that was allocated even when the base sits at an offset inside the object.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "tarvo/base/allocator.h"

namespace tarvo {

template <typename T>
class Owned {
public:
    Owned() noexcept = default;
    Owned(std::nullptr_t) noexcept {}

    Owned(Owned&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)),
          block_(std::exchange(other.block_, nullptr)) {}

    template <typename U>
    requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>) Owned(Owned<U>&& other)
    noexcept {
        static_assert(std::has_virtual_destructor_v<T>, "a base owner needs a virtual destructor");
        block_ = other.block_;
        object_ = other.release();
    }

    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    void reset() noexcept {
        if (object_ == nullptr) return;
        T* object = std::exchange(object_, nullptr);
        object->~T();
        freeBlock(std::exchange(block_, nullptr));
    }

    // Gives up ownership of an object made by makeOwned<T> with this very T; adopt() takes it
    // back. Used for the library's globals, which must not run destructors at process exit.
    T* release() noexcept {
        block_ = nullptr;
        return std::exchange(object_, nullptr);
    }
    static Owned adopt(T* object) noexcept {
        Owned owned;
        owned.object_ = object;
        owned.block_ = object;
        return owned;
    }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    template <typename U>
    friend class Owned;
    template <typename U, typename... Args>
    friend Owned<U> makeOwned(Args&&... args);

    T* object_ = nullptr;
    void* block_ = nullptr;
};

// Allocates and constructs a T; throws std::bad_alloc (nothing is left allocated).
template <typename T, typename... Args>
Owned<T> makeOwned(Args&&... args) {
    Owned<T> owned;
    owned.object_ = newObject<T>(std::forward<Args>(args)...);
    owned.block_ = owned.object_;
    return owned;
}

}  // namespace tarvo
