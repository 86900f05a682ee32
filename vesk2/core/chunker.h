// Turns an accepted op into its chunk tree: a ROOT over the op's steps, passed through the
// installed filters, split into pieces of at most maxChunkSize bytes, prepared with the op's
// priority and deadline, and linked under the shared NULL chunk. A tree that is already
// complete runs its ROOT at once on the calling thread.
#pragma once

#include <cstdint>

#include "vesk2/core/handle_table.h"
#include "vesk2/core/params.h"

namespace vesk2 {
namespace Chunker {

// Called with the chunk mutex held at the end of the hold that publishes a new tree (its root
// linked under the NULL chunk and prepared), so that the caller's first look at the tree
// shares that hold.
using PublishHook = void (*)(uint16_t root, void* context);

// The prepared root, published in the op's rootChunk; or CHUNKID_INVALID with completedInline
// telling whether the op already completed (true) or failed with err set (false).
uint16_t CreateChunkTree(OpRecord& op, bool& completedInline, PublishHook hook = nullptr,
                         void* context = nullptr);
// The unfiltered, unsplit tree; CHUNKID_INVALID with err set on failure.
uint16_t CreateInitialChunks(OpRecord& op) EXCLUDES(g_chunkMutex);
// The same with the chunk mutex held by the caller.
uint16_t CreateInitialChunksHeld(OpRecord& op) REQUIRES(g_chunkMutex);

}  // namespace Chunker

// Splits the reads and writes of a subtree (the name is also its log name).
QelVeskStatus ChunkTree(uint16_t id) REQUIRES(g_chunkMutex);

// Releases a tree that will never run, first telling its callback chunks (as cancelled, with
// the error in their error word) so that they give back what they hold.
void ReleaseUnrunTree(uint16_t root, QelVeskStatus err) EXCLUDES(g_chunkMutex);

}  // namespace vesk2
