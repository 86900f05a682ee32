// An owner of a chunk tree that is being built: unless the tree is handed on, it is freed with
// everything below it when the owner goes, so a builder that runs short of storage just
// returns. The owner lives inside a hold of the chunk mutex.
#pragma once

#include <cstdint>
#include <utility>

#include "vesk2/core/chunk.h"

namespace vesk2 {

class ChunkTreeOwner {
public:
    explicit ChunkTreeOwner(uint16_t root) : m_root(root) {}
    ChunkTreeOwner(const ChunkTreeOwner&) = delete;
    ChunkTreeOwner& operator=(const ChunkTreeOwner&) = delete;
    ~ChunkTreeOwner() REQUIRES(g_chunkMutex) {
        if (m_root != CHUNKID_INVALID) Chunk::DeallocateTree(m_root);
    }

    uint16_t get() const { return m_root; }
    // Hands the tree on; nothing is freed afterwards.
    uint16_t Release() { return std::exchange(m_root, CHUNKID_INVALID); }

private:
    uint16_t m_root;
};

}  // namespace vesk2
