// The host's system calls under the host layer, as one table that tests can replace.
//
// Every system call of host_file.cpp goes through this table, so a test can answer any one
// of them otherwise: fail it with any errno, interrupt it, or move fewer bytes than asked.
// The entries keep the host's own conventions (-1 with errno on failure); the host layer
// turns their results into kernel errors as it does for the real calls. Installed entries
// are called from every thread of the library, so they must be thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace vesk2 {

struct HostSystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    // fcntl(descriptor, F_DUPFD_CLOEXEC, lowest).
    int (*duplicate)(int descriptor, int lowest);
    int (*close)(int descriptor);
    off_t (*lseek)(int descriptor, off_t offset, int whence);
    ssize_t (*read)(int descriptor, void* buffer, size_t length);
    ssize_t (*write)(int descriptor, const void* buffer, size_t length);
    ssize_t (*pread)(int descriptor, void* buffer, size_t length, off_t offset);
    ssize_t (*pwrite)(int descriptor, const void* buffer, size_t length, off_t offset);
    int (*fstat)(int descriptor, struct stat* record);
    int (*fsync)(int descriptor);
    int (*ftruncate)(int descriptor, off_t size);
    // The getdents64 system call: host directory records, the bytes filled, 0 at the end.
    ssize_t (*getdents)(int descriptor, void* buffer, size_t length);
    int (*stat)(const char* path, struct stat* record);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    int (*unlink)(const char* path);
    int (*truncate)(const char* path, off_t size);
    int (*rename)(const char* oldPath, const char* newPath);
};

// The host's own calls.
const HostSystemCalls& HostRealSystemCalls();

// Installs the given calls (copied); a null member keeps the host's own call, and null
// restores them all. Not to be called while the library runs.
void HostSetSystemCalls(const HostSystemCalls* calls);

// The calls in force, for host_file.cpp: one load and an indirect call, as through the C
// library's own binding table.
extern HostSystemCalls gHostSystemCalls;
inline const HostSystemCalls& HostCalls() {
    return gHostSystemCalls;
}

}  // namespace vesk2
