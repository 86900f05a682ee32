// The kernel's file calls, as the console's kernel answers them, over the host's system calls.
//
// Everything above this file is written for the console: results are 0 or a non-negative
// value on success and a kernel error (KernelError, 0x80020000 + the console errno number) on
// failure, sign-extended in 64-bit results; never -1 with errno. Open flags are the console
// kernel's and are translated to the host's by name. Stat and directory records are the
// console kernel's layouts (KernelStatRecord, KernelDirRecord).
//
// The system calls are made through the table of host_system_calls.h.
//
// Host differences absorbed here: interrupted calls are retried (except close); a null path
// fails with the bad-address error instead of reaching the host; direct I/O is accepted and
// dropped, as the host refuses unaligned direct transfers and the library has no alignment
// rule; a directory is never given descriptor 0, which the library reserves for "none".
// One host transfer stops at 0x7FFFF000 bytes, so a larger read or write returns a short count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk2 {

// Console kernel open flags.
inline constexpr uint32_t kKernelOpenReadOnly = 0x0000;
inline constexpr uint32_t kKernelOpenWriteOnly = 0x0001;
inline constexpr uint32_t kKernelOpenReadWrite = 0x0002;
inline constexpr uint32_t kKernelOpenAccessMask = 0x0003;
inline constexpr uint32_t kKernelOpenNonBlocking = 0x0004;
inline constexpr uint32_t kKernelOpenAppend = 0x0008;
inline constexpr uint32_t kKernelOpenCreate = 0x0200;
inline constexpr uint32_t kKernelOpenTruncate = 0x0400;
inline constexpr uint32_t kKernelOpenDirect = 0x10000;
inline constexpr uint32_t kKernelOpenDirectory = 0x20000;

// Console file type bits of the mode word.
inline constexpr uint16_t kKernelModeTypeMask = 0xF000;
inline constexpr uint16_t kKernelModeDirectory = 0x4000;
inline constexpr uint16_t kKernelModeRegular = 0x8000;
inline constexpr uint16_t kKernelModeOwnerRead = 0400;
inline constexpr uint16_t kKernelModeOwnerWrite = 0200;

// The console kernel's stat record. The library reads the mode, the access and modification
// seconds and the size.
struct KernelStatRecord {
    uint64_t device;
    uint64_t inode;
    uint16_t mode;
    uint16_t linkCount;
    uint32_t reserved0;
    int64_t accessSeconds;
    int64_t accessNanoseconds;
    int64_t modificationSeconds;
    int64_t modificationNanoseconds;
    int64_t changeSeconds;
    int64_t changeNanoseconds;
    int64_t size;
    int64_t blocks;
    uint32_t blockSize;
    uint32_t reserved1;
    uint8_t reserved2[24];
};
static_assert(sizeof(KernelStatRecord) == 120);
static_assert(offsetof(KernelStatRecord, mode) == 16);
static_assert(offsetof(KernelStatRecord, accessSeconds) == 24);
static_assert(offsetof(KernelStatRecord, modificationSeconds) == 40);
static_assert(offsetof(KernelStatRecord, size) == 72);

// The console kernel's directory record. In a buffer filled by HostGetDirEntries a record
// takes recordLength bytes (its header, the name and its terminator, rounded up to 4), never
// the full 264; a record copied out on its own has the full size.
struct KernelDirRecord {
    uint32_t fileNumber;  // 0 marks a deleted entry
    uint16_t recordLength;
    uint8_t type;
    uint8_t nameLength;
    char name[256];
};
static_assert(sizeof(KernelDirRecord) == 264);
static_assert(offsetof(KernelDirRecord, recordLength) == 4);
static_assert(offsetof(KernelDirRecord, type) == 6);
static_assert(offsetof(KernelDirRecord, nameLength) == 7);
static_assert(offsetof(KernelDirRecord, name) == 8);

inline constexpr uint32_t kKernelDirRecordHeader = offsetof(KernelDirRecord, name);

// Returns the descriptor.
int32_t HostOpen(const char* path, uint32_t kernelFlags, uint32_t mode);
int32_t HostClose(int32_t descriptor);
// whence: 0 from the start, 1 from the position, 2 from the end.
int64_t HostSeek(int32_t descriptor, int64_t offset, int32_t whence);
int64_t HostRead(int32_t descriptor, void* buffer, int64_t length);
int64_t HostWrite(int32_t descriptor, const void* buffer, int64_t length);
int64_t HostPread(int32_t descriptor, void* buffer, int64_t length, int64_t offset);
int64_t HostPwrite(int32_t descriptor, const void* buffer, int64_t length, int64_t offset);
int32_t HostFileStat(int32_t descriptor, KernelStatRecord* record);
int32_t HostFileSync(int32_t descriptor);
int32_t HostFileTruncate(int32_t descriptor, int64_t size);
// Fills buffer with whole KernelDirRecords of an open directory and returns the bytes
// filled, 0 at the end of the directory.
int32_t HostGetDirEntries(int32_t descriptor, void* buffer, int32_t length);

// Stat follows symbolic links.
int32_t HostStat(const char* path, KernelStatRecord* record);
int32_t HostMkdir(const char* path, uint32_t mode);
int32_t HostRmdir(const char* path);
int32_t HostUnlink(const char* path);
int32_t HostTruncate(const char* path, int64_t size);
int32_t HostRename(const char* oldPath, const char* newPath);

}  // namespace vesk2
