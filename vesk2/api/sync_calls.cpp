// The synchronous twins and pass-through mode. Once the library runs, a twin issues its
// asynchronous call with the synchronous attributes, waits on the calling thread and deletes
// the op. Before that, the file-handle and path twins call the kernel directly, and files
// opened that way are named by fileno handles (0x7FFF8000 | slot), which keep working later.
#include <cstring>

#include "vesk2/api/api_trace.h"
#include "vesk2/api/submit.h"
#include "vesk2/core/log.h"
#include "vesk2/core/op.h"
#include "vesk2/native/executors.h"
#include "vesk2/native/kernel_calls.h"
#include "vesk2/native/kernel_error_map.h"

namespace vesk2 {
namespace {

// The casts give the arguments the exact types that %p and %lld expect, whatever pointer or
// integer type the caller has.
#define BUFFER_TRACE(name, buffer, length)                         \
    VESK_TRACE(kTraceApi, "api", name, "(buf=0x%p,length=%lld)\n", \
               static_cast<const void*>(buffer), static_cast<long long>(length))

// Selects the bits that mark a fileno handle and leaves out the slot number. For slot 5 the handle
// is 0x7FFF8005, and masking it gives 0x7FFF8000, the tag.
inline constexpr uint32_t kFilenoMask = 0x7FFFC000u;
// Bits 14 and 15 of the tag read as 2, the kind that qelVeskIsValidHandle assigns to file handles,
// so these handles pass as file handles there too.
inline constexpr uint32_t kFilenoTag = 0x7FFF8000u;
// Tied to the 0xFF mask in Slot: with another size, that mask would miss slots or run past the
// array.
inline constexpr int32_t kFilenoSlots = 256;

// Maps slot numbers to kernel descriptors. The value -1 marks a free slot, so -1 itself can't be
// stored as a descriptor.
struct FilenoTable {
    int32_t slots[kFilenoSlots];
    constexpr FilenoTable() : slots() {
        for (int32_t& slot : slots) slot = -1;
    }
};

// Process-wide, filled with -1 from load on; no start or stop touches it.
constinit FilenoTable g_fileno;

// Gives atomic access to one slot, since threads may claim, read and empty it at the same time.
// The mask keeps the index inside the array, but the caller has to check IsFileno first, or an
// unrelated handle would pick a slot by its low byte.
std::atomic_ref<int32_t> Slot(uint32_t fh) {
    return std::atomic_ref<int32_t>(g_fileno.slots[fh & 0xFF]);
}

// Tests the bit pattern only. It does not tell whether the slot holds a descriptor; an emptied
// slot still loads as -1.
bool IsFileno(uint32_t fh) {
    return (fh & kFilenoMask) == kFilenoTag;
}

// The mode of a file-handle call: pass-through for a fileno handle, and for every handle
// before the start (where a library handle names nothing: BAD_FH).
bool PassThrough(uint32_t fh) {
    return !IsInitialized() || IsFileno(fh);
}

int64_t Result64(QelVeskStatus status) {
    return QEL_VESK_RESULT64(status);
}

// Translates a raw kernel result: zero and positive values, such as a count of 4096, pass
// unchanged, negative ones become library errors. Values already put through Result64 must not go
// through here again.
int64_t Mapped64(int64_t kernel) {
    return kernel < 0 ? Result64(KernelErrorToVesk(static_cast<int32_t>(kernel))) : kernel;
}

QelVeskStatus MappedStatus(int64_t kernel) {
    return KernelResultStatus(kernel);
}

// Takes the lowest free slot for the descriptor and returns its number, or -1 when all 256 are in
// use. It neither opens nor closes anything, so on -1 the descriptor is still the caller's to deal
// with.
int32_t Claim(int32_t descriptor) {
    for (int32_t slot = 0; slot < kFilenoSlots; ++slot) {
        // Reset for each slot, because a failed compare-exchange overwrites expected with the
        // descriptor found there; keeping that value could later replace a slot in use.
        int32_t expected = -1;
        // Testing for -1 and storing are one atomic step, so two threads can't end up with the
        // same slot.
        if (std::atomic_ref<int32_t>(g_fileno.slots[slot])
                .compare_exchange_strong(expected, descriptor)) {
            return slot;
        }
    }
    return -1;
}

// Read and Write work at the descriptor's own position, while Pread and Pwrite carry an explicit
// offset.
enum class Transfer { Read, Write, Pread, Pwrite };

// Performs one transfer and returns the raw kernel result, which the callers still have to
// translate. The offset is ignored for Read and Write, so their callers pass 0.
int64_t Move(Transfer kind, int32_t fd, const QelVeskBuffer& buffer, int64_t offset) {
    switch (kind) {
        case Transfer::Read: return KernelFileRead(fd, buffer.pPtr, buffer.length);
        case Transfer::Write: return KernelFileWrite(fd, buffer.pPtr, buffer.length);
        case Transfer::Pread: return KernelFilePread(fd, buffer.pPtr, buffer.length, offset);
        case Transfer::Pwrite: return KernelFilePwrite(fd, buffer.pPtr, buffer.length, offset);
    }
    // None of the four enumerators gets here; the return gives the function a value on every path.
    return 0;
}

// Handle and pointer are checked here in that order; a negative length has already been refused by
// the callers.
int64_t PassThroughOne(Transfer kind, uint32_t fh, const void* buffer, int64_t length,
                       int64_t offset) {
    if (!IsFileno(fh)) return Result64(QEL_VESK_ERROR_BAD_FH);
    if (buffer == nullptr) return Result64(QEL_VESK_ERROR_BAD_PTR);
    // The cast is needed because QelVeskBuffer holds a non-const pointer and serves reads and
    // writes alike.
    return Mapped64(Move(kind, Slot(fh).load(), {const_cast<void*>(buffer), length}, offset));
}

// A short transfer ends the loop: the count then tells exactly the bytes in front.
int64_t PassThroughVector(Transfer kind, uint32_t fh, const QelVeskBuffer* iov, int32_t count,
                          int64_t offset) {
    if (!IsFileno(fh)) return Result64(QEL_VESK_ERROR_BAD_FH);
    // An empty vector is a success with 0 bytes, but only after the handle has been checked.
    if (count <= 0) return 0;
    // Loaded once, so that all buffers go to the same descriptor even if another thread empties or
    // refills the slot during the loop.
    const int32_t fd = Slot(fh).load();
    int64_t total = 0;
    // A null pointer ends the list early, so entries behind it are not transferred.
    for (int32_t i = 0; i < count && iov[i].pPtr != nullptr; ++i) {
        // Adding the running total makes the buffers adjoin in the file: with offset 1000 and a
        // first buffer of 100 bytes, the second starts at 1100.
        const int64_t n = Move(kind, fd, iov[i], offset + total);
        if (n < 0) return Mapped64(n);
        total += n;
        // Buffers of 100 and 50 bytes that move 100 and 20 stop here with a total of 120. Going on
        // would leave a gap that the single count could not express. A zero-length buffer moves 0
        // of 0 bytes and does not stop the loop.
        if (n < iov[i].length) break;
    }
    return total;
}

void Fill(QelVeskStat* out, const KernelStatRecord& st) {
    FillStat(*out, st);
}

// The mode also holds permission bits, so it is masked first. The rest is compared as a whole,
// because file type codes are values that can share bits, not independent flags.
bool IsType(const KernelStatRecord& st, uint16_t type) {
    return (st.mode & kKernelModeTypeMask) == type;
}

// Waits for the op and also deletes it, so the handle passed in is used up. An issuing call that
// returned 0 shows up as CANT_ALLOCATE_OP.
QelVeskStatus WaitStatus(QelVeskOp op) {
    return qelVeskOpSyncWait(op);
}

}  // namespace
}  // namespace vesk2

