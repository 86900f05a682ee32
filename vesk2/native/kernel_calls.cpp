#include "vesk2/native/kernel_calls.h"

#include "vesk2/core/status.h"
#include "vesk2/platform/kernel_error.h"
#include "vesk2/platform/text.h"

namespace vesk2 {
namespace {

constexpr int32_t kDefaultMode = 0777;

int32_t Clamped(int32_t result) {
    return result >= 0 ? 0 : result;
}

void MarkEmpty(KernelDirBuffer& buffer) {
    buffer.validBytes = -1;
    buffer.cursor = -1;
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

HoxMutex gDirBufferLock;
KernelDirBuffer gSharedDirBuffer GUARDED_BY(gDirBufferLock) = {-1, -1, {}};

}  // namespace

uint32_t KernelOpenFlags(uint32_t libraryFlags) {
    uint32_t kernel = kKernelOpenReadOnly;
    if (libraryFlags & QEL_VESK_O_WRITE) {
        kernel = (libraryFlags & QEL_VESK_O_READ) ? kKernelOpenReadWrite : kKernelOpenWriteOnly;
    }
    if (libraryFlags & QEL_VESK_O_APPEND) kernel |= kKernelOpenAppend;
    if (libraryFlags & QEL_VESK_O_CREAT) kernel |= kKernelOpenCreate;
    if (libraryFlags & QEL_VESK_O_TRUNC) kernel |= kKernelOpenTruncate;
    if (libraryFlags & QEL_VESK_O_DIRECT) kernel |= kKernelOpenDirect;
    return kernel;
}

int32_t KernelFileOpen(int32_t* descriptor, const char* path, uint32_t libraryFlags, int32_t mode) {
    const uint32_t flags = KernelOpenFlags(libraryFlags);
    uint32_t kernelMode = 0;
    if (flags & kKernelOpenCreate) {
        kernelMode = mode == -1 ? kDefaultMode : static_cast<uint16_t>(mode);
    }
    const int32_t result = HostOpen(path, flags, kernelMode);
    if (result < 0) {
        *descriptor = -1;
        return result;
    }
    *descriptor = result;
    return 0;
}

int64_t KernelFileSeek(int32_t descriptor, int64_t offset, int32_t whence) {
    return HostSeek(descriptor, offset, whence);
}

int64_t KernelFileRead(int32_t descriptor, void* buffer, int64_t length) {
    return HostRead(descriptor, buffer, length);
}

int64_t KernelFileWrite(int32_t descriptor, const void* buffer, int64_t length) {
    return HostWrite(descriptor, buffer, length);
}

int64_t KernelFilePread(int32_t descriptor, void* buffer, int64_t length, int64_t offset) {
    return HostPread(descriptor, buffer, length, offset);
}

int64_t KernelFilePwrite(int32_t descriptor, const void* buffer, int64_t length, int64_t offset) {
    const int64_t result = HostPwrite(descriptor, buffer, length, offset);
    if (result == KernelError(kErrnoInvalid)) return StatusToResult64(QEL_VESK_ERROR_BAD_OFFSET);
    return result;
}

int32_t KernelFileClose(int32_t descriptor) {
    return HostClose(descriptor);
}

int32_t KernelFileStat(int32_t descriptor, KernelStatRecord* record) {
    return HostFileStat(descriptor, record);
}

int32_t KernelFileSync(int32_t descriptor) {
    return HostFileSync(descriptor);
}

int32_t KernelSync(const char* /*path*/, uint32_t /*flags*/) {
    return 0;
}

int32_t KernelDevCtl(const char* /*path*/, uint32_t /*command*/, void* /*argument*/,
                     uint64_t /*argumentLength*/, void* /*buffer*/, uint64_t /*bufferLength*/) {
    return 0;
}

int32_t KernelIoCtl(int32_t /*descriptor*/, uint32_t /*command*/, void* /*argument*/,
                    uint64_t /*argumentLength*/, void* /*buffer*/, uint64_t /*bufferLength*/) {
    return 0;
}

int32_t KernelChStat(const char* /*path*/, const void* /*stat*/, uint32_t /*mask*/) {
    return 0;
}

int64_t KernelDirBufferSize() {
    return sizeof(KernelDirBuffer);
}

void KernelDirBufferLockCreate() {
    HoxMutexInit(gDirBufferLock, kHoxMutexPlain, "QelVeskDHWaitLock");
}

void KernelDirBufferLockDestroy() {
    HoxMutexDestroy(gDirBufferLock);
}

// The lock is held from here until KernelDirBufferUnlock, across functions.
KernelDirBuffer* KernelDirBufferLock() NO_THREAD_SAFETY_ANALYSIS {
    HoxMutexLock(gDirBufferLock);
    return &gSharedDirBuffer;
}

void KernelDirBufferUnlock(KernelDirBuffer* /*buffer*/) NO_THREAD_SAFETY_ANALYSIS {
    HoxMutexUnlock(gDirBufferLock);
}

int32_t KernelDirOpen(int64_t* handle, const char* path, KernelDirBuffer* buffer) {
    if (buffer == nullptr) return static_cast<int32_t>(QEL_VESK_ERROR_BAD_PTR);
    MarkEmpty(*buffer);
    MemSet(buffer->data, 0, sizeof(buffer->data));

    KernelStatRecord stat;
    const int32_t statResult = HostStat(path, &stat);
    if (statResult < 0) return statResult;
    if ((stat.mode & kKernelModeTypeMask) != kKernelModeDirectory) {
        return static_cast<int32_t>(QEL_VESK_ERROR_NOT_A_DIRECTORY);
    }
    // A failed open is reported here rather than left for the first read to discover as a
    // bad descriptor.
    const int32_t descriptor = HostOpen(path, kKernelOpenDirectory | kKernelOpenNonBlocking, 0);
    *handle = descriptor < 0 ? -1 : descriptor;
    return descriptor < 0 ? descriptor : 0;
}

int32_t KernelDirRead(int32_t descriptor, KernelDirRecord* record, KernelDirBuffer* buffer) {
    if (buffer == nullptr) return static_cast<int32_t>(QEL_VESK_ERROR_BAD_PTR);
    for (;;) {
        if (buffer->validBytes < 0 || buffer->cursor >= buffer->validBytes) {
            buffer->cursor = 0;
            buffer->validBytes = HostGetDirEntries(descriptor, buffer->data, kKernelDirDataSize);
            if (buffer->validBytes <= 0) {
                const int32_t result = buffer->validBytes;
                MarkEmpty(*buffer);
                return result;
            }
        }
        const uint8_t* at = buffer->data + buffer->cursor;
        KernelDirRecord header;
        MemCpy(&header, at, kKernelDirRecordHeader);
        if (header.recordLength < kKernelDirRecordHeader + 1 ||
            header.recordLength > sizeof(KernelDirRecord) ||
            header.recordLength > buffer->validBytes - buffer->cursor) {
            // A record that does not fit its buffer cannot be read past safely.
            MarkEmpty(*buffer);
            return KernelError(kErrnoIo);
        }
        buffer->cursor += header.recordLength;
        const char* name = reinterpret_cast<const char*>(at + kKernelDirRecordHeader);
        if (header.fileNumber == 0 || IsDotOrDotDot(name)) continue;

        MemCpy(record, at, header.recordLength);
        MemSet(reinterpret_cast<uint8_t*>(record) + header.recordLength, 0,
               sizeof(KernelDirRecord) - header.recordLength);
        return 1;
    }
}

int32_t KernelDirClose(int32_t descriptor) {
    return Clamped(HostClose(descriptor));
}

int32_t KernelMkdir(const char* path, int32_t mode) {
    return HostMkdir(path, mode == -1 ? kDefaultMode : static_cast<uint32_t>(mode));
}

int32_t KernelRmdir(const char* path) {
    return HostRmdir(path);
}

int32_t KernelUnlink(const char* path) {
    return Clamped(HostUnlink(path));
}

int32_t KernelStat(const char* path, KernelStatRecord* record) {
    return HostStat(path, record);
}

int32_t KernelTruncate(const char* path, int32_t descriptor, int64_t size) {
    if (descriptor != -1) return Clamped(HostFileTruncate(descriptor, size));
    return Clamped(HostTruncate(path, size));
}

int32_t KernelRename(const char* oldPath, const char* newPath) {
    return HostRename(oldPath, newPath);
}

}  // namespace vesk2
