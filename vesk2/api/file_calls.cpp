// The asynchronous file, directory and path calls. Each allocates an op, checks its arguments
// (a failed check completes the op at once with its status), fills the op and submits it.
#include <cstring>

#include "vesk2/api/api_trace.h"
#include "vesk2/api/submit.h"
#include "vesk2/core/chunk.h"
#include "vesk2/core/op.h"
#include "vesk2/platform/text.h"

namespace vesk2 {
namespace {

// Any one of these bits in openFlags makes an open fail with BAD_FLAGS, before a handle is
// allocated.
inline constexpr uint16_t kRefusedOpenFlags = 0xE0E0;

// A kind not listed here counts as a read. A new write kind has to be added, or SubmitFHIO would
// test it against the handle's read flag instead of its write flag.
bool IsWriteKind(uint16_t kind) {
    return kind == OP_FH_PWRITEV || kind == OP_FH_WRITEV || kind == OP_PATH_WRITE;
}

// Samples the handle's position when the call is issued, not when the I/O runs. The -1 for an
// unknown handle never surfaces as a bad offset, because SubmitFHIO checks the handle before the
// offset.
int64_t GetFHOffset(uint32_t fh) {
    FHRecord* record = LookupFH(fh);
    return record != nullptr ? AtomicField(record->offset).load(std::memory_order_relaxed) : -1;
}

// Common path of the eight handle reads and writes. The order of the checks decides which status a
// caller sees when several arguments are wrong: handle, count, list pointer, offset, access mode,
// lengths, then the buffer pointers. It returns 0 only when no op could be allocated; a failed
// check still gives the caller an op to wait on.
uint32_t SubmitFHIO(const QelVeskOpAttr* attr, uint32_t fh, const QelVeskBuffer* iov,
                    int32_t iovcnt, int64_t offset, uint16_t kind) {
    OpRecord* op = Op::Allocate(attr, kind);
    if (op == nullptr) return 0;
    FHRecord* record = LookupFH(fh);
    if (record == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_FH);
    // The range has to be settled before the count is narrowed to 8 bits and used as the copy size
    // below; the op takes at most 8 entries.
    if (iovcnt < 1 || iovcnt > 8) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_IOVCNT);
    if (iov == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    if (offset < 0) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_OFFSET);
    op->target = fh;
    op->bufferCount = static_cast<uint8_t>(iovcnt);
    // The list is copied into the op, so the callers may pass a descriptor on their own stack. The
    // memory the entries point to is not copied and has to outlast the I/O.
    std::memcpy(op->buffers, iov, sizeof(QelVeskBuffer) * static_cast<uint32_t>(iovcnt));
    op->offset = offset;
    // Marked before the remaining checks, so a zero-length request that succeeds at once carries
    // the flag as well.
    if (kind == OP_FH_READV || kind == OP_FH_WRITEV || kind == OP_FH_PWRITEV) {
        Op::AddInternalFlags(*op, kOpUpdatesPosition);
    }
    // The access mode comes from the parameters stored when the open was issued, so a wrong
    // direction is refused even if the open itself has not run yet.
    const uint16_t flags = record->openParams.openFlags;
    if (IsWriteKind(kind) && (flags & QEL_VESK_O_WRITE) == 0) {
        return Submit::Fail(*op, QEL_VESK_ERROR_READ_ONLY);
    }
    if (!IsWriteKind(kind) && (flags & QEL_VESK_O_READ) == 0) {
        return Submit::Fail(*op, QEL_VESK_ERROR_WRITE_ONLY);
    }
    // Lengths are checked before they are summed: a negative entry would move the later
    // pieces in front of the offset, and the sum must not wrap.
    int64_t total = 0;
    for (int32_t i = 0; i < iovcnt; ++i) {
        const int64_t length = op->buffers[i].length;
        // The comparison is against the room left, not against a sum that could already have
        // wrapped. With total at INT64_MAX - 10, a length of 10 passes and 11 is refused.
        if (length < 0 || length > INT64_MAX - total)
            return Submit::Fail(*op, QEL_VESK_ERROR_BAD_SIZE);
        total += length;
    }
    // Comes before the pointer check, so a request for nothing succeeds even with null buffers,
    // and no I/O is queued for it.
    if (total == 0) return Submit::Succeed(*op);
    for (int32_t i = 0; i < iovcnt; ++i) {
        // Applies to empty entries too once the total is above 0: the list {null, 0}, {p, 100} is
        // refused.
        if (op->buffers[i].pPtr == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    }
    // The end of the transfer must fit in 64 bits. For a total of 4096 the highest offset accepted
    // is INT64_MAX - 4096.
    if (offset > INT64_MAX - total) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_OFFSET);
    return Submit::Accept(*op);
}

// Lets a caller that rejects its arguments early still hand back an op carrying the status, so
// that errors reach the user in the same way as from SubmitFHIO.
uint32_t FailedOp(const QelVeskOpAttr* attr, uint16_t kind, QelVeskStatus err) {
    OpRecord* op = Op::Allocate(attr, kind);
    if (op == nullptr) return 0;
    return Submit::Fail(*op, err);
}

uint32_t SubmitFHOp(const QelVeskOpAttr* attr, uint32_t fh, uint16_t kind) {
    OpRecord* op = Op::Allocate(attr, kind);
    if (op == nullptr) return 0;
    // Recorded before the lookup, so the op names the handle it was given even when that handle
    // turns out to be unknown.
    op->target = fh;
    if (LookupFH(fh) == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_FH);
    return Submit::Accept(*op);
}

// Two parameters are easy to mix up here: mode is passed on to Submit::SubmitPath, while value is
// what the op itself carries in param. The permission mode of a directory create therefore arrives
// as value.
uint32_t SubmitPathWithMode(const QelVeskOpAttr* attr, const char* path, uint16_t kind,
                            uint32_t mode, uint64_t value) {
    OpRecord* op = Op::Allocate(attr, kind);
    if (op == nullptr) return 0;
    op->param = value;
    return Submit::SubmitPath(*op, path, mode);
}

// For queries that deliver their answer into the caller's variable. The op keeps the pointer, so
// the variable has to live until the op has finished; length is the size of that variable, 1 for a
// bool and 8 for a file size.
uint32_t SubmitPathWithResult(const QelVeskOpAttr* attr, const char* path, void* result,
                              int64_t length, uint16_t kind) {
    OpRecord* op = Op::Allocate(attr, kind);
    if (op == nullptr) return 0;
    if (result == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    op->bufferCount = 1;
    op->buffers[0] = {result, length};
    return Submit::SubmitPath(*op, path, 0);
}

// Whole-file read or write in a single op. It takes a handle of its own for the duration and never
// shows it to the caller. Unlike SubmitFHIO, it does not complete a zero-length request early, so
// the buffer must be non-null even then.
uint32_t SubmitPathTransfer(const QelVeskOpAttr* attr, const char* path, const void* buffer,
                            int64_t length, int64_t offset, uint16_t kind) {
    OpRecord* op = Op::Allocate(attr, kind);
    if (op == nullptr) return 0;
    // Must precede the offset check, whose INT64_MAX - length would overflow for a negative
    // length.
    if (length < 0) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_SIZE);
    if (offset < 0 || offset > INT64_MAX - length)
        return Submit::Fail(*op, QEL_VESK_ERROR_BAD_OFFSET);
    if (buffer == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    // Allocated after the argument checks, so none of those failures has a handle to release.
    const uint32_t fh = Submit::AllocateFileHandle();
    if (fh == 0) return Submit::Fail(*op, QEL_VESK_ERROR_CANT_ALLOCATE_FH);
    auto* record = LookupFH(fh);
    // A write creates a missing file but does not ask for truncation, so writing 100 bytes to a
    // longer file is not a request to shorten it.
    record->openParams.openFlags = kind == OP_PATH_READ
                                       ? uint16_t{QEL_VESK_O_READ}
                                       : uint16_t{QEL_VESK_O_WRITE | QEL_VESK_O_CREAT};
    op->bufferCount = 1;
    // The op has one buffer type for both directions, hence the cast. The kind tells which way the
    // data goes.
    op->buffers[0] = {const_cast<void*>(buffer), length};
    op->offset = offset;
    op->target = fh;
    // Both flags are needed because nobody else knows the handle: one covers the normal end of the
    // op, the other a failure on the way.
    Op::AddInternalFlags(*op, kOpFreesTarget | kOpFreesTargetOnFailure);
    return Submit::SubmitPath(*op, path, kind == OP_PATH_READ ? 0 : 1);
}

}  // namespace
}  // namespace vesk2

