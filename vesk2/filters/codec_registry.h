// The codec registry: up to four codecs, found by compression type and capability, each a
// table of operations on DecompressionJob records. Archive blocks are decompressed off the
// I/O threads by whatever codec the registry holds for the archive's compression.
//
// The dearchiver registers the zlib codec when its first context starts and unregisters it
// when its last one stops; the library start sets the maximum worker count. Slots change only
// by compare-and-swap; the counts are atomic bytes.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk2 {

inline constexpr uint32_t kCodecTypeZlib = 0x7A6C6962u;  // "zlib"
inline constexpr uint16_t kCodecCanDecompress = 0x4;
inline constexpr int kCodecSlotCount = 4;

inline constexpr uint16_t kJobDone = 0x1;
inline constexpr uint16_t kJobDecompress = 0x4;  // required by submit

struct DecompressionJob;

// Called on the worker thread, with the codec's queue lock held, once the job is done. The
// job is the owner's again from the moment it is done, so the callback may use the pointer
// only to tell jobs apart: it must not read the job, submit, wait, or take a lock that a
// submitter holds while submitting.
using DecompressionCallback = void (*)(DecompressionJob* job);

// One block to decompress. The owner fills it (in chunk storage), submits it and keeps it
// until it is done; the codec owns `next` while the job is queued and never frees a job.
struct DecompressionJob {
    DecompressionJob* next;
    uint32_t type;  // compression type
    // kJobDone, published by the worker with a release store once result and outputSize are
    // final; kJobDecompress, set by the owner.
    std::atomic<uint16_t> flags;
    const uint8_t* input;
    uint8_t* output;
    uint8_t* copyDestination;  // where [copyStart, copyStart + copyLength) goes; null or output
                               // for none
    DecompressionCallback callback;  // null when only waiters need to know
    uint32_t inputSize;
    uint32_t outputSize;  // on submit the capacity of output; when done the bytes produced
    uint32_t copyStart;
    uint32_t copyLength;
    int32_t result;  // -1 while queued; when done 0 or the codec's own status
};

struct CodecDescriptor {
    int32_t (*init)(uint8_t maxThreads, void* workBuffer, uint64_t workBufferSize);  // 0: ok
    void (*terminate)();
    void (*setThreadCount)(uint8_t count);
    DecompressionJob* (*submit)(DecompressionJob* job);              // null when refused
    bool (*isDone)(const DecompressionJob* job);                     // true for a null job
    int32_t (*wait)(DecompressionJob* job, uint32_t* actualOutput);  // -1 for a null job
    uint32_t type;
    uint32_t limits[2];  // not consulted
    uint8_t alignShift;  // required buffer alignment as a power of two
    uint16_t flags;      // capabilities
};

namespace CodecRegistry {

// Sets the maximum worker count and the active count; the library start passes
// decompressorThreadCount (1 to 3).
void SetMaxThreads(uint8_t n);
uint8_t MaxThreads();

// Claims the first free slot and starts the codec with the maximum worker count. 0, the
// codec's own failure (its slot released again), or -1 when no slot is free or the codec has
// no init operation.
int32_t Register(const CodecDescriptor& codec, void* workBuffer, uint64_t workBufferSize);
// Frees the codec's slot and stops it; false when it was not installed.
bool Unregister(const CodecDescriptor& codec);
// At library stop, after the filters are gone: unregisters every codec left, with a warning
// for each, and clears both counts.
void UnregisterAll();

// The first codec of this type whose capabilities include all of flags, or null.
const CodecDescriptor* Find(uint32_t type, uint16_t flags);

// Active workers: 1 for 0, else at most the maximum; passed to every installed codec.
// Returns the count set.
uint8_t SetThreadCount(uint8_t n);
uint8_t GetThreadCount();

}  // namespace CodecRegistry

}  // namespace vesk2
