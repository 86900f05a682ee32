/*
 * Holds the table of system calls that the file layer works through, filled at start with the real
 * ones. HostSetSystemCalls can replace single entries, while kReal stays constant, so a
 * replacement can still reach the real call through HostRealSystemCalls.
 */
#include "vesk2/platform/host_system_calls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace vesk2 {
namespace {

// open is variadic, so a function with fixed parameters is needed for the table's pointer.
int Open(const char* path, int flags, mode_t mode) {
    return open(path, flags, mode);
}

int Duplicate(int descriptor, int lowest) {
    // Gives the lowest free descriptor not below lowest, with close-on-exec set in the same step.
    return fcntl(descriptor, F_DUPFD_CLOEXEC, lowest);
}

ssize_t GetDents(int descriptor, void* buffer, size_t length) {
    return syscall(SYS_getdents64, descriptor, buffer, length);
}

int Rename(const char* oldPath, const char* newPath) {
    return std::rename(oldPath, newPath);
}

// The entries are matched by position, so their order must follow the members of HostSystemCalls.
constexpr HostSystemCalls kReal = {
    Open,  Duplicate, close,    lseek, read,  write, pread,  pwrite,   fstat,
    fsync, ftruncate, GetDents, stat,  mkdir, rmdir, unlink, truncate, Rename,
};

}  // namespace

HostSystemCalls gHostSystemCalls = kReal;

const HostSystemCalls& HostRealSystemCalls() {
    return kReal;
}

void HostSetSystemCalls(const HostSystemCalls* calls) {
    // Each call starts again from the real table, so replacements do not add up over several
    // calls, and null just restores it.
    gHostSystemCalls = kReal;
    if (calls == nullptr) return;
    auto take = [](auto& slot, auto given) {
        if (given != nullptr) slot = given;
    };
    take(gHostSystemCalls.open, calls->open);
    take(gHostSystemCalls.duplicate, calls->duplicate);
    take(gHostSystemCalls.close, calls->close);
    take(gHostSystemCalls.lseek, calls->lseek);
    take(gHostSystemCalls.read, calls->read);
    take(gHostSystemCalls.write, calls->write);
    take(gHostSystemCalls.pread, calls->pread);
    take(gHostSystemCalls.pwrite, calls->pwrite);
    take(gHostSystemCalls.fstat, calls->fstat);
    take(gHostSystemCalls.fsync, calls->fsync);
    take(gHostSystemCalls.ftruncate, calls->ftruncate);
    take(gHostSystemCalls.getdents, calls->getdents);
    take(gHostSystemCalls.stat, calls->stat);
    take(gHostSystemCalls.mkdir, calls->mkdir);
    take(gHostSystemCalls.rmdir, calls->rmdir);
    take(gHostSystemCalls.unlink, calls->unlink);
    take(gHostSystemCalls.truncate, calls->truncate);
    take(gHostSystemCalls.rename, calls->rename);
}

}  // namespace vesk2
