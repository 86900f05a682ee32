#include "vesk2/native/kernel_error_map.h"

#include "vesk2/platform/kernel_error.h"

namespace vesk2 {
namespace {

struct ErrorRow {
    int32_t consoleErrno;
    QelVeskStatus status;
};

// ENOTEMPTY reads as an access error and ERANGE as the end of a file; EINVAL is a bad path
// here (a positioned write turns it into a bad offset itself).
constexpr ErrorRow kKernelErrors[] = {
    {kErrnoPerm, QEL_VESK_ERROR_ACCESS},
    {kErrnoNoEntry, QEL_VESK_ERROR_BAD_PATH},
    {kErrnoBadDescriptor, QEL_VESK_ERROR_BAD_FH},
    {kErrnoAccess, QEL_VESK_ERROR_ACCESS},
    {kErrnoBusy, QEL_VESK_ERROR_BUSY},
    {kErrnoExists, QEL_VESK_ERROR_EXISTS},
    {kErrnoNoDevice, QEL_VESK_ERROR_MEDIA_GONE},
    {kErrnoNotDirectory, QEL_VESK_ERROR_NOT_A_DIRECTORY},
    {kErrnoIsDirectory, QEL_VESK_ERROR_NOT_A_FILE},
    {kErrnoInvalid, QEL_VESK_ERROR_BAD_PATH},
    {kErrnoFileTooBig, QEL_VESK_ERROR_BAD_SIZE},
    {kErrnoReadOnlyFs, QEL_VESK_ERROR_READ_ONLY},
    {kErrnoRange, QEL_VESK_ERROR_EOF},
    {kErrnoNotSupported, QEL_VESK_ERROR_BAD_PATH},
    {kErrnoTimedOut, QEL_VESK_ERROR_TIMEOUT},
    {kErrnoNameTooLong, QEL_VESK_ERROR_BAD_PATH},
    {kErrnoNotEmpty, QEL_VESK_ERROR_ACCESS},
    {kErrnoNoSys, QEL_VESK_ERROR_MEDIA_GONE},
    {kErrnoBadMessage, QEL_VESK_ERROR_BAD_PATH},
};

constexpr ErrorRow kPlainErrnos[] = {
    {kErrnoNoEntry, QEL_VESK_ERROR_BAD_PATH},
    {kErrnoNotDirectory, QEL_VESK_ERROR_NOT_A_DIRECTORY},
    {kErrnoIsDirectory, QEL_VESK_ERROR_NOT_A_FILE},
    {kErrnoNameTooLong, QEL_VESK_ERROR_BAD_PATH},
};

QelVeskStatus MapPlainErrno(int32_t value) {
    for (const ErrorRow& row : kPlainErrnos) {
        if (row.consoleErrno == value) return row.status;
    }
    return static_cast<QelVeskStatus>(-value);
}

}  // namespace

QelVeskStatus KernelErrorToVesk(int32_t result) {
    if (result == 0) return QEL_VESK_OK;
    if (result == -1) {
        const int32_t errnoValue = KernelThreadErrno();
        return errnoValue == 0 ? 0xFFFFFFFFu : MapPlainErrno(errnoValue);
    }
    if (result > 0) return MapPlainErrno(result);
    for (const ErrorRow& row : kKernelErrors) {
        if (KernelError(row.consoleErrno) == result) return row.status;
    }
    return static_cast<QelVeskStatus>(result);
}

}  // namespace vesk2
