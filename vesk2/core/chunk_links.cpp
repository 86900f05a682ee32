// Parent and child lists of chunks. A chunk holds one parent and two children in its header;
// longer lists spill into CHUNK_PARENT and CHUNK_CHILD link chunks (see chunk.h for who may
// touch them: everything here runs under the chunk mutex).
#include <cstring>

#include "vesk2/core/chunk.h"
#include "vesk2/core/log.h"

namespace vesk2 {
namespace {

inline constexpr uint32_t kChildLinkSlots = 10;  // child0, child1, s0 to s7

bool IsType(uint16_t id, uint8_t type) {
    return id != CHUNKID_INVALID && ChunkAt(id)->type == type;
}

// The slots of a child-list holder: a chunk's child0 and child1, or a CHILD link chunk's
// child0, child1 and s0 to s7. The last slot may hold the next link chunk.
uint16_t& ChildSlot(uint16_t holder, uint32_t i) {
    ChunkHeader* chunk = ChunkAt(holder);
    if (i == 0) return chunk->child0;
    if (i == 1) return chunk->child1;
    return static_cast<ChildLinkChunk*>(chunk)->slot[i - 2];
}

uint32_t ChildSlotCount(uint16_t holder) {
    return holder != CHUNKID_INVALID && ChunkAt(holder)->type == CHUNK_CHILD ? kChildLinkSlots : 2;
}

// Removes child from the child list of id, moving the later entries forward by one across the
// link chunks and dissolving a last link chunk left with one entry. False when not found.
bool RemoveChild(uint16_t id, uint16_t child) REQUIRES(g_chunkMutex) {
    // Find the holder and slot of child.
    uint16_t holder = id;
    uint16_t owner = CHUNKID_INVALID;
    uint32_t slot = 0;
    bool found = false;
    for (;;) {
        const uint32_t count = ChildSlotCount(holder);
        const uint16_t last = ChildSlot(holder, count - 1);
        const bool hasNext = IsType(last, CHUNK_CHILD);
        const uint32_t entries = hasNext ? count - 1 : count;
        for (uint32_t i = 0; i < entries; ++i) {
            if (ChildSlot(holder, i) == child) {
                slot = i;
                found = true;
                break;
            }
        }
        if (found || !hasNext) break;
        owner = holder;
        holder = last;
    }
    if (!found) return false;
    // Shift everything after (holder, slot) forward by one.
    for (;;) {
        const uint32_t count = ChildSlotCount(holder);
        const uint16_t last = ChildSlot(holder, count - 1);
        const bool hasNext = IsType(last, CHUNK_CHILD);
        const uint32_t entries = hasNext ? count - 1 : count;
        for (uint32_t i = slot; i + 1 < entries; ++i)
            ChildSlot(holder, i) = ChildSlot(holder, i + 1);
        if (!hasNext) {
            ChildSlot(holder, count - 1) = CHUNKID_INVALID;
            break;
        }
        // The freed last entry of this holder takes the next holder's first entry.
        ChildSlot(holder, entries - 1) = ChildSlot(last, 0);
        owner = holder;
        holder = last;
        slot = 0;
    }
    // A link chunk left with a single entry is dissolved into its owner's last slot.
    if (holder != id && ChunkAt(holder)->type == CHUNK_CHILD &&
        ChildSlot(holder, 1) == CHUNKID_INVALID) {
        ChildSlot(owner, ChildSlotCount(owner) - 1) = ChildSlot(holder, 0);
        Chunk::Deallocate(holder);
    }
    return true;
}

uint16_t* ParentLinkSlot(uint16_t owner) {
    ChunkHeader* chunk = ChunkAt(owner);
    if (chunk->type == CHUNK_PARENT) return &static_cast<ParentLinkChunk*>(chunk)->slot[0];
    return &chunk->parent;
}

// Removes parent from the parent list of id. False when not found.
bool RemoveParent(uint16_t id, uint16_t parent) REQUIRES(g_chunkMutex) {
    ChunkHeader* chunk = ChunkAt(id);
    if (chunk->parent == parent) {
        chunk->parent = CHUNKID_INVALID;
        return true;
    }
    uint16_t owner = id;
    uint16_t link = chunk->parent;
    while (IsType(link, CHUNK_PARENT)) {
        uint16_t* q = ChunkAs<ParentLinkChunk>(link).slot;
        const bool chained = IsType(q[0], CHUNK_PARENT);
        for (uint32_t i = chained ? 1 : 0; i < 4; ++i) {
            if (q[i] != parent) continue;
            for (uint32_t j = i; j < 3; ++j) q[j] = q[j + 1];
            q[3] = CHUNKID_INVALID;
            if (q[1] == CHUNKID_INVALID) {
                const uint16_t rest = q[0];
                *ParentLinkSlot(owner) = rest;
                if (IsType(rest, CHUNK_PARENT)) ChunkAt(rest)->parent = owner;
                Chunk::Deallocate(link);
            }
            return true;
        }
        if (!chained) return false;
        owner = link;
        link = q[0];
    }
    return false;
}

}  // namespace

namespace Chunk {
namespace {

// Releases every child of a chunk that is being freed, in order: each loses the chunk as a
// parent and, when it has no other, is freed with its own children. The chunk's list is read
// in one pass and emptied at the end rather than closed up after every child, so that freeing
// a chunk with n children costs no n squared slot moves.
void ReleaseChildren(uint16_t id) REQUIRES(g_chunkMutex) {
    uint16_t holder = id;
    for (;;) {
        const uint32_t count = ChildSlotCount(holder);
        const uint16_t last = ChildSlot(holder, count - 1);
        const bool hasNext = IsType(last, CHUNK_CHILD);
        const uint32_t entries = hasNext ? count - 1 : count;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint16_t child = ChildSlot(holder, i);
            if (child == CHUNKID_INVALID) continue;
            VESK_TRACE(kTraceChunk, "chunk", "Unlink", "parent %d, child %d\n", id, child);
            RemoveParent(child, id);
            if (HasParent(child)) continue;
            ReleaseChildren(child);
            Deallocate(child);
        }
        if (holder != id) Deallocate(holder);
        if (!hasNext) break;
        holder = last;
    }
    ChunkAt(id)->child0 = CHUNKID_INVALID;
    ChunkAt(id)->child1 = CHUNKID_INVALID;
}

}  // namespace

bool Link(uint16_t parent, uint16_t child) {
    if (parent == CHUNKID_INVALID || child == CHUNKID_INVALID) return false;
    VESK_TRACE(kTraceChunk, "chunk", "Link", "parent %d, newChild %d\n", parent, child);
    // The child joins the parent's child list...
    ChunkHeader* p = ChunkAt(parent);
    if (p->child0 == CHUNKID_INVALID) {
        p->child0 = child;
    } else if (p->child1 == CHUNKID_INVALID) {
        p->child1 = child;
    } else {
        uint16_t cur = parent;
        uint16_t next = p->child1;
        bool placed = false;
        while (IsType(next, CHUNK_CHILD)) {
            uint16_t* s = ChunkAs<ChildLinkChunk>(next).slot;
            for (uint32_t i = 0; i < 8; ++i) {
                if (s[i] == CHUNKID_INVALID) {
                    s[i] = child;
                    placed = true;
                    break;
                }
            }
            if (placed) break;
            cur = next;
            next = s[7];
        }
        if (!placed) {
            const uint16_t link = AllocateType(CHUNK_CHILD);
            if (link == CHUNKID_INVALID) {
                VESK_TRACE(kTraceChunk, "chunk", "AddChild", "failed (parent %d, newChild %d)\n",
                           parent, child);
                return false;
            }
            ChunkHeader* l = ChunkAt(link);
            l->parent = cur;
            l->child0 = next;
            l->child1 = child;
            ChildSlot(cur, ChildSlotCount(cur) - 1) = link;
        }
    }
    // ...and the parent the child's parent list; a failure here takes the child out again.
    ChunkHeader* c = ChunkAt(child);
    if (c->parent == CHUNKID_INVALID) {
        c->parent = parent;
        return true;
    }
    uint16_t cur = child;
    uint16_t next = c->parent;
    while (IsType(next, CHUNK_PARENT)) {
        uint16_t* q = ChunkAs<ParentLinkChunk>(next).slot;
        for (uint32_t i = 0; i < 4; ++i) {
            if (q[i] == CHUNKID_INVALID) {
                q[i] = parent;
                return true;
            }
        }
        cur = next;
        next = q[0];
    }
    const uint16_t link = AllocateType(CHUNK_PARENT);
    if (link == CHUNKID_INVALID) {
        VESK_TRACE(kTraceChunk, "chunk", "AddParent", "failed (child %d, newParent %d)\n", child,
                   parent);
        RemoveChild(parent, child);
        return false;
    }
    ParentLinkChunk& l = ChunkAs<ParentLinkChunk>(link);
    l.slot[0] = next;
    l.slot[1] = parent;
    l.parent = cur;
    *ParentLinkSlot(cur) = link;
    return true;
}

void Unlink(uint16_t parent, uint16_t child) {
    if (parent == CHUNKID_INVALID || child == CHUNKID_INVALID) return;
    VESK_TRACE(kTraceChunk, "chunk", "Unlink", "parent %d, child %d\n", parent, child);
    // A pair that is not linked leaves both lists as they are.
    if (!RemoveChild(parent, child)) return;
    RemoveParent(child, parent);
}

uint16_t GetChild(uint16_t id, uint32_t n) {
    if (id == CHUNKID_INVALID) return CHUNKID_INVALID;
    uint16_t holder = id;
    for (;;) {
        const uint32_t count = ChildSlotCount(holder);
        const uint16_t last = ChildSlot(holder, count - 1);
        const bool hasNext = IsType(last, CHUNK_CHILD);
        const uint32_t entries = hasNext ? count - 1 : count;
        if (n < entries) return ChildSlot(holder, n);
        if (!hasNext) return CHUNKID_INVALID;
        n -= entries;
        holder = last;
    }
}

ChildWalk::ChildWalk(uint16_t id) : m_holder(id) {
    if (id == CHUNKID_INVALID) return;
    m_entries = ChildSlotCount(id);
    if (IsType(ChildSlot(id, m_entries - 1), CHUNK_CHILD)) --m_entries;
}

uint16_t ChildWalk::Next() {
    if (m_holder == CHUNKID_INVALID) return CHUNKID_INVALID;
    if (m_slot == m_entries) {
        const uint32_t count = ChildSlotCount(m_holder);
        const uint16_t last = ChildSlot(m_holder, count - 1);
        if (m_entries == count || !IsType(last, CHUNK_CHILD)) return CHUNKID_INVALID;
        m_holder = last;
        m_slot = 0;
        m_entries = kChildLinkSlots;
        if (IsType(ChildSlot(last, kChildLinkSlots - 1), CHUNK_CHILD)) --m_entries;
    }
    const uint16_t child = ChildSlot(m_holder, m_slot++);
    if (child == CHUNKID_INVALID) m_holder = CHUNKID_INVALID;
    return child;
}

uint16_t GetParent(uint16_t id, uint32_t n) {
    if (id == CHUNKID_INVALID) return CHUNKID_INVALID;
    uint16_t link = ChunkAt(id)->parent;
    if (!IsType(link, CHUNK_PARENT)) return n == 0 ? link : CHUNKID_INVALID;
    while (IsType(link, CHUNK_PARENT)) {
        const uint16_t* q = ChunkAs<ParentLinkChunk>(link).slot;
        const bool chained = IsType(q[0], CHUNK_PARENT);
        for (uint32_t i = chained ? 1 : 0; i < 4; ++i) {
            if (q[i] == CHUNKID_INVALID) continue;
            if (n == 0) return q[i];
            --n;
        }
        if (!chained) break;
        link = q[0];
    }
    return CHUNKID_INVALID;
}

bool HasParent(uint16_t id) {
    return ChunkAt(id)->parent != CHUNKID_INVALID;
}

bool AllChildrenComplete(uint16_t id) {
    ChildWalk children(id);
    for (uint16_t child = children.Next(); child != CHUNKID_INVALID; child = children.Next()) {
        if ((ChunkAt(child)->flags & kChunkCompleted) == 0) return false;
    }
    return true;
}

bool Replace(uint16_t oldId, uint16_t newId) {
    if (oldId == CHUNKID_INVALID || newId == CHUNKID_INVALID) return true;
    VESK_TRACE(kTraceChunk, "chunk", "Replace", "oldChunk %d, newChunk %d\n", oldId, newId);
    bool linked = true;
    for (uint16_t p = GetParent(oldId, 0); p != CHUNKID_INVALID; p = GetParent(oldId, 0)) {
        Unlink(p, oldId);
        if (!Link(p, newId)) {
            // The parent lost a step: it must not report success.
            linked = false;
            ChunkHeader* parent = ChunkAt(p);
            if (parent->type == CHUNK_CALLBACK) {
                auto& callback = *static_cast<CallbackChunk*>(parent);
                if (callback.err == 0) callback.err = QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK;
            } else if (parent->type == CHUNK_ROOT) {
                OpRecord* op = LookupOp(static_cast<RootChunk*>(parent)->op);
                if (op != nullptr) AtomicField(op->err).store(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK);
            }
            PropagateError(p, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK, true);
        }
    }
    for (uint16_t c = GetChild(oldId, 0); c != CHUNKID_INVALID; c = GetChild(oldId, 0)) {
        Unlink(oldId, c);
        if (!Link(newId, c)) {
            linked = false;
            PropagateError(c, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK, true);
            if (!HasParent(c)) DeallocateTree(c);
        }
    }
    if (!linked) PropagateError(newId, QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK, true);
    return linked;
}

void DeallocateTree(uint16_t id) {
    if (id == CHUNKID_INVALID) return;
    for (uint16_t p = GetParent(id, 0); p != CHUNKID_INVALID; p = GetParent(id, 0)) Unlink(p, id);
    ReleaseChildren(id);
    Deallocate(id);
}

void DeallocateTreeLocked(uint16_t id) {
    const DeferredRelease deferred;
    ScopedLock lock(g_chunkMutex);
    DeallocateTree(id);
}

void ReleaseChild(uint16_t child, uint16_t parent) {
    if (child == CHUNKID_INVALID) return;
    Unlink(parent, child);
    if (HasParent(child)) return;
    ReleaseChildren(child);
    Deallocate(child);
}

bool LinkLocked(uint16_t parent, uint16_t child) {
    ScopedLock lock(g_chunkMutex);
    return Link(parent, child);
}

void UnlinkLocked(uint16_t parent, uint16_t child) {
    ScopedLock lock(g_chunkMutex);
    Unlink(parent, child);
}

uint16_t GetChildLocked(uint16_t id, uint32_t n) {
    ScopedLock lock(g_chunkMutex);
    return GetChild(id, n);
}

uint16_t GetParentLocked(uint16_t id, uint32_t n) {
    ScopedLock lock(g_chunkMutex);
    return GetParent(id, n);
}

bool ReplaceLocked(uint16_t oldId, uint16_t newId) {
    ScopedLock lock(g_chunkMutex);
    return Replace(oldId, newId);
}

void ReleaseChildLocked(uint16_t child, uint16_t parent) {
    ScopedLock lock(g_chunkMutex);
    ReleaseChild(child, parent);
}

}  // namespace Chunk
}  // namespace vesk2
