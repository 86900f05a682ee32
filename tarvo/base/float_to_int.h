// Float to integer conversion with a defined result for every input. A plain cast is undefined
// for NaN and for values outside the int32 range, and on x86-64 it yields INT32_MIN for both,
// which then indexes or sizes something. Here the value is truncated toward zero, NaN gives 0
// and values beyond the range saturate at INT32_MIN or INT32_MAX.
#pragma once

#include <cstdint>

namespace tarvo {

constexpr int32_t truncToInt(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

constexpr int32_t truncToInt(float value) {
    return truncToInt(static_cast<double>(value));
}

}  // namespace tarvo
