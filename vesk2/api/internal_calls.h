// Op-issuing calls that the library holds but does not export: a change of file attributes,
// device control, file-handle control and a global sync. Nothing in the library calls them;
// the host layer's counterparts do nothing, so each op completes with QEL_VESK_OK once it runs.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

namespace vesk2 {

QelVeskOp qelVeskChangeStat(const QelVeskOpAttr* pAttr, const char* path, QelVeskStat* pStat,
                            uint32_t changeMask);
QelVeskOp qelVeskDevctl(const QelVeskOpAttr* pAttr, const char* path, uint32_t command,
                        const void* pInput, int64_t inputLength, void* pOutput,
                        int64_t outputLength);
QelVeskOp qelVeskFHIoctl(const QelVeskOpAttr* pAttr, QelVeskFH fh, uint32_t command,
                         const void* pInput, int64_t inputLength, void* pOutput,
                         int64_t outputLength);
QelVeskOp qelVeskSync(const QelVeskOpAttr* pAttr, const char* path, uint32_t flags);

}  // namespace vesk2
