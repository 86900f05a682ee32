// One compact text form for the library's records, used by its trace and error lines. Each
// function writes into the caller's buffer, or with a NULL buffer into the next of the four
// rotating static buffers (shared with the status names); a size of 0 returns the buffer
// untouched. Texts of records that other threads change are snapshots.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

extern "C" {
QEL_VESK_API char* qelVeskOpToString(QelVeskOp op, char* buffer, uint64_t size);
QEL_VESK_API char* qelVeskFHToString(QelVeskFH fh, char* buffer, uint64_t size);
QEL_VESK_API char* qelVeskDHToString(QelVeskDH dh, char* buffer, uint64_t size);
QEL_VESK_API char* qelVeskDateToString(int64_t date, char* buffer, uint64_t size);
}

namespace vesk2 {

const char* OpKindName(uint32_t kind);
const char* ChunkTypeName(uint32_t type);
// Reads the chunk's links; takes the chunk mutex (recursive) itself.
char* ChunkToString(uint16_t chunk, char* buffer, uint64_t size);
char* IOFilterToString(QelVeskIOFilterCallback callback, void* context, char* buffer,
                       uint64_t size);
// The text of an op, file or directory handle, by the handle's kind.
char* RecordToString(uint32_t h, char* buffer, uint64_t size);

}  // namespace vesk2