using namespace vesk2;

extern "C" {

// True only for a regular file. A failed stat and a failed op both give false, so the caller can't
// tell an error from a missing file.
QEL_VESK_API bool qelVeskFileExistsSync(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskFileExistsSync");
    if (!IsInitialized()) {
        KernelStatRecord st{};
        return KernelStat(path, &st) == 0 && IsType(st, kKernelModeRegular);
    }
    // This result variable and the attributes live in this frame and are passed by address, which
    // works because the call waits for the op before it returns. The other twins with local
    // results rely on the same order.
    bool exists = false;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskFileExists(&attr, path, &exists)) == QEL_VESK_OK && exists;
}

QEL_VESK_API int64_t qelVeskFileGetSizeSync(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskFileGetSizeSync");
    if (!IsInitialized()) {
        KernelStatRecord st{};
        const int32_t r = KernelStat(path, &st);
        if (r < 0) return Result64(KernelErrorToVesk(r));
        // Something that exists but is not a regular file, such as a directory, reports size 0 and
        // not an error.
        return IsType(st, kKernelModeRegular) ? st.size : 0;
    }
    int64_t size = 0;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    const QelVeskStatus status = WaitStatus(qelVeskFileGetSize(&attr, path, &size));
    return status != QEL_VESK_OK ? Result64(status) : size;
}

