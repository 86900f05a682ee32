// The kernel clock that stamps frames given without a time stamp. A tracker ignores a frame
// whose stamp equals the previous one, so every read is non-zero and later than the read
// before it, also across threads.
#pragma once

#include <cstdint>

namespace tarvo {

// Monotonic nanoseconds, strictly increasing from one call to the next.
uint64_t monotonicNanoseconds();

}  // namespace tarvo
