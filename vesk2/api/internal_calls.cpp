#include "vesk2/api/internal_calls.h"

#include "vesk2/api/api_trace.h"
#include "vesk2/api/submit.h"
#include "vesk2/core/chunk.h"
#include "vesk2/core/op.h"

namespace vesk2 {
namespace {

// The attribute change carries only the leading part of the stat record.
inline constexpr int64_t kChangeStatBytes = 80;

void SetControlBuffers(OpRecord& op, const void* pInput, int64_t inputLength, void* pOutput,
                       int64_t outputLength) {
    op.bufferCount = 2;
    op.buffers[0] = {const_cast<void*>(pInput), inputLength};
    op.buffers[1] = {pOutput, outputLength};
}

}  // namespace

QelVeskOp qelVeskChangeStat(const QelVeskOpAttr* pAttr, const char* path, QelVeskStat* pStat,
                            uint32_t changeMask) {
    API_TRACE("qelVeskChangeStat");
    OpRecord* op = Op::Allocate(pAttr, OP_CH_STAT);
    if (op == nullptr) return 0;
    op->param = changeMask;
    op->bufferCount = 1;
    op->buffers[0] = {pStat, kChangeStatBytes};
    return Submit::SubmitPath(*op, path, 1);
}

QelVeskOp qelVeskDevctl(const QelVeskOpAttr* pAttr, const char* path, uint32_t command,
                        const void* pInput, int64_t inputLength, void* pOutput,
                        int64_t outputLength) {
    API_TRACE("qelVeskDevctl");
    OpRecord* op = Op::Allocate(pAttr, OP_DEVCTL);
    if (op == nullptr) return 0;
    op->param = command;
    SetControlBuffers(*op, pInput, inputLength, pOutput, outputLength);
    return Submit::SubmitPath(*op, path, 1);
}

QelVeskOp qelVeskFHIoctl(const QelVeskOpAttr* pAttr, QelVeskFH fh, uint32_t command,
                         const void* pInput, int64_t inputLength, void* pOutput,
                         int64_t outputLength) {
    API_TRACE("qelVeskFHIoctl");
    OpRecord* op = Op::Allocate(pAttr, OP_IOCTL);
    if (op == nullptr) return 0;
    op->target = fh;
    op->param = command;
    SetControlBuffers(*op, pInput, inputLength, pOutput, outputLength);
    return Submit::Accept(*op);
}

QelVeskOp qelVeskSync(const QelVeskOpAttr* pAttr, const char* path, uint32_t flags) {
    API_TRACE("qelVeskSync");
    OpRecord* op = Op::Allocate(pAttr, OP_SYNC);
    if (op == nullptr) return 0;
    op->param = flags;
    return Submit::SubmitPath(*op, path, 1);
}

}  // namespace vesk2
