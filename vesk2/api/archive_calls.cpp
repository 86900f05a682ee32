// The archive calls: mount, unmount and the mount-buffer size query issue ops that the
// dearchiver filter serves; the decompressor-count calls reach the codec registry.
#include "vesk2/api/api_trace.h"
#include "vesk2/api/submit.h"
#include "vesk2/core/chunk.h"
#include "vesk2/core/op.h"
#include "vesk2/core/params.h"
#include "vesk2/core/status.h"
#include "vesk2/filters/codec_registry.h"

namespace vesk2 {
namespace {

// A mount buffer at an address ending in 0x4 leaves remainder 4 and is refused. A null buffer
// gives 0 and passes, which a mount with size 0 relies on.
constexpr uint64_t kMountBufferAlignment = 8;
// Archives are read only: an open that would write, append or truncate is refused.
constexpr uint32_t kWritingOpenFlags = QEL_VESK_O_WRITE | QEL_VESK_O_APPEND | QEL_VESK_O_TRUNC;

// Steps shared by the query and the mount once their own checks have passed: the archive's
// handle, its open parameters, and submission by path.
uint32_t SubmitArchiveOp(OpRecord& op, QelVeskFH* pFH, const char* archivePath,
                         const QelVeskOpenParams* openParams) {
    // Tested before a handle is allocated, so a refused request has nothing to give back. Null
    // openParams skips the test and means a plain read.
    if (openParams != nullptr && (openParams->openFlags & kWritingOpenFlags) != 0) {
        return Submit::Fail(op, QEL_VESK_ERROR_READ_ONLY);
    }
    const uint32_t fh = Submit::AllocateFileHandle();
    // Written before the test for 0, so when no handle is available the caller's variable reads 0
    // and not a stale number. The size query passes null, because its caller is never told the
    // handle.
    if (pFH != nullptr) *pFH = fh;
    if (fh == 0) return Submit::Fail(op, QEL_VESK_ERROR_CANT_ALLOCATE_FH);
    // From here the op owns up to the handle: with the target and the flag set, a failure in
    // submission or later releases it without a separate cleanup path here.
    op.target = fh;
    Op::AddInternalFlags(op, kOpFreesTargetOnFailure);
    // Works on a local copy, so the read flag added below never shows up in the caller's struct.
    QelVeskOpenParams params{};
    if (openParams != nullptr) params = *openParams;
    // Writing was refused above, so this adds the read flag to requests that named no access at
    // all: openFlags of 0 becomes QEL_VESK_O_READ.
    if ((params.openFlags & (QEL_VESK_O_READ | QEL_VESK_O_WRITE)) == 0) {
        params.openFlags |= QEL_VESK_O_READ;
    }
    // The parameters must be in the handle's record before the op is submitted, since the open may
    // start as soon as it is queued.
    LookupFH(fh)->openParams = params;
    return Submit::SubmitPath(op, archivePath, 0);
}

}  // namespace
}  // namespace vesk2

using namespace vesk2;

extern "C" {

// The size is not returned here. It arrives in the op's actCount once the op has finished, which
// is where the synchronous twin picks it up. A return of 0 means no op could be allocated.
QEL_VESK_API QelVeskOp qelVeskArchiveGetMountBufferSize(const QelVeskOpAttr* pAttr,
                                                        const char* archivePath,
                                                        const QelVeskOpenParams* openParams) {
    API_TRACE("qelVeskArchiveGetMountBufferSize");
    OpRecord* op = Op::Allocate(pAttr, OP_ARCHIVE_QUERY);
    if (op == nullptr) return 0;
    return SubmitArchiveOp(*op, nullptr, archivePath, openParams);
}

QEL_VESK_API QelVeskOp qelVeskArchiveMount(const QelVeskOpAttr* pAttr, QelVeskFH* pFH,
                                           const char* archivePath, const char* mountPoint,
                                           void* mountBuffer, int64_t mountBufferSize,
                                           const QelVeskOpenParams* openParams) {
    API_TRACE("qelVeskArchiveMount");
    OpRecord* op = Op::Allocate(pAttr, OP_ARCHIVE_MOUNT);
    if (op == nullptr) return 0;
    // A null mountBuffer is accepted only together with size 0; null with 4096 is a bad pointer.
    if (pFH == nullptr || mountPoint == nullptr || (mountBuffer == nullptr && mountBufferSize != 0))
        return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    // The stages zero-fill and index the whole buffer.
    if (mountBufferSize < 0) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_SIZE);
    if (reinterpret_cast<uintptr_t>(mountBuffer) % kMountBufferAlignment != 0)
        return Submit::Fail(*op, QEL_VESK_ERROR_BAD_ALIGNMENT);
    // The op keeps the address and length, not a copy, so the caller's buffer has to stay in place
    // for as long as the mount uses it.
    op->bufferCount = 1;
    op->buffers[0] = {mountBuffer, mountBufferSize};
    // The mount point travels as a bare address in param. No copy of the string is made here,
    // unlike the open parameters, which are copied into the handle's record.
    op->param = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mountPoint));
    return SubmitArchiveOp(*op, pFH, archivePath, openParams);
}