QEL_VESK_API QelVeskStatus qelVeskFileDeleteSync(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskFileDeleteSync");
    if (!IsInitialized()) return MappedStatus(KernelUnlink(path));
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskFileDelete(&attr, path));
}

// Mirrors qelVeskFileExistsSync with the directory type: before the start, a regular file at the
// path gives false.
QEL_VESK_API bool qelVeskDirectoryExistsSync(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskDirectoryExistsSync");
    if (!IsInitialized()) {
        KernelStatRecord st{};
        return KernelStat(path, &st) == 0 && IsType(st, kKernelModeDirectory);
    }
    bool exists = false;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskDirectoryExists(&attr, path, &exists)) == QEL_VESK_OK && exists;
}

QEL_VESK_API QelVeskStatus qelVeskDirectoryCreateWithModeSync(const QelVeskOpAttr* pAttr,
                                                              const char* path, int32_t mode) {
    API_TRACE("qelVeskDirectoryCreateWithModeSync");
    if (!IsInitialized()) return MappedStatus(KernelMkdir(path, mode));
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskDirectoryCreateWithMode(&attr, path, mode));
}

// Delegates to the variant with a mode, so the test for a running library is made in one place.
QEL_VESK_API QelVeskStatus qelVeskDirectoryCreateSync(const QelVeskOpAttr* pAttr,
                                                      const char* path) {
    API_TRACE("qelVeskDirectoryCreateSync");
    return qelVeskDirectoryCreateWithModeSync(pAttr, path, -1);
}

QEL_VESK_API QelVeskStatus qelVeskDirectoryDeleteSync(const QelVeskOpAttr* pAttr,
                                                      const char* path) {
    API_TRACE("qelVeskDirectoryDeleteSync");
    if (!IsInitialized()) return MappedStatus(KernelRmdir(path));
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskDirectoryDelete(&attr, path));
}

// Unlike the file and directory variants it makes no type test: before the start, a successful
// stat of any kind is enough.
QEL_VESK_API bool qelVeskExistsSync(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskExistsSync");
    if (!IsInitialized()) {
        KernelStatRecord st{};
        return KernelStat(path, &st) == 0;
    }
    bool exists = false;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskExists(&attr, path, &exists)) == QEL_VESK_OK && exists;
}

QEL_VESK_API QelVeskStatus qelVeskRenameSync(const QelVeskOpAttr* pAttr, const char* oldPath,
                                             const char* newPath) {
    API_TRACE("qelVeskRenameSync");
    if (!IsInitialized()) {
        // Both paths are checked before the kernel call, so a null one gives BAD_PATH and nothing
        // is renamed.
        if (oldPath == nullptr || newPath == nullptr) return QEL_VESK_ERROR_BAD_PATH;
        return MappedStatus(KernelRename(oldPath, newPath));
    }
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskRename(&attr, oldPath, newPath));
}

QEL_VESK_API QelVeskStatus qelVeskResolveSync(const QelVeskOpAttr* pAttr,
                                              const QelVeskResolveRecord* pIn,
                                              QelVeskResolveRecord* pOut) {
    API_TRACE("qelVeskResolveSync");
    if (!IsInitialized()) {
        if (pIn == nullptr || pOut == nullptr) return QEL_VESK_ERROR_BAD_PTR;
        // Without a running library the record is handed back unchanged. memmove is used because
        // pIn and pOut may be the same record.
        std::memmove(pOut, pIn, sizeof(*pOut));
        return QEL_VESK_OK;
    }
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskResolve(&attr, pIn, pOut));
}