using namespace vesk2;

extern "C" {

QEL_VESK_API QelVeskOp qelVeskDHOpen(const QelVeskOpAttr* pAttr, QelVeskDH* pDH, const char* path,
                                     void* buffer, int64_t bufferSize) {
    API_TRACE("qelVeskDHOpen");
    OpRecord* op = Op::Allocate(pAttr, OP_DH_OPEN);
    if (op == nullptr) return 0;
    // The caller's handle is set to 0 right after this check, so a failure before a new handle is
    // assigned leaves 0 there and not an old number.
    if (pDH == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    *pDH = 0;
    // A null buffer is allowed as long as the size is 0.
    if (bufferSize != 0 && buffer == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    const uint32_t dh = HandleOps::AllocateHandle(g_dhTable);
    if (dh == 0) return Submit::Fail(*op, QEL_VESK_ERROR_CANT_ALLOCATE_DH);
    auto* record = LookupDH(dh);
    // The record is filled in completely before submission, because the open may run on another
    // thread as soon as it is queued.
    record->nativeDH = 0;
    record->dhBuffer = buffer;
    record->dhBufferSize = bufferSize;
    *pDH = dh;
    // The handle number has already been given to the caller, who may issue reads on it before the
    // open has run. If the open fails, the flag below returns the handle.
    op->target = dh;
    Op::AddInternalFlags(*op, kOpFreesTargetOnFailure);
    return Submit::SubmitPath(*op, path, 0);
}

QEL_VESK_API QelVeskOp qelVeskDHRead(const QelVeskOpAttr* pAttr, QelVeskDH dh,
                                     QelVeskDirEntry* pEntry) {
    API_TRACE("qelVeskDHRead");
    OpRecord* op = Op::Allocate(pAttr, OP_DH_READ);
    if (op == nullptr) return 0;
    if (LookupDH(dh) == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_DH);
    if (pEntry == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    op->target = dh;
    op->bufferCount = 1;
    // The entry is filled in when the read runs, so the caller must keep it in place until then.
    // Concurrent reads on one handle need an entry each.
    op->buffers[0] = {pEntry, static_cast<int64_t>(sizeof(QelVeskDirEntry))};
    return Submit::Accept(*op);
}

QEL_VESK_API QelVeskOp qelVeskDHClose(const QelVeskOpAttr* pAttr, QelVeskDH dh) {
    API_TRACE("qelVeskDHClose");
    OpRecord* op = Op::Allocate(pAttr, OP_DH_CLOSE);
    if (op == nullptr) return 0;
    op->target = dh;
    if (LookupDH(dh) == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_DH);
    return Submit::Accept(*op);
}

QEL_VESK_API QelVeskOp qelVeskDirectoryCreateWithMode(const QelVeskOpAttr* pAttr, const char* path,
                                                      int32_t mode) {
    API_TRACE("qelVeskDirectoryCreateWithMode");
    // The cast to 32 bits keeps a negative mode from being sign-extended into the 64-bit param: -1
    // is stored as 0xFFFFFFFF, the same value the delete calls pass.
    return SubmitPathWithMode(pAttr, path, OP_DIRECTORY_CREATE, 1, static_cast<uint32_t>(mode));
}

QEL_VESK_API QelVeskOp qelVeskDirectoryCreate(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskDirectoryCreate");
    // A mode of -1 stands for no mode given.
    return qelVeskDirectoryCreateWithMode(pAttr, path, -1);
}

QEL_VESK_API QelVeskOp qelVeskDirectoryDelete(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskDirectoryDelete");
    return SubmitPathWithMode(pAttr, path, OP_DIRECTORY_DELETE, 1, 0xFFFFFFFFu);
}

QEL_VESK_API QelVeskOp qelVeskDirectoryExists(const QelVeskOpAttr* pAttr, const char* path,
                                              bool* pExists) {
    API_TRACE("qelVeskDirectoryExists");
    return SubmitPathWithResult(pAttr, path, pExists, 1, OP_DIRECTORY_EXISTS);
}

QEL_VESK_API QelVeskOp qelVeskFHOpenWithMode(const QelVeskOpAttr* pAttr, QelVeskFH* pFH,
                                             const char* path, const QelVeskOpenParams* pOpenParams,
                                             int32_t mode) {
    API_TRACE("qelVeskFHOpenWithMode");
    OpRecord* op = Op::Allocate(pAttr, OP_FH_OPEN);
    if (op == nullptr) return 0;
    if (pFH == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    *pFH = 0;
    QelVeskOpenParams params{};
    if (pOpenParams != nullptr) params = *pOpenParams;
    // Checked while there is still no handle to give back, and on the local copy, which is all
    // zero when the caller passed no parameters.
    if ((params.openFlags & kRefusedOpenFlags) != 0)
        return Submit::Fail(*op, QEL_VESK_ERROR_BAD_FLAGS);
    const uint32_t fh = Submit::AllocateFileHandle();
    if (fh == 0) return Submit::Fail(*op, QEL_VESK_ERROR_CANT_ALLOCATE_FH);
    // An open without an access mode becomes a read. QEL_VESK_O_CREAT alone is thus stored as
    // create plus read, and SubmitFHIO would later refuse writes on the handle.
    if ((params.openFlags & (QEL_VESK_O_READ | QEL_VESK_O_WRITE)) == 0)
        params.openFlags |= QEL_VESK_O_READ;
    // The low 16 bits of the op's flags replace whatever the caller put in this field, for example
    // 0x12345 becomes 0x2345. Without attributes the caller's own value stays.
    if (pAttr != nullptr) params.opflagsLow = static_cast<uint16_t>(pAttr->opflags & 0xFFFF);
    // Stored before the op is submitted and before the handle number is handed out, since
    // SubmitFHIO reads these flags as soon as the caller issues I/O on the handle.
    LookupFH(fh)->openParams = params;
    *pFH = fh;
    op->target = fh;
    op->param = static_cast<uint32_t>(mode);
    Op::AddInternalFlags(*op, kOpFreesTargetOnFailure);
    // The last argument depends on whether the open may create the file, in line with the other
    // calls here that pass 1 for creating, deleting and truncating.
    return Submit::SubmitPath(*op, path, (params.openFlags & QEL_VESK_O_CREAT) != 0 ? 1 : 0);
}

QEL_VESK_API QelVeskOp qelVeskFHOpen(const QelVeskOpAttr* pAttr, QelVeskFH* pFH, const char* path,
                                     const QelVeskOpenParams* pOpenParams) {
    API_TRACE("qelVeskFHOpen");
    return qelVeskFHOpenWithMode(pAttr, pFH, path, pOpenParams, -1);
}

QEL_VESK_API QelVeskOp qelVeskFHStat(const QelVeskOpAttr* pAttr, QelVeskFH fh, QelVeskStat* pStat) {
    API_TRACE("qelVeskFHStat");
    OpRecord* op = Op::Allocate(pAttr, OP_FH_STAT);
    if (op == nullptr) return 0;
    op->target = fh;
    op->bufferCount = 1;
    op->buffers[0] = {pStat, static_cast<int64_t>(sizeof(QelVeskStat))};
    // The pointer is tested before the handle, so a call with both wrong reports BAD_PTR.
    if (pStat == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    if (LookupFH(fh) == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_FH);
    return Submit::Accept(*op);
}

QEL_VESK_API QelVeskOp qelVeskFHTruncate(const QelVeskOpAttr* pAttr, QelVeskFH fh, int64_t length) {
    API_TRACE("qelVeskFHTruncate");
    OpRecord* op = Op::Allocate(pAttr, OP_FH_TRUNCATE);
    if (op == nullptr) return 0;
    op->target = fh;
    op->param = static_cast<uint64_t>(length);
    if (LookupFH(fh) == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_FH);
    return Submit::Accept(*op);
}

QEL_VESK_API QelVeskOp qelVeskFHSync(const QelVeskOpAttr* pAttr, QelVeskFH fh) {
    API_TRACE("qelVeskFHSync");
    return SubmitFHOp(pAttr, fh, OP_FH_SYNC);
}

QEL_VESK_API QelVeskOp qelVeskFHRead(const QelVeskOpAttr* pAttr, QelVeskFH fh, void* pBuf,
                                     int64_t length) {
    API_TRACE("qelVeskFHRead");
    // Rejecting the length here puts it ahead of the handle check: a length of -1 on an unknown
    // handle gives BAD_SIZE, whereas the vector form, which goes straight to SubmitFHIO, gives
    // BAD_FH.
    if (length < 0) return FailedOp(pAttr, OP_FH_READV, QEL_VESK_ERROR_BAD_SIZE);
    const QelVeskBuffer buffer{pBuf, length};
    // The position is read once and passed as a fixed offset, so from here on this is handled as a
    // positioned read whose kind makes it move the position.
    return SubmitFHIO(pAttr, fh, &buffer, 1, GetFHOffset(fh), OP_FH_READV);
}

QEL_VESK_API QelVeskOp qelVeskFHWrite(const QelVeskOpAttr* pAttr, QelVeskFH fh, const void* pBuf,
                                      int64_t length) {
    API_TRACE("qelVeskFHWrite");
    if (length < 0) return FailedOp(pAttr, OP_FH_WRITEV, QEL_VESK_ERROR_BAD_SIZE);
    const QelVeskBuffer buffer{const_cast<void*>(pBuf), length};
    return SubmitFHIO(pAttr, fh, &buffer, 1, GetFHOffset(fh), OP_FH_WRITEV);
}

QEL_VESK_API QelVeskOp qelVeskFHReadv(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                      const QelVeskBuffer* iov, int32_t iovcnt) {
    API_TRACE("qelVeskFHReadv");
    return SubmitFHIO(pAttr, fh, iov, iovcnt, GetFHOffset(fh), OP_FH_READV);
}

QEL_VESK_API QelVeskOp qelVeskFHWritev(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                       const QelVeskBuffer* iov, int32_t iovcnt) {
    API_TRACE("qelVeskFHWritev");
    return SubmitFHIO(pAttr, fh, iov, iovcnt, GetFHOffset(fh), OP_FH_WRITEV);
}

QEL_VESK_API QelVeskOp qelVeskFHPread(const QelVeskOpAttr* pAttr, QelVeskFH fh, void* pBuf,
                                      int64_t length, int64_t offset) {
    API_TRACE("qelVeskFHPread");
    if (length < 0) return FailedOp(pAttr, OP_FH_PREADV, QEL_VESK_ERROR_BAD_SIZE);
    const QelVeskBuffer buffer{pBuf, length};
    return SubmitFHIO(pAttr, fh, &buffer, 1, offset, OP_FH_PREADV);
}

QEL_VESK_API QelVeskOp qelVeskFHPwrite(const QelVeskOpAttr* pAttr, QelVeskFH fh, const void* pBuf,
                                       int64_t length, int64_t offset) {
    API_TRACE("qelVeskFHPwrite");
    if (length < 0) return FailedOp(pAttr, OP_FH_PWRITEV, QEL_VESK_ERROR_BAD_SIZE);
    const QelVeskBuffer buffer{const_cast<void*>(pBuf), length};
    // Takes the caller's offset and never consults the handle's position.
    return SubmitFHIO(pAttr, fh, &buffer, 1, offset, OP_FH_PWRITEV);
}

QEL_VESK_API QelVeskOp qelVeskFHPreadv(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                       const QelVeskBuffer* iov, int32_t iovcnt, int64_t offset) {
    API_TRACE("qelVeskFHPreadv");
    return SubmitFHIO(pAttr, fh, iov, iovcnt, offset, OP_FH_PREADV);
}

QEL_VESK_API QelVeskOp qelVeskFHPwritev(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                        const QelVeskBuffer* iov, int32_t iovcnt, int64_t offset) {
    API_TRACE("qelVeskFHPwritev");
    return SubmitFHIO(pAttr, fh, iov, iovcnt, offset, OP_FH_PWRITEV);
}

QEL_VESK_API QelVeskOp qelVeskFHClose(const QelVeskOpAttr* pAttr, QelVeskFH fh) {
    API_TRACE("qelVeskFHClose");
    return SubmitFHOp(pAttr, fh, OP_FH_CLOSE);
}

QEL_VESK_API QelVeskOp qelVeskFileExists(const QelVeskOpAttr* pAttr, const char* path,
                                         bool* pExists) {
    API_TRACE("qelVeskFileExists");
    return SubmitPathWithResult(pAttr, path, pExists, 1, OP_FILE_EXISTS);
}

QEL_VESK_API QelVeskOp qelVeskFileGetSize(const QelVeskOpAttr* pAttr, const char* path,
                                          int64_t* pSize) {
    API_TRACE("qelVeskFileGetSize");
    return SubmitPathWithResult(pAttr, path, pSize, 8, OP_FILE_GET_SIZE);
}

QEL_VESK_API QelVeskOp qelVeskFileDelete(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskFileDelete");
    // A delete has no mode, so it passes the value that a mode of -1 would give.
    return SubmitPathWithMode(pAttr, path, OP_FILE_DELETE, 1, 0xFFFFFFFFu);
}

QEL_VESK_API QelVeskOp qelVeskExists(const QelVeskOpAttr* pAttr, const char* path, bool* pExists) {
    API_TRACE("qelVeskExists");
    return SubmitPathWithResult(pAttr, path, pExists, 1, OP_EXISTS);
}

QEL_VESK_API QelVeskOp qelVeskStat(const QelVeskOpAttr* pAttr, const char* path,
                                   QelVeskStat* pStat) {
    API_TRACE("qelVeskStat");
    OpRecord* op = Op::Allocate(pAttr, OP_STAT);
    if (op == nullptr) return 0;
    op->bufferCount = 1;
    op->buffers[0] = {pStat, static_cast<int64_t>(sizeof(QelVeskStat))};
    if (pStat == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    return Submit::SubmitPath(*op, path, 0);
}

QEL_VESK_API QelVeskOp qelVeskDelete(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskDelete");
    return SubmitPathWithMode(pAttr, path, OP_DELETE, 1, 0xFFFFFFFFu);
}

// Both records are the caller's, and they may be the same one. The output starts as a copy of the
// input, and the op then works on the output in place.
QEL_VESK_API QelVeskOp qelVeskResolve(const QelVeskOpAttr* pAttr, const QelVeskResolveRecord* pIn,
                                      QelVeskResolveRecord* pOut) {
    API_TRACE("qelVeskResolve");
    OpRecord* op = Op::Allocate(pAttr, OP_RESOLVE);
    if (op == nullptr) return 0;
    if (pIn == nullptr || pOut == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PTR);
    // SubmitPath receives this local array, which is gone once the call returns, so it has to take
    // what it needs from the path before it returns.
    char path[sizeof(pIn->path)];
    StrLCpy(path, pIn->path, sizeof(path));
    // With a single record for input and output there is nothing to copy, and copying a string
    // onto itself is avoided.
    if (pOut != pIn) {
        pOut->userWord0 = pIn->userWord0;
        pOut->userWord1 = pIn->userWord1;
        StrLCpy(pOut->path, pIn->path, PathMax() != 0 ? PathMax() : sizeof(pOut->path));
    }
    // The two user words travel in offset and param, which have no other use in this kind of op.
    // The stage that serves the op has to read them from there.
    op->offset = static_cast<int64_t>(pIn->userWord0);
    op->param = pIn->userWord1;
    op->bufferCount = 1;
    op->buffers[0] = {pOut, static_cast<int64_t>(sizeof(QelVeskResolveRecord))};
    return Submit::SubmitPath(*op, path, 0);
}

QEL_VESK_API QelVeskOp qelVeskRename(const QelVeskOpAttr* pAttr, const char* oldPath,
                                     const char* newPath) {
    API_TRACE("qelVeskRename");
    OpRecord* op = Op::Allocate(pAttr, OP_RENAME);
    if (op == nullptr) return 0;
    if (oldPath == nullptr || newPath == nullptr) return Submit::Fail(*op, QEL_VESK_ERROR_BAD_PATH);
    // Equal names succeed at once without looking at the file, so renaming a missing file to its
    // own name is no error.
    if (StrCmp(oldPath, newPath) == 0) return Submit::Succeed(*op);
    op->bufferCount = 1;
    // Only the old name goes through SubmitPath. The new one is kept as an address, and no copy of
    // it is made here.
    op->param = reinterpret_cast<uintptr_t>(newPath);
    return Submit::SubmitPath(*op, oldPath, 0);
}

QEL_VESK_API QelVeskOp qelVeskFileRead(const QelVeskOpAttr* pAttr, const char* path, void* pBuf,
                                       int64_t length, int64_t offset) {
    API_TRACE("qelVeskFileRead");
    return SubmitPathTransfer(pAttr, path, pBuf, length, offset, OP_PATH_READ);
}

QEL_VESK_API QelVeskOp qelVeskFileWrite(const QelVeskOpAttr* pAttr, const char* path,
                                        const void* pBuf, int64_t length, int64_t offset) {
    API_TRACE("qelVeskFileWrite");
    return SubmitPathTransfer(pAttr, path, pBuf, length, offset, OP_PATH_WRITE);
}

QEL_VESK_API QelVeskOp qelVeskFileTruncate(const QelVeskOpAttr* pAttr, const char* path,
                                           int64_t length) {
    API_TRACE("qelVeskFileTruncate");
    // The length keeps its full 64 bits in param, unlike the 32-bit modes that other callers of
    // this helper pass.
    return SubmitPathWithMode(pAttr, path, OP_TRUNCATE, 1, static_cast<uint64_t>(length));
}

QEL_VESK_API const char* qelVeskDHGetPath(QelVeskDH dh) {
    API_TRACE("qelVeskDHGetPath");
    DHRecord* record = LookupDH(dh);
    return record != nullptr ? HashedPathOps::Text(record->path) : nullptr;
}

QEL_VESK_API const char* qelVeskFHGetPath(QelVeskFH fh) {
    API_TRACE("qelVeskFHGetPath");
    FHRecord* record = LookupFH(fh);
    return record != nullptr ? HashedPathOps::Text(record->path) : nullptr;
}

// Returns the size held in the handle's record and issues no op. The relaxed load gives a whole
// value while an I/O thread may be changing it, but says nothing about the order of other writes.
// Once a close has freed the handle the answer is -1.
QEL_VESK_API int64_t qelVeskFHGetSize(QelVeskFH fh) {
    API_TRACE("qelVeskFHGetSize");
    FHRecord* record = LookupFH(fh);
    return record != nullptr ? AtomicField(record->size).load(std::memory_order_relaxed) : -1;
}

QEL_VESK_API const QelVeskOpenParams* qelVeskFHGetOpenParams(QelVeskFH fh) {
    API_TRACE("qelVeskFHGetOpenParams");
    FHRecord* record = LookupFH(fh);
    // Points into the handle's own record and is not a copy, so it must not be used after the
    // handle has been closed.
    return record != nullptr ? &record->openParams : nullptr;
}

QEL_VESK_API QelVeskOp qelVeskCachePrefetchFile(const QelVeskOpAttr* pAttr, const char* path) {
    API_TRACE("qelVeskCachePrefetchFile");
    OpRecord* op = Op::Allocate(pAttr, OP_PREFETCH_FILE);
    if (op == nullptr) return 0;
    const uint32_t fh = Submit::AllocateFileHandle();
    if (fh == 0) return Submit::Fail(*op, QEL_VESK_ERROR_CANT_ALLOCATE_FH);
    LookupFH(fh)->openParams.openFlags = QEL_VESK_O_READ;
    op->target = fh;
    Op::AddInternalFlags(*op, kOpFreesTarget);
    return Submit::SubmitPath(*op, path, 0);
}

QEL_VESK_API QelVeskOp qelVeskCachePrefetchFileRange(const QelVeskOpAttr* pAttr, const char* path,
                                                     int64_t offset, int64_t length) {
    API_TRACE("qelVeskCachePrefetchFileRange");
    OpRecord* op = Op::Allocate(pAttr, OP_PREFETCH_FILE_RANGE);
    if (op == nullptr) return 0;
    // The range travels in offset and param. No buffer is described, because a prefetch hands no
    // data to the caller.
    op->offset = offset;
    op->param = static_cast<uint64_t>(length);
    const uint32_t fh = Submit::AllocateFileHandle();
    if (fh == 0) return Submit::Fail(*op, QEL_VESK_ERROR_CANT_ALLOCATE_FH);
    LookupFH(fh)->openParams.openFlags = QEL_VESK_O_READ;
    op->target = fh;
    Op::AddInternalFlags(*op, kOpFreesTarget);
    return Submit::SubmitPath(*op, path, 0);
}

QEL_VESK_API QelVeskOp qelVeskCachePrefetchFH(const QelVeskOpAttr* pAttr, QelVeskFH fh) {
    API_TRACE("qelVeskCachePrefetchFH");
    return SubmitFHOp(pAttr, fh, OP_PREFETCH_FH);
}

QEL_VESK_API QelVeskOp qelVeskCachePrefetchFHRange(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                                   int64_t offset, int64_t length) {
    API_TRACE("qelVeskCachePrefetchFHRange");
    OpRecord* op = Op::Allocate(pAttr, OP_PREFETCH_FH_RANGE);
    if (op == nullptr) return 0;
    op->target = fh;
    op->offset = offset;
    op->param = static_cast<uint64_t>(length);
    return Submit::Accept(*op);
}

}  // extern "C"
