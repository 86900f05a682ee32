// Kernel status values as the rest of the library sees them: 0 or a non-negative result on
// success, 0x80020000 + an errno number on failure. The numbering is the console kernel's
// (the BSD family's), not the host's; 64-bit results carry the code sign-extended.
#pragma once

#include <cstdint>

namespace vesk2 {

inline constexpr uint32_t kKernelErrorBase = 0x80020000u;

// Console errno numbers the library names.
inline constexpr int32_t kErrnoPerm = 1;
inline constexpr int32_t kErrnoNoEntry = 2;
inline constexpr int32_t kErrnoInterrupted = 4;
inline constexpr int32_t kErrnoIo = 5;
inline constexpr int32_t kErrnoBadDescriptor = 9;
inline constexpr int32_t kErrnoDeadlock = 11;
inline constexpr int32_t kErrnoNoMemory = 12;
inline constexpr int32_t kErrnoAccess = 13;
inline constexpr int32_t kErrnoFault = 14;
inline constexpr int32_t kErrnoBusy = 16;
inline constexpr int32_t kErrnoExists = 17;
inline constexpr int32_t kErrnoNoDevice = 19;
inline constexpr int32_t kErrnoNotDirectory = 20;
inline constexpr int32_t kErrnoIsDirectory = 21;
inline constexpr int32_t kErrnoInvalid = 22;
inline constexpr int32_t kErrnoTooManyFiles = 24;
inline constexpr int32_t kErrnoFileTooBig = 27;
inline constexpr int32_t kErrnoNoSpace = 28;
inline constexpr int32_t kErrnoReadOnlyFs = 30;
inline constexpr int32_t kErrnoRange = 34;
inline constexpr int32_t kErrnoAgain = 35;
inline constexpr int32_t kErrnoNotSupported = 45;
inline constexpr int32_t kErrnoTimedOut = 60;
inline constexpr int32_t kErrnoLoop = 62;
inline constexpr int32_t kErrnoNameTooLong = 63;
inline constexpr int32_t kErrnoNotEmpty = 66;
inline constexpr int32_t kErrnoQuota = 69;
inline constexpr int32_t kErrnoNoSys = 78;
inline constexpr int32_t kErrnoBadMessage = 89;

// The kernel error code of a console errno number, as the negative i32 the calls return.
constexpr int32_t KernelError(int32_t consoleErrno) {
    return static_cast<int32_t>(kKernelErrorBase + static_cast<uint32_t>(consoleErrno));
}

// The console errno number of a host errno value. Numbers 1 to 34 agree except 11 and 35;
// the others above 34 that the library knows are renumbered, and every other one becomes the
// I/O error so that it can never land on a row the error map translates.
int32_t ConsoleErrnoFromHost(int hostErrno);

// KernelError(ConsoleErrnoFromHost(hostErrno)).
int32_t KernelErrorFromHost(int hostErrno);

// The calling thread's errno in the console numbering (0 when none is set).
int32_t KernelThreadErrno();

}  // namespace vesk2