QEL_VESK_API QelVeskStatus qelVeskStatSync(const QelVeskOpAttr* pAttr, const char* path,
                                           QelVeskStat* pStat) {
    API_TRACE("qelVeskStatSync");
    if (!IsInitialized()) {
        // The pointer is checked before the stat, and the output is filled only after the stat has
        // succeeded, so a failing call leaves it as it was.
        if (pStat == nullptr) return QEL_VESK_ERROR_BAD_PTR;
        KernelStatRecord st{};
        const int32_t r = KernelStat(path, &st);
        if (r < 0) return KernelErrorToVesk(r);
        Fill(pStat, st);
        return QEL_VESK_OK;
    }
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskStat(&attr, path, pStat));
}

// The kernel has separate calls for directories and for everything else, so before the start the
// path is examined first and the matching call chosen. If the stat fails, that error is returned
// and nothing is removed.
QEL_VESK_API QelVeskStatus qelVeskDeleteSync(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskDeleteSync");
    if (!IsInitialized()) {
        KernelStatRecord st{};
        const int32_t r = KernelStat(path, &st);
        if (r < 0) return KernelErrorToVesk(r);
        return MappedStatus(IsType(st, kKernelModeDirectory) ? KernelRmdir(path)
                                                             : KernelUnlink(path));
    }
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskDelete(&attr, path));
}

// Before the start, each call opens the file, reads at the offset and closes it again; no
// descriptor outlives the call.
QEL_VESK_API int64_t qelVeskFileReadSync(const QelVeskOpAttr* pAttr, const char* path, void* pBuf,
                                         int64_t length, int64_t offset) {
    BUFFER_TRACE("qelVeskFileReadSync", pBuf, length);
    if (!IsInitialized()) {
        if (pBuf == nullptr) return Result64(QEL_VESK_ERROR_BAD_PTR);
        int32_t fd = -1;
        const int32_t opened = KernelFileOpen(&fd, path, QEL_VESK_O_READ, -1);
        if (opened < 0) return Result64(KernelErrorToVesk(opened));
        // The length is checked only after the open, so a path that can't be opened is reported
        // ahead of a negative length. Both outcomes meet at the close below, and the descriptor is
        // not leaked on the error.
        const int64_t n = length < 0 ? Result64(QEL_VESK_ERROR_BAD_SIZE)
                                     : Mapped64(KernelFilePread(fd, pBuf, length, offset));
        KernelFileClose(fd);
        return n;
    }
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    // The wait returns the byte count and also treats EOF as success, so a read that hits the end
    // of the file gives the bytes it got.
    return qelVeskOpSyncWaitForIO(qelVeskFileRead(&attr, path, pBuf, length, offset));
}

// Same steps as qelVeskFileReadSync, but the file is opened for writing with the create flag, so a
// missing file is not an error by itself.
QEL_VESK_API int64_t qelVeskFileWriteSync(const QelVeskOpAttr* pAttr, const char* path,
                                          const void* pBuf, int64_t length, int64_t offset) {
    BUFFER_TRACE("qelVeskFileWriteSync", pBuf, length);
    if (!IsInitialized()) {
        if (pBuf == nullptr) return Result64(QEL_VESK_ERROR_BAD_PTR);
        int32_t fd = -1;
        const int32_t opened = KernelFileOpen(&fd, path, QEL_VESK_O_WRITE | QEL_VESK_O_CREAT, -1);
        if (opened < 0) return Result64(KernelErrorToVesk(opened));
        const int64_t n = length < 0 ? Result64(QEL_VESK_ERROR_BAD_SIZE)
                                     : Mapped64(KernelFilePwrite(fd, pBuf, length, offset));
        KernelFileClose(fd);
        return n;
    }
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return qelVeskOpSyncWaitForIO(qelVeskFileWrite(&attr, path, pBuf, length, offset));
}

QEL_VESK_API QelVeskStatus qelVeskFileTruncateSync(const QelVeskOpAttr* pAttr, const char* path,
                                                   int64_t length) {
    API_TRACE("qelVeskFileTruncateSync");
    if (!IsInitialized()) return MappedStatus(KernelTruncate(path, -1, length));
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskFileTruncate(&attr, path, length));
}

