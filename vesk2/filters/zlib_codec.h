// The zlib codec: one to three worker threads ("QelVeskZlib0" ...) that inflate complete zlib
// streams, one inflate call per job, into the job's own output.
//
// No memory is allocated per job. Each worker owns one static arena that holds exactly one
// inflate state, whose size is learnt from the linked zlib by one probe at start; zlib's
// allocation hooks hand out that arena and refuse everything else, so a stream that does not
// finish in one call (zlib then asks for a window) fails with Z_MEM_ERROR and produces
// nothing.
//
// Locks: the queue mutex "QelVeskZlib" guards the queue, the workers' busy flags, the stop
// flags and the waits. It and the waiter condition are made once, when the library is loaded,
// and live as long as the process, so that a submit after the codec stopped is safely refused
// rather than reaching a destroyed lock. Job callbacks run with the queue mutex held, so a
// lock a callback takes (the callback scheduler's) comes after it. IsDone takes no lock: it
// runs under a scheduler's mutex.
#pragma once

#include <cstdint>

#include "vesk2/filters/codec_registry.h"

namespace vesk2 {

inline constexpr uint8_t kZlibMaxWorkers = 3;

namespace ZlibCodec {

// The codec record for the registry: type zlib, capability decompress, byte alignment.
extern const CodecDescriptor kDescriptor;

// Starts n workers (3 when n is not 1 to 3) with the decompressor thread class's priority,
// affinity and stack size. The work buffer is not used. 0, or the thread creation's status
// after every worker started is stopped again; a zlib whose inflate state the arena cannot
// hold gives Z_MEM_ERROR; -1 while already running.
int32_t Initialize(uint8_t n, void* workBuffer, uint64_t workBufferSize);
// Lets the workers finish the queued jobs, then joins them.
void Terminate();
// Workers woken for new jobs: v when 1 <= v <= the workers started, else all of them. A busy
// worker keeps draining the queue whatever the count.
void SetThreadCount(uint8_t v);
// Queues a job. Null, leaving the job alone, when it lacks kJobDecompress or the codec is not
// running; otherwise the job, with its done bit clear and result -1.
DecompressionJob* Submit(DecompressionJob* job);
// An acquire load of the done bit; true for null.
bool IsDone(const DecompressionJob* job);
// Blocks until the job is done; stores the bytes produced into actualOutput
// when given and returns the result. -1 for null.
int32_t Wait(DecompressionJob* job, uint32_t* actualOutput);

}  // namespace ZlibCodec

}  // namespace vesk2
