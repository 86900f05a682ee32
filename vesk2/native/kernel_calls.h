// The library's one way to the kernel's file calls. The native executors, the synchronous
// calls before initialisation, the overlay directory merge and library shutdown all come
// through here.
//
// Results are the kernel's: 0 or a count on success, a negative kernel error on failure
// (sign-extended in 64-bit results), which callers map with KernelErrorToVesk. Nothing here
// retries or logs. Functions marked "clamped" return 0 for any success.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/platform/host_file.h"
#include "vesk2/platform/hox_lock.h"
#include "vesk2/platform/thread_annotations.h"

namespace vesk2 {

inline constexpr int32_t kKernelDirDataSize = 65536;

// A directory-read buffer: kernel directory records and the reading position in them.
// validBytes and cursor are -1 while the buffer holds nothing.
struct KernelDirBuffer {
    int32_t validBytes;
    int32_t cursor;
    uint8_t data[kKernelDirDataSize];
};
static_assert(sizeof(KernelDirBuffer) == 0x10008);

// The kernel flags of the library's open flags.
uint32_t KernelOpenFlags(uint32_t libraryFlags);

// Stores the descriptor, or -1 on failure. mode counts only with QEL_VESK_O_CREAT (16 bits;
// -1 gives 0777).
int32_t KernelFileOpen(int32_t* descriptor, const char* path, uint32_t libraryFlags, int32_t mode);
int64_t KernelFileSeek(int32_t descriptor, int64_t offset, int32_t whence);
int64_t KernelFileRead(int32_t descriptor, void* buffer, int64_t length);
int64_t KernelFileWrite(int32_t descriptor, const void* buffer, int64_t length);
int64_t KernelFilePread(int32_t descriptor, void* buffer, int64_t length, int64_t offset);
// An invalid-argument refusal comes back as QEL_VESK_ERROR_BAD_OFFSET, sign-extended.
int64_t KernelFilePwrite(int32_t descriptor, const void* buffer, int64_t length, int64_t offset);
int32_t KernelFileClose(int32_t descriptor);
int32_t KernelFileStat(int32_t descriptor, KernelStatRecord* record);
// Serves file syncs and barriers.
int32_t KernelFileSync(int32_t descriptor);
// The next four do nothing and return 0: this kernel has nothing to do for them.
int32_t KernelSync(const char* path, uint32_t flags);
int32_t KernelDevCtl(const char* path, uint32_t command, void* argument, uint64_t argumentLength,
                     void* buffer, uint64_t bufferLength);
int32_t KernelIoCtl(int32_t descriptor, uint32_t command, void* argument, uint64_t argumentLength,
                    void* buffer, uint64_t bufferLength);
int32_t KernelChStat(const char* path, const void* stat, uint32_t mask);

// The shared directory buffer, for directory reads without a buffer of their own. Its lock
// ("QelVeskDHWaitLock") is made when the I/O schedulers start and destroyed when they stop.
int64_t KernelDirBufferSize();
void KernelDirBufferLockCreate();
void KernelDirBufferLockDestroy();
KernelDirBuffer* KernelDirBufferLock();
void KernelDirBufferUnlock(KernelDirBuffer* buffer);

// Opens a directory for KernelDirRead with buffer emptied. Returns 0 and the descriptor
// (sign-extended) in handle. A null buffer returns QEL_VESK_ERROR_BAD_PTR, a stat failure
// the kernel error unmapped and a path that is not a directory
// QEL_VESK_ERROR_NOT_A_DIRECTORY, each leaving handle untouched; an open failure returns the
// kernel error unmapped with -1 in handle.
int32_t KernelDirOpen(int64_t* handle, const char* path, KernelDirBuffer* buffer);
// 1 with the next entry in record (".", ".." and deleted entries skipped; the bytes after
// the entry's own record are zero), 0 at the end of the directory, or a negative error. The
// buffer carries the position from call to call; the end and an error empty it.
int32_t KernelDirRead(int32_t descriptor, KernelDirRecord* record, KernelDirBuffer* buffer);
int32_t KernelDirClose(int32_t descriptor);  // clamped

// mode -1 gives 0777.
int32_t KernelMkdir(const char* path, int32_t mode);
int32_t KernelRmdir(const char* path);
int32_t KernelUnlink(const char* path);  // clamped
int32_t KernelStat(const char* path, KernelStatRecord* record);
// Through the descriptor when it is not -1, else by path. Clamped.
int32_t KernelTruncate(const char* path, int32_t descriptor, int64_t size);
int32_t KernelRename(const char* oldPath, const char* newPath);

}  // namespace vesk2