// Before the start, the opened descriptor is put in a fileno slot and the caller gets a handle
// that names the slot. Such a handle goes on working after the library starts, because PassThrough
// recognizes it by its bits.
QEL_VESK_API QelVeskStatus qelVeskFHOpenWithModeSync(const QelVeskOpAttr* pAttr, QelVeskFH* pFH,
                                                     const char* path,
                                                     const QelVeskOpenParams* pOpenParams,
                                                     int32_t mode) {
    API_TRACE("qelVeskFHOpenWithModeSync");
    if (!IsInitialized()) {
        if (pFH == nullptr) return QEL_VESK_ERROR_BAD_PTR;
        // Without open parameters the file is opened for reading.
        const uint32_t flags = pOpenParams != nullptr ? pOpenParams->openFlags : QEL_VESK_O_READ;
        int32_t fd = -1;
        const int32_t opened = KernelFileOpen(&fd, path, flags, mode);
        if (opened < 0) return KernelErrorToVesk(opened);
        const int32_t slot = Claim(fd);
        // With no free slot the descriptor could never be reached through a handle, so it is
        // closed here and the caller's handle is set to 0.
        if (slot < 0) {
            *pFH = 0;
            KernelFileClose(fd);
            return QEL_VESK_ERROR_CANT_ALLOCATE_FH;
        }
        *pFH = kFilenoTag | static_cast<uint32_t>(slot);
        return QEL_VESK_OK;
    }
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskFHOpenWithMode(&attr, pFH, path, pOpenParams, mode));
}

// Delegates with mode -1, so slot handling and the start test stay in the variant with a mode.
QEL_VESK_API QelVeskStatus qelVeskFHOpenSync(const QelVeskOpAttr* pAttr, QelVeskFH* pFH,
                                             const char* path,
                                             const QelVeskOpenParams* pOpenParams) {
    API_TRACE("qelVeskFHOpenSync");
    return qelVeskFHOpenWithModeSync(pAttr, pFH, path, pOpenParams, -1);
}

QEL_VESK_API QelVeskStatus qelVeskFHStatSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                             QelVeskStat* pStat) {
    API_TRACE("qelVeskFHStatSync");
    if (PassThrough(fh)) {
        if (pStat == nullptr) return QEL_VESK_ERROR_BAD_PTR;
        // Gets here for a library handle used before the start: no table can resolve it yet, so it
        // is refused instead of having its low byte taken as a slot.
        if (!IsFileno(fh)) return QEL_VESK_ERROR_BAD_FH;
        KernelStatRecord st{};
        const int32_t r = KernelFileStat(Slot(fh).load(), &st);
        if (r < 0) return KernelErrorToVesk(r);
        Fill(pStat, st);
        return QEL_VESK_OK;
    }
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskFHStat(&attr, fh, pStat));
}

QEL_VESK_API QelVeskStatus qelVeskFHTruncateSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                                 int64_t length) {
    API_TRACE("qelVeskFHTruncateSync");
    // Refused for every pass-through handle, fileno handles included, and no op is issued.
    if (PassThrough(fh)) return QEL_VESK_ERROR_UNIMPLEMENTED;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskFHTruncate(&attr, fh, length));
}

QEL_VESK_API QelVeskStatus qelVeskFHSyncSync(const QelVeskOpAttr* pAttr, QelVeskFH fh) {
    API_TRACE("qelVeskFHSyncSync");
    // A fileno handle is synced straight through its descriptor, even while the library runs, as
    // it has no record in the handle tables.
    if (PassThrough(fh)) {
        if (!IsFileno(fh)) return QEL_VESK_ERROR_BAD_FH;
        return MappedStatus(KernelFileSync(Slot(fh).load()));
    }
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskFHSync(&attr, fh));
}

QEL_VESK_API int64_t qelVeskFHReadSync(const QelVeskOpAttr* pAttr, QelVeskFH fh, void* pBuf,
                                       int64_t length) {
    BUFFER_TRACE("qelVeskFHReadSync", pBuf, length);
    // Checked before the mode is chosen, so both modes report a negative length the same way. The
    // other single-buffer calls on handles do this too.
    if (length < 0) return Result64(QEL_VESK_ERROR_BAD_SIZE);
    // The 0 is a placeholder: Transfer::Read does not use the offset but reads at the descriptor's
    // position.
    if (PassThrough(fh)) return PassThroughOne(Transfer::Read, fh, pBuf, length, 0);
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return qelVeskOpSyncWaitForIO(qelVeskFHRead(&attr, fh, pBuf, length));
}

