/*
 * Carries out console file calls on the host: arguments are checked and translated, the call goes
 * through the HostCalls table, and the result is put into console form. Retry is the common path
 * for calls that may be interrupted and turns errno into a kernel error. HostOpenFlags converts
 * flags on the way in, while FillStat and ConvertDirEntries convert records on the way out. No
 * state is kept here between calls apart from the host's own descriptors.
 */
#include "vesk2/platform/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "vesk2/platform/host_system_calls.h"
#include "vesk2/platform/kernel_error.h"

namespace vesk2 {
namespace {

const int32_t kBadAddress = KernelError(kErrnoFault);

// Runs a host call until it is not interrupted; a failure becomes the kernel error.
template <typename Call>
auto Retry(Call call) -> decltype(call()) {
    for (;;) {
        // errno is read straight after the failed call, before anything else can change it. The
        // error is returned in the call's own result type, which is how 64-bit transfers get it
        // sign-extended.
        const auto result = call();
        if (result >= 0) return result;
        if (errno != EINTR) return KernelErrorFromHost(errno);
    }
}

int32_t Narrow(int result) {
    return result;
}

// Translates the console's open flags by name; bits it does not know are refused.
bool HostOpenFlags(uint32_t kernelFlags, int& hostFlags) {
    constexpr uint32_t kKnown = kKernelOpenAccessMask | kKernelOpenNonBlocking | kKernelOpenAppend |
                                kKernelOpenCreate | kKernelOpenTruncate | kKernelOpenDirect |
                                kKernelOpenDirectory;
    // Refusing unknown bits makes HostOpen fail with the invalid-argument error instead of opening
    // the file in a mode the caller did not ask for.
    if ((kernelFlags & ~kKnown) != 0) return false;
    switch (kernelFlags & kKernelOpenAccessMask) {
        case kKernelOpenReadOnly: hostFlags = O_RDONLY; break;
        case kKernelOpenWriteOnly: hostFlags = O_WRONLY; break;
        case kKernelOpenReadWrite: hostFlags = O_RDWR; break;
        // The access mask has two bits, so the value 3 is possible and names no access mode.
        default: return false;
    }
    // Added to each open, so a program started by this process does not inherit the descriptor.
    hostFlags |= O_CLOEXEC;
    if (kernelFlags & kKernelOpenNonBlocking) hostFlags |= O_NONBLOCK;
    if (kernelFlags & kKernelOpenAppend) hostFlags |= O_APPEND;
    if (kernelFlags & kKernelOpenCreate) hostFlags |= O_CREAT;
    if (kernelFlags & kKernelOpenTruncate) hostFlags |= O_TRUNC;
    if (kernelFlags & kKernelOpenDirectory) hostFlags |= O_DIRECTORY;
    // kKernelOpenDirect is dropped: see the header.
    return true;
}

void FillStat(const struct stat& host, KernelStatRecord& record) {
    // Clears the reserved fields too, so no stale bytes reach the caller.
    std::memset(&record, 0, sizeof(record));
    record.device = host.st_dev;
    record.inode = host.st_ino;
    record.mode = static_cast<uint16_t>(host.st_mode);
    // Held at the field's maximum instead of wrapping: 70000 links give 65535, where a plain cast
    // would give 4464.
    record.linkCount = static_cast<uint16_t>(host.st_nlink > 0xFFFF ? 0xFFFF : host.st_nlink);
    record.accessSeconds = host.st_atim.tv_sec;
    record.accessNanoseconds = host.st_atim.tv_nsec;
    record.modificationSeconds = host.st_mtim.tv_sec;
    record.modificationNanoseconds = host.st_mtim.tv_nsec;
    record.changeSeconds = host.st_ctim.tv_sec;
    record.changeNanoseconds = host.st_ctim.tv_nsec;
    record.size = host.st_size;
    record.blocks = host.st_blocks;
    record.blockSize = static_cast<uint32_t>(host.st_blksize);
}

// The host's directory record header: u64 inode, i64 next offset, u16 length, u8 type.
constexpr uint32_t kHostInode = 0;
constexpr uint32_t kHostLength = 16;
constexpr uint32_t kHostType = 18;
// Fields at these offsets may be unaligned in the buffer, so the multi-byte ones are read with
// memcpy.
constexpr uint32_t kHostName = 19;

// Folds the inode to 32 bits by xor of its halves: 0x100000002 gives 2 ^ 1 = 3. An inode such as
// 0x500000005 folds to 0 and becomes 1. Different inodes can share a number, so it is not a unique
// key.
uint32_t FileNumber(uint64_t inode) {
    if (inode == 0) return 0;
    const auto folded = static_cast<uint32_t>(inode ^ (inode >> 32));
    return folded == 0 ? 1 : folded;  // 0 would read as a deleted entry
}

// Rewrites the host's records in place as KernelDirRecords. A converted record is shorter
// than its source (its header is 8 bytes, not 19), so writing never overtakes reading.
int32_t ConvertDirEntries(uint8_t* buffer, int32_t filled) {
    int32_t from = 0;
    int32_t to = 0;
    while (from + static_cast<int32_t>(kHostName) <= filled) {
        uint64_t inode;
        uint16_t hostLength;
        std::memcpy(&inode, buffer + from + kHostInode, sizeof(inode));
        std::memcpy(&hostLength, buffer + from + kHostLength, sizeof(hostLength));
        const uint8_t type = buffer[from + kHostType];
        // A record no longer than its header, or one that runs past the filled bytes, ends the
        // conversion; the first test also ensures that each round moves forward. Records converted
        // so far are still returned.
        if (hostLength <= kHostName || from + hostLength > filled) break;
        const char* name = reinterpret_cast<const char*>(buffer + from + kHostName);
        const size_t nameLength = strnlen(name, hostLength - kHostName);
        // The length has to fit the one-byte nameLength field, and the name with its terminator
        // the 256 bytes of KernelDirRecord.
        if (nameLength > 255) return KernelError(kErrnoNameTooLong);

        // Header, name and terminator, rounded up to 4: "abc" takes 8 + 3 + 1 = 12 bytes, "abcd"
        // takes 13 and so 16.
        const uint32_t length = (kKernelDirRecordHeader + nameLength + 1 + 3) & ~3u;
        uint8_t header[kKernelDirRecordHeader];
        const uint32_t fileNumber = FileNumber(inode);
        const auto recordLength = static_cast<uint16_t>(length);
        std::memcpy(header, &fileNumber, 4);
        std::memcpy(header + 4, &recordLength, 2);
        header[6] = type;
        header[7] = static_cast<uint8_t>(nameLength);
        // In the first record the name moves from offset 19 to 8, so a name longer than 11 bytes
        // overlaps itself and needs memmove. The inode, type and length were copied out above
        // because this write can cover them.
        std::memmove(buffer + to + kKernelDirRecordHeader, name, nameLength);
        std::memcpy(buffer + to, header, sizeof(header));
        // Writes the terminator and the padding, 1 to 4 zero bytes.
        std::memset(buffer + to + kKernelDirRecordHeader + nameLength, 0,
                    length - kKernelDirRecordHeader - nameLength);
        to += static_cast<int32_t>(length);
        from += hostLength;
    }
    return to;
}

}  // namespace

int32_t HostOpen(const char* path, uint32_t kernelFlags, uint32_t mode) {
    if (path == nullptr) return kBadAddress;
    int hostFlags = 0;
    if (!HostOpenFlags(kernelFlags, hostFlags)) return KernelError(kErrnoInvalid);
    const int32_t descriptor =
        Retry([&] { return Narrow(HostCalls().open(path, hostFlags, static_cast<mode_t>(mode))); });
    // Errors and ordinary descriptors leave here. Only a directory open that got 0 goes on: it is
    // duplicated to the lowest free number from 1 up.
    if (descriptor != 0 || !(kernelFlags & kKernelOpenDirectory)) return descriptor;
    const int32_t moved = Retry([&] { return Narrow(HostCalls().duplicate(0, 1)); });
    // Descriptor 0 is closed even when the duplication failed, so that the error returned leaves
    // nothing open.
    HostCalls().close(0);
    return moved;
}

int32_t HostClose(int32_t descriptor) {
    // Not run through Retry: Linux releases the descriptor even when close is interrupted, and a
    // second close could hit a file that another thread has just opened under the same number.
    return HostCalls().close(descriptor) == 0 ? 0 : KernelErrorFromHost(errno);
}

int64_t HostSeek(int32_t descriptor, int64_t offset, int32_t whence) {
    return Retry(
        [&] { return static_cast<int64_t>(HostCalls().lseek(descriptor, offset, whence)); });
}

int64_t HostRead(int32_t descriptor, void* buffer, int64_t length) {
    // Checked before the cast to size_t, which would turn -1 into a huge length. The other
    // transfers do the same.
    if (length < 0) return KernelError(kErrnoInvalid);
    return Retry([&] {
        return static_cast<int64_t>(
            HostCalls().read(descriptor, buffer, static_cast<size_t>(length)));
    });
}

int64_t HostWrite(int32_t descriptor, const void* buffer, int64_t length) {
    if (length < 0) return KernelError(kErrnoInvalid);
    return Retry([&] {
        return static_cast<int64_t>(
            HostCalls().write(descriptor, buffer, static_cast<size_t>(length)));
    });
}

int64_t HostPread(int32_t descriptor, void* buffer, int64_t length, int64_t offset) {
    if (length < 0) return KernelError(kErrnoInvalid);
    return Retry([&] {
        return static_cast<int64_t>(
            HostCalls().pread(descriptor, buffer, static_cast<size_t>(length), offset));
    });
}

int64_t HostPwrite(int32_t descriptor, const void* buffer, int64_t length, int64_t offset) {
    if (length < 0) return KernelError(kErrnoInvalid);
    return Retry([&] {
        return static_cast<int64_t>(
            HostCalls().pwrite(descriptor, buffer, static_cast<size_t>(length), offset));
    });
}

int32_t HostFileStat(int32_t descriptor, KernelStatRecord* record) {
    if (record == nullptr) return kBadAddress;
    struct stat host {};
    const int32_t result = Retry([&] { return Narrow(HostCalls().fstat(descriptor, &host)); });
    // The caller's record is written only on success and keeps its old contents on failure.
    if (result == 0) FillStat(host, *record);
    return result;
}

int32_t HostFileSync(int32_t descriptor) {
    return Retry([&] { return Narrow(HostCalls().fsync(descriptor)); });
}

int32_t HostFileTruncate(int32_t descriptor, int64_t size) {
    return Retry([&] { return Narrow(HostCalls().ftruncate(descriptor, size)); });
}

int32_t HostGetDirEntries(int32_t descriptor, void* buffer, int32_t length) {
    if (buffer == nullptr) return kBadAddress;
    if (length < 0) return KernelError(kErrnoInvalid);
    const auto filled = Retry([&] {
        return static_cast<int32_t>(
            HostCalls().getdents(descriptor, buffer, static_cast<size_t>(length)));
    });
    // 0, the end of the directory, and errors pass through; only a filled buffer is converted.
    if (filled <= 0) return filled;
    return ConvertDirEntries(static_cast<uint8_t*>(buffer), filled);
}

int32_t HostStat(const char* path, KernelStatRecord* record) {
    if (path == nullptr || record == nullptr) return kBadAddress;
    struct stat host {};
    const int32_t result = Retry([&] { return Narrow(HostCalls().stat(path, &host)); });
    if (result == 0) FillStat(host, *record);
    return result;
}

int32_t HostMkdir(const char* path, uint32_t mode) {
    if (path == nullptr) return kBadAddress;
    return Retry([&] { return Narrow(HostCalls().mkdir(path, static_cast<mode_t>(mode))); });
}

int32_t HostRmdir(const char* path) {
    if (path == nullptr) return kBadAddress;
    return Retry([&] { return Narrow(HostCalls().rmdir(path)); });
}

int32_t HostUnlink(const char* path) {
    if (path == nullptr) return kBadAddress;
    return Retry([&] { return Narrow(HostCalls().unlink(path)); });
}

// The size stays signed on its way to the host, so a negative one needs no check here; the host's
// refusal comes back as a kernel error.
int32_t HostTruncate(const char* path, int64_t size) {
    if (path == nullptr) return kBadAddress;
    return Retry([&] { return Narrow(HostCalls().truncate(path, size)); });
}

int32_t HostRename(const char* oldPath, const char* newPath) {
    if (oldPath == nullptr || newPath == nullptr) return kBadAddress;
    return Retry([&] { return Narrow(HostCalls().rename(oldPath, newPath)); });
}

}  // namespace vesk2