QEL_VESK_API QelVeskOp qelVeskArchiveUnmount(const QelVeskOpAttr* pAttr, QelVeskFH fh) {
    API_TRACE("qelVeskArchiveUnmount");
    OpRecord* op = Op::Allocate(pAttr, OP_ARCHIVE_UNMOUNT);
    if (op == nullptr) return 0;
    // Set before the check, so that an op failed for a bad handle still names the handle it was
    // given.
    op->target = fh;
    if (LookupFH(fh) == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_FH);
    return Submit::Accept(*op);
}

QEL_VESK_API uint8_t qelVeskArchiveSetDecompressorThreadCount(uint8_t count) {
    API_TRACE("qelVeskArchiveSetDecompressorThreadCount");
    return CodecRegistry::SetThreadCount(count);
}

QEL_VESK_API uint8_t qelVeskArchiveGetDecompressorThreadCount(void) {
    API_TRACE("qelVeskArchiveGetDecompressorThreadCount");
    return CodecRegistry::GetThreadCount();
}

QEL_VESK_API int64_t qelVeskArchiveGetMountBufferSizeSync(const QelVeskOpAttr* pAttr,
                                                          const char* archivePath,
                                                          const QelVeskOpenParams* openParams) {
    API_TRACE("qelVeskArchiveGetMountBufferSizeSync");
    // Tested before any op is allocated, and converted because this call returns a size or an
    // error through the same 64-bit value.
    if (!IsInitialized()) return StatusToResult64(QEL_VESK_ERROR_UNIMPLEMENTED);
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr, false);
    const QelVeskOp op = qelVeskArchiveGetMountBufferSize(&attr, archivePath, openParams);
    // No op (a full op pool) is not found, as for every other size-returning twin.
    OpRecord* record = op != 0 ? LookupOp(op) : nullptr;
    if (record == nullptr) return StatusToResult64(QEL_VESK_ERROR_BAD_OP);
    // Uses the plain wait and deletes the op itself, because the record must still be there when
    // actCount is read below.
    const QelVeskStatus status = qelVeskOpWait(op);
    // Has to come before the delete, after which the record no longer belongs to this call.
    // Relaxed order is enough, as the wait has already seen the op finish.
    const int64_t size = AtomicField(record->actCount).load(std::memory_order_relaxed);
    qelVeskOpDelete(op);
    // An archive cut short fails with EOF: that is an error here, never a size of 0.
    return status == QEL_VESK_OK ? size : StatusToResult64(status);
}

QEL_VESK_API QelVeskStatus qelVeskArchiveMountSync(const QelVeskOpAttr* pAttr, QelVeskFH* pFH,
                                                   const char* archivePath, const char* mountPoint,
                                                   void* mountBuffer, int64_t mountBufferSize,
                                                   const QelVeskOpenParams* openParams) {
    API_TRACE("qelVeskArchiveMountSync");
    if (!IsInitialized()) return QEL_VESK_ERROR_UNIMPLEMENTED;
    // The attributes are adjusted in a local copy, so the caller's struct is left unchanged. The
    // copy stays in scope until the wait has returned.
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr, false);
    return qelVeskOpSyncWait(qelVeskArchiveMount(&attr, pFH, archivePath, mountPoint, mountBuffer,
                                                 mountBufferSize, openParams));
}

QEL_VESK_API QelVeskStatus qelVeskArchiveUnmountSync(const QelVeskOpAttr* pAttr, QelVeskFH fh) {
    API_TRACE("qelVeskArchiveUnmountSync");
    if (!IsInitialized()) return QEL_VESK_ERROR_UNIMPLEMENTED;
    const QelVeskOpAttr attr = Submit::SyncAttributes(pAttr);
    return qelVeskOpSyncWait(qelVeskArchiveUnmount(&attr, fh));
}

}  // extern "C"