QEL_VESK_API int64_t qelVeskFHWriteSync(const QelVeskOpAttr* pAttr, QelVeskFH fh, const void* pBuf,
                                        int64_t length) {
    BUFFER_TRACE("qelVeskFHWriteSync", pBuf, length);
    if (length < 0) return Result64(QEL_VESK_ERROR_BAD_SIZE);
    if (PassThrough(fh)) return PassThroughOne(Transfer::Write, fh, pBuf, length, 0);
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return qelVeskOpSyncWaitForIO(qelVeskFHWrite(&attr, fh, pBuf, length));
}

QEL_VESK_API int64_t qelVeskFHPreadSync(const QelVeskOpAttr* pAttr, QelVeskFH fh, void* pBuf,
                                        int64_t length, int64_t offset) {
    BUFFER_TRACE("qelVeskFHPreadSync", pBuf, length);
    if (length < 0) return Result64(QEL_VESK_ERROR_BAD_SIZE);
    // Here the caller's offset does reach the kernel call, unlike in qelVeskFHReadSync.
    if (PassThrough(fh)) return PassThroughOne(Transfer::Pread, fh, pBuf, length, offset);
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return qelVeskOpSyncWaitForIO(qelVeskFHPread(&attr, fh, pBuf, length, offset));
}

QEL_VESK_API int64_t qelVeskFHPwriteSync(const QelVeskOpAttr* pAttr, QelVeskFH fh, const void* pBuf,
                                         int64_t length, int64_t offset) {
    BUFFER_TRACE("qelVeskFHPwriteSync", pBuf, length);
    if (length < 0) return Result64(QEL_VESK_ERROR_BAD_SIZE);
    if (PassThrough(fh)) return PassThroughOne(Transfer::Pwrite, fh, pBuf, length, offset);
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return qelVeskOpSyncWaitForIO(qelVeskFHPwrite(&attr, fh, pBuf, length, offset));
}

QEL_VESK_API int64_t qelVeskFHReadvSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                        const QelVeskBuffer* iov, int32_t count) {
    API_TRACE("qelVeskFHReadvSync");
    // Only the array pointer is checked here. In pass-through mode, PassThroughVector deals with a
    // count of zero or less and with null entries.
    if (iov == nullptr) return Result64(QEL_VESK_ERROR_BAD_PTR);
    if (PassThrough(fh)) return PassThroughVector(Transfer::Read, fh, iov, count, 0);
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return qelVeskOpSyncWaitForIO(qelVeskFHReadv(&attr, fh, iov, count));
}

QEL_VESK_API int64_t qelVeskFHWritevSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                         const QelVeskBuffer* iov, int32_t count) {
    API_TRACE("qelVeskFHWritevSync");
    if (iov == nullptr) return Result64(QEL_VESK_ERROR_BAD_PTR);
    if (PassThrough(fh)) return PassThroughVector(Transfer::Write, fh, iov, count, 0);
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return qelVeskOpSyncWaitForIO(qelVeskFHWritev(&attr, fh, iov, count));
}

QEL_VESK_API int64_t qelVeskFHPreadvSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                         const QelVeskBuffer* iov, int32_t count, int64_t offset) {
    API_TRACE("qelVeskFHPreadvSync");
    if (iov == nullptr) return Result64(QEL_VESK_ERROR_BAD_PTR);
    // The offset belongs to the first buffer; PassThroughVector works out where the later ones
    // start.
    if (PassThrough(fh)) return PassThroughVector(Transfer::Pread, fh, iov, count, offset);
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return qelVeskOpSyncWaitForIO(qelVeskFHPreadv(&attr, fh, iov, count, offset));
}

