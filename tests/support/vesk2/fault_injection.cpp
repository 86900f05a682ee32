#include "support/vesk2/fault_injection.h"

#include <atomic>
#include <cerrno>

#include "vesk2/platform/host_system_calls.h"

namespace vesk2test {
namespace {

const vesk2::HostSystemCalls& Real() {
    return vesk2::HostRealSystemCalls();
}

std::atomic<int64_t> g_calls{0};
std::atomic<int64_t> g_target{-1};
std::atomic<Fault> g_fault{Fault::kIo};
std::atomic<const char*> g_firedAt{nullptr};

int HostErrno(Fault fault) {
    switch (fault) {
        case Fault::kIo: return EIO;
        case Fault::kNoSpace: return ENOSPC;
        case Fault::kInterrupted: return EINTR;
        case Fault::kNoDescriptors: return EMFILE;
        case Fault::kShortTransfer: break;
    }
    return 0;
}

// Counts the call; true when it is the armed one and the armed fault applies to it.
bool Take(const char* name, size_t transferLength = 0) {
    const int64_t index = g_calls.fetch_add(1, std::memory_order_relaxed);
    if (index != g_target.load(std::memory_order_relaxed)) return false;
    if (g_fault.load(std::memory_order_relaxed) == Fault::kShortTransfer && transferLength < 2) {
        return false;
    }
    g_firedAt.store(name, std::memory_order_relaxed);
    return true;
}

bool Short() {
    return g_fault.load(std::memory_order_relaxed) == Fault::kShortTransfer;
}

template <typename Result = int>
Result Failed() {
    errno = HostErrno(g_fault.load(std::memory_order_relaxed));
    return static_cast<Result>(-1);
}

int Open(const char* path, int flags, mode_t mode) {
    return Take("open") ? Failed() : Real().open(path, flags, mode);
}
int Duplicate(int descriptor, int lowest) {
    return Take("duplicate") ? Failed() : Real().duplicate(descriptor, lowest);
}
int Close(int descriptor) {
    if (!Take("close")) return Real().close(descriptor);
    Real().close(descriptor);
    return Failed();
}
off_t Lseek(int descriptor, off_t offset, int whence) {
    return Take("lseek") ? Failed<off_t>() : Real().lseek(descriptor, offset, whence);
}
ssize_t Read(int descriptor, void* buffer, size_t length) {
    if (!Take("read", length)) return Real().read(descriptor, buffer, length);
    return Short() ? Real().read(descriptor, buffer, length / 2) : Failed<ssize_t>();
}
ssize_t Write(int descriptor, const void* buffer, size_t length) {
    if (!Take("write", length)) return Real().write(descriptor, buffer, length);
    return Short() ? Real().write(descriptor, buffer, length / 2) : Failed<ssize_t>();
}
ssize_t Pread(int descriptor, void* buffer, size_t length, off_t offset) {
    if (!Take("pread", length)) return Real().pread(descriptor, buffer, length, offset);
    return Short() ? Real().pread(descriptor, buffer, length / 2, offset) : Failed<ssize_t>();
}
ssize_t Pwrite(int descriptor, const void* buffer, size_t length, off_t offset) {
    if (!Take("pwrite", length)) return Real().pwrite(descriptor, buffer, length, offset);
    return Short() ? Real().pwrite(descriptor, buffer, length / 2, offset) : Failed<ssize_t>();
}
int Fstat(int descriptor, struct stat* record) {
    return Take("fstat") ? Failed() : Real().fstat(descriptor, record);
}
int Fsync(int descriptor) {
    return Take("fsync") ? Failed() : Real().fsync(descriptor);
}
int Ftruncate(int descriptor, off_t size) {
    return Take("ftruncate") ? Failed() : Real().ftruncate(descriptor, size);
}
// A short directory read offers half the buffer: fewer records, the rest on the next call.
ssize_t GetDents(int descriptor, void* buffer, size_t length) {
    if (!Take("getdents", length)) return Real().getdents(descriptor, buffer, length);
    return Short() ? Real().getdents(descriptor, buffer, length / 2) : Failed<ssize_t>();
}
int Stat(const char* path, struct stat* record) {
    return Take("stat") ? Failed() : Real().stat(path, record);
}
int Mkdir(const char* path, mode_t mode) {
    return Take("mkdir") ? Failed() : Real().mkdir(path, mode);
}
int Rmdir(const char* path) {
    return Take("rmdir") ? Failed() : Real().rmdir(path);
}
int Unlink(const char* path) {
    return Take("unlink") ? Failed() : Real().unlink(path);
}
int Truncate(const char* path, off_t size) {
    return Take("truncate") ? Failed() : Real().truncate(path, size);
}
int Rename(const char* oldPath, const char* newPath) {
    return Take("rename") ? Failed() : Real().rename(oldPath, newPath);
}

constexpr vesk2::HostSystemCalls kCounting = {
    Open,  Duplicate, Close,    Lseek, Read,  Write, Pread,  Pwrite,   Fstat,
    Fsync, Ftruncate, GetDents, Stat,  Mkdir, Rmdir, Unlink, Truncate, Rename,
};

}  // namespace

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::kShortTransfer: return "short transfer";
        case Fault::kIo: return "EIO";
        case Fault::kNoSpace: return "ENOSPC";
        case Fault::kInterrupted: return "EINTR";
        case Fault::kNoDescriptors: return "EMFILE";
    }
    return "?";
}

FaultInjector::FaultInjector() {
    Disarm();
    vesk2::HostSetSystemCalls(&kCounting);
}

FaultInjector::~FaultInjector() {
    vesk2::HostSetSystemCalls(nullptr);
    Disarm();
}

void FaultInjector::Arm(Fault fault, int64_t callIndex) {
    g_fault.store(fault, std::memory_order_relaxed);
    g_firedAt.store(nullptr, std::memory_order_relaxed);
    g_target.store(callIndex, std::memory_order_relaxed);
    g_calls.store(0, std::memory_order_relaxed);
}

void FaultInjector::Disarm() {
    g_target.store(-1, std::memory_order_relaxed);
    g_firedAt.store(nullptr, std::memory_order_relaxed);
    g_calls.store(0, std::memory_order_relaxed);
}

int64_t FaultInjector::Calls() const {
    return g_calls.load(std::memory_order_relaxed);
}

bool FaultInjector::Fired() const {
    return g_firedAt.load(std::memory_order_relaxed) != nullptr;
}

std::string FaultInjector::FiredAt() const {
    const char* at = g_firedAt.load(std::memory_order_relaxed);
    return at != nullptr ? at : "";
}

}  // namespace vesk2test
