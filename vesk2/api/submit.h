// Submission of ops: path storage and overlay resolution, acceptance (tree, filters,
// scheduling) and completion at issue. Every path through an exported op-issuing call
// completes its op exactly once; after acceptance these functions touch the record no more,
// since a completion callback may already have deleted it.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/core/handle_table.h"

namespace vesk2 {
namespace Submit {

// mode 0 resolves for reading, 1 for writing or creating.
uint32_t SubmitPath(OpRecord& op, const char* path, uint32_t mode);
uint32_t Accept(OpRecord& op);
uint32_t Fail(OpRecord& op, QelVeskStatus err);
uint32_t Succeed(OpRecord& op);

// A new file handle, its descriptor -1; 0 when the table is full.
uint32_t AllocateFileHandle();

// The attributes of a synchronous twin: the caller's (or the defaults) with 0x180 set.
QelVeskOpAttr SyncAttributes(const QelVeskOpAttr* attr, bool fastPath = true);

}  // namespace Submit
}  // namespace vesk2