QEL_VESK_API int64_t qelVeskFHPwritevSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                          const QelVeskBuffer* iov, int32_t count, int64_t offset) {
    API_TRACE("qelVeskFHPwritevSync");
    if (iov == nullptr) return Result64(QEL_VESK_ERROR_BAD_PTR);
    if (PassThrough(fh)) return PassThroughVector(Transfer::Pwrite, fh, iov, count, offset);
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return qelVeskOpSyncWaitForIO(qelVeskFHPwritev(&attr, fh, iov, count, offset));
}

QEL_VESK_API QelVeskStatus qelVeskFHCloseSync(const QelVeskOpAttr* pAttr, QelVeskFH fh) {
    API_TRACE("qelVeskFHCloseSync");
    if (PassThrough(fh)) {
        if (!IsFileno(fh)) return QEL_VESK_ERROR_BAD_FH;
        // The slot is emptied first: once closed, the number may name another file.
        return MappedStatus(KernelFileClose(Slot(fh).exchange(-1)));
    }
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskFHClose(&attr, fh));
}

QEL_VESK_API QelVeskStatus qelVeskDHOpenSync(const QelVeskOpAttr* pAttr, QelVeskDH* pDH,
                                             const char* path, void* buffer, int64_t bufferSize) {
    API_TRACE("qelVeskDHOpenSync");
    // Directory handles have no pass-through form, so open, read and close are all refused until
    // the library runs.
    if (!IsInitialized()) return QEL_VESK_ERROR_UNIMPLEMENTED;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskDHOpen(&attr, pDH, path, buffer, bufferSize));
}

QEL_VESK_API QelVeskStatus qelVeskDHReadSync(const QelVeskOpAttr* pAttr, QelVeskDH dh,
                                             QelVeskDirEntry* pEntry) {
    API_TRACE("qelVeskDHReadSync");
    if (!IsInitialized()) return QEL_VESK_ERROR_UNIMPLEMENTED;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskDHRead(&attr, dh, pEntry));
}

QEL_VESK_API QelVeskStatus qelVeskDHCloseSync(const QelVeskOpAttr* pAttr, QelVeskDH dh) {
    API_TRACE("qelVeskDHCloseSync");
    if (!IsInitialized()) return QEL_VESK_ERROR_UNIMPLEMENTED;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskDHClose(&attr, dh));
}

QEL_VESK_API QelVeskStatus qelVeskCachePrefetchFileSync(const QelVeskOpAttr* pAttr,
                                                        const char* path) {
    API_TRACE("qelVeskCachePrefetchFileSync");
    if (!IsInitialized()) return QEL_VESK_ERROR_UNIMPLEMENTED;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskCachePrefetchFile(&attr, path));
}

QEL_VESK_API QelVeskStatus qelVeskCachePrefetchFileRangeSync(const QelVeskOpAttr* pAttr,
                                                             const char* path, int64_t offset,
                                                             int64_t length) {
    API_TRACE("qelVeskCachePrefetchFileRangeSync");
    if (!IsInitialized()) return QEL_VESK_OK;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskCachePrefetchFileRange(&attr, path, offset, length));
}

QEL_VESK_API QelVeskStatus qelVeskCachePrefetchFHSync(const QelVeskOpAttr* pAttr, QelVeskFH fh) {
    API_TRACE("qelVeskCachePrefetchFHSync");
    // A pass-through handle gets OK without any op being issued, so callers can prefetch without
    // asking which sort of handle they hold.
    if (PassThrough(fh)) return QEL_VESK_OK;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskCachePrefetchFH(&attr, fh));
}

QEL_VESK_API QelVeskStatus qelVeskCachePrefetchFHRangeSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                                           int64_t offset, int64_t length) {
    API_TRACE("qelVeskCachePrefetchFHRangeSync");
    // Same answer as for the whole file; offset and length are not looked at for a pass-through
    // handle.
    if (PassThrough(fh)) return QEL_VESK_OK;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return WaitStatus(qelVeskCachePrefetchFHRange(&attr, fh, offset, length));
}

