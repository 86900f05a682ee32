// The map from kernel results to library status codes. Every kernel result that the library
// reports goes through KernelErrorToVesk.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

namespace vesk2 {

// 0 gives 0. -1 means "see errno": errno 0 gives 0xFFFFFFFF, any other errno is mapped as a
// plain errno value. Kernel error codes of the library's table map to their statuses; others
// pass unchanged (disk full stays 0x8002001C). Plain positive errno values map only
// 2, 20, 21 and 63 and are otherwise negated, so call this for negative results only.
// Library codes pass unchanged.
QelVeskStatus KernelErrorToVesk(int32_t result);

// The status of a kernel result of any width: 0 when it is not negative, else the mapped
// error of its low 32 bits (64-bit results carry errors sign-extended).
inline QelVeskStatus KernelResultStatus(int64_t result) {
    return result >= 0 ? QEL_VESK_OK : KernelErrorToVesk(static_cast<int32_t>(result));
}

}  // namespace vesk2
