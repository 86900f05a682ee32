// AllocList<T>: a doubly linked list that keeps insertion order, with its nodes from gAllocator.
// The sentinel is part of the list object, so an empty list allocates nothing and the list
// cannot be moved. Appending throws std::bad_alloc and then leaves the list unchanged.
#pragma once

#include <cstdint>
#include <utility>

#include "tarvo/base/allocator.h"

namespace tarvo {

template <typename T>
class AllocList {
    struct Link {
        Link* next;
        Link* previous;
    };
    struct Node : Link {
        template <typename... Args>
        explicit Node(Args&&... args)
            : Link{nullptr, nullptr}, value(std::forward<Args>(args)...) {}
        T value;
    };

public:
    class Iterator {
    public:
        T& operator*() const { return static_cast<Node*>(link_)->value; }
        T* operator->() const { return &static_cast<Node*>(link_)->value; }
        Iterator& operator++() {
            link_ = link_->next;
            return *this;
        }
        bool operator==(const Iterator& other) const = default;

    private:
        friend class AllocList;
        explicit Iterator(Link* link) : link_(link) {}
        Link* link_;
    };

    AllocList() = default;
    AllocList(const AllocList&) = delete;
    AllocList& operator=(const AllocList&) = delete;
    ~AllocList() { clear(); }

    template <typename... Args>
    T& append(Args&&... args) {
        Node* node = newObject<Node>(std::forward<Args>(args)...);
        node->next = &sentinel_;
        node->previous = sentinel_.previous;
        sentinel_.previous->next = node;
        sentinel_.previous = node;
        ++count_;
        return node->value;
    }

    // Unlinks and destroys the element; returns the position after it.
    Iterator erase(Iterator position) noexcept {
        Link* link = position.link_;
        Link* next = link->next;
        link->previous->next = next;
        next->previous = link->previous;
        --count_;
        deleteObject(static_cast<Node*>(link));
        return Iterator(next);
    }

    void clear() noexcept {
        while (count_ > 0) erase(begin());
    }

    // The first element for which match(element) holds, or end().
    template <typename Match>
    Iterator findFirst(Match match) {
        for (Iterator it = begin(); it != end(); ++it) {
            if (match(*it)) return it;
        }
        return end();
    }

    Iterator begin() { return Iterator(sentinel_.next); }
    Iterator end() { return Iterator(&sentinel_); }
    uint64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    Link sentinel_{&sentinel_, &sentinel_};
    uint64_t count_ = 0;
};

}  // namespace tarvo
