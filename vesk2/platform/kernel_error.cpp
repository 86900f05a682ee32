/*
 * Translates host errno values into the console's numbering; the kernel error codes and the
 * thread's errno both go through the same mapping.
 */
#include "vesk2/platform/kernel_error.h"

#include <cerrno>

namespace vesk2 {

int32_t ConsoleErrnoFromHost(int hostErrno) {
    switch (hostErrno) {
        // EAGAIN and EDEADLK must be caught before the range test below: on Linux they are 11 and
        // 35, the reverse of the console's numbers.
        case EAGAIN: return kErrnoAgain;
        case EDEADLK: return kErrnoDeadlock;
        case ENAMETOOLONG: return kErrnoNameTooLong;
        case ENOSYS: return kErrnoNoSys;
        case ENOTEMPTY: return kErrnoNotEmpty;
        case EBADMSG: return kErrnoBadMessage;
        case EOPNOTSUPP: return kErrnoNotSupported;
        case ETIMEDOUT: return kErrnoTimedOut;
        case ELOOP: return kErrnoLoop;
        case EDQUOT: return kErrnoQuota;
        default: break;
    }
    if (hostErrno >= 1 && hostErrno <= 34) return hostErrno;
    // 0 also lands here, so KernelThreadErrno tests for it first.
    return kErrnoIo;
}

int32_t KernelErrorFromHost(int hostErrno) {
    return KernelError(ConsoleErrnoFromHost(hostErrno));
}

int32_t KernelThreadErrno() {
    return errno == 0 ? 0 : ConsoleErrnoFromHost(errno);
}

}  // namespace vesk2
