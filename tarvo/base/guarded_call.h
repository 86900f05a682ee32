// guardedCall: the boundary that every exported function's body runs inside. Nothing throws
// across the C interface; an allocation that fails anywhere below, in the library's own owners
// or in a standard container, unwinds through the owners (which give back what they hold) and
// comes out here as TARVO_ERROR_OUT_OF_MEMORY.
//
//   TARVO_API int32_t tarvoTrackerStart(uint32_t maxTargets) {
//       return guardedCall([&] { return ...; });
//   }
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

#include <qel/tarvo.h>

namespace tarvo {

template <typename Body>
int32_t guardedCall(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        // A standard container asked for more than it can ever hold.
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
}

}  // namespace tarvo