QEL_VESK_API bool qelVeskIsValidHandle(uint32_t handle) {
    API_TRACE("qelVeskIsValidHandle");
    // The signed view rejects 0 and every value with the top bit set in one test.
    if (static_cast<int32_t>(handle) <= 0) return false;
    // Bits 14 and 15 tell the kind: 1 is an op, 2 a file handle, 3 a directory handle, and 0 names
    // nothing. For 0x7FFF8005 the shift and mask give 2.
    const uint32_t kind = (handle >> 14) & 3;
    if (kind == 0) return false;
    // Accepted by pattern alone, as fileno handles live in g_fileno and a lookup in the handle
    // tables would not find them.
    if ((handle & 0x7FFF0000u) == 0x7FFF0000u && (kind == 2 || kind == 3)) return true;
    // The order has to match the kind numbers. The null entry fills index 0, which has already
    // been ruled out above.
    HandleTable* tables[] = {nullptr, &g_opTable, &g_fhTable, &g_dhTable};
    return HandleOps::Lookup(*tables[kind], handle) != nullptr;
}

// For a fileno handle the kernel moves the position. For a library handle the position is a field
// in the record, so a seek makes no kernel call and only changes that number.
QEL_VESK_API int64_t qelVeskFHSeek(QelVeskFH fh, int64_t offset, int32_t whence) {
    API_TRACE("qelVeskFHSeek");
    if (PassThrough(fh)) {
        if (!IsFileno(fh)) return Result64(QEL_VESK_ERROR_BAD_FH);
        return Mapped64(KernelFileSeek(Slot(fh).load(), offset, whence));
    }
    FHRecord* record = LookupFH(fh);
    if (record == nullptr) return -1;
    auto position = AtomicField(record->offset);
    const int64_t current = position.load(std::memory_order_relaxed);
    // Starting from the current position means that a whence other than 0, 1 or 2 leaves it
    // unchanged and returns it.
    int64_t next = current;
    if (whence == 0) next = offset;
    // The sum is formed in unsigned arithmetic, since signed overflow would be undefined. From
    // position 100, an offset of -30 gives 70.
    if (whence == 1)
        next = static_cast<int64_t>(static_cast<uint64_t>(current) + static_cast<uint64_t>(offset));
    // Counts from the size kept in the record: with size 1000, an offset of -10 gives 990.
    if (whence == 2) {
        next = static_cast<int64_t>(static_cast<uint64_t>(AtomicField(record->size).load()) +
                                    static_cast<uint64_t>(offset));
    }
    position.exchange(next);
    return next;
}

QEL_VESK_API int64_t qelVeskFHTell(QelVeskFH fh) {
    API_TRACE("qelVeskFHTell");
    // A seek by 0 from the current position (whence 1) reports where the descriptor stands without
    // moving it.
    if (IsFileno(fh)) return Mapped64(KernelFileSeek(Slot(fh).load(), 0, 1));
    FHRecord* record = LookupFH(fh);
    return record != nullptr ? AtomicField(record->offset).load(std::memory_order_relaxed) : -1;
}

// The descriptor is only shown, not handed over: the handle keeps it, and a later close of the
// handle ends it. The result -1 means an unknown handle, an empty slot or a record with no
// descriptor stored.
QEL_VESK_API int32_t qelVeskFHToFileno(QelVeskFH fh) {
    API_TRACE("qelVeskFHToFileno");
    if (IsFileno(fh)) return Slot(fh).load();
    FHRecord* record = LookupFH(fh);
    return record != nullptr ? AtomicField(record->nativeFH).load() : -1;
}

// Wraps a descriptor the caller already has. If it lands in slot 0 the handle is 0x7FFF8000; when
// the table is full the result is 0 and the descriptor is left as it was.
QEL_VESK_API QelVeskFH qelVeskFilenoToFH(int32_t fd) {
    API_TRACE("qelVeskFilenoToFH");
    // Storing -1 would look like a successful claim while the slot still counted as free, so a
    // later claim could take it too.
    if (fd == -1) return 0;
    const int32_t slot = Claim(fd);
    return slot < 0 ? 0 : kFilenoTag | static_cast<uint32_t>(slot);
}

// Undoes qelVeskFilenoToFH: the slot is emptied but the descriptor is not closed, so it stays open
// in the caller's hands. qelVeskFHCloseSync is the call that also closes it. Other handles are
// ignored, and the result is 0 in every case.
QEL_VESK_API int32_t qelVeskFilenoRelease(QelVeskFH fh) {
    if (IsFileno(fh)) Slot(fh).exchange(-1);
    return 0;
}

}  // extern "C"
