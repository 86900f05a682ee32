// The life of an op record: allocation with its attributes, completion through its callback
// (exactly once), and waits on the op-wait condition. Submission and acceptance, which need
// the schedulers, are in vesk2/api.
//
// After its completion callback has returned an op is marked done (release), and waiters
// (acquire) may read its results and delete it: completion touches the record no more once
// done is set. A callback may delete its own op, so every later step checks that the record
// still carries the op's handle.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/core/handle_table.h"

namespace vesk2 {
namespace Op {

// NULL while the globals do not exist or when the op table is full. rootChunk starts at
// CHUNKID_INVALID.
OpRecord* Allocate(const QelVeskOpAttr* attr, uint16_t kind);
// This thread's callback slot: the handle of the op whose callback is running on it, else 0.
uint32_t* CallbackOpSlot();
// Delivers the event to the op's callback and marks the op done; returns the handle.
uint32_t Callback(OpRecord& op, uint32_t event);
void CompleteWithError(OpRecord& op, QelVeskStatus err);
void CompleteOK(OpRecord& op);
// Whether the op is done, or its callback runs on this thread.
bool IsDoneOrOwn(OpRecord& op);
// Block until done; QEL_VESK_ERROR_BAD_OP when the record was deleted meanwhile.
QelVeskStatus Wait(uint32_t h);
QelVeskStatus WaitUntil(uint32_t h, int64_t deadline);

inline uint32_t Err(OpRecord& op) {
    return AtomicField(op.err).load(std::memory_order_relaxed);
}
inline void SetErr(OpRecord& op, QelVeskStatus err) {
    AtomicField(op.err).store(err, std::memory_order_relaxed);
}
inline uint8_t InternalFlags(OpRecord& op) {
    return AtomicField(op.internalFlags).load(std::memory_order_relaxed);
}
inline void AddInternalFlags(OpRecord& op, uint8_t flags) {
    AtomicField(op.internalFlags).fetch_or(flags, std::memory_order_relaxed);
}

}  // namespace Op
}  // namespace vesk2
