// A bit string of the order of neighbouring values.
#pragma once

#include <cstdint>

namespace tarvo {

// For i = 0 .. n - 2 the byte bits[i / 8] is shifted left by one (within 8 bits) and bit 0 set
// when v[i] > v[i + 1]; then bits[(n - 1) / 8] likewise with v[n - 1] > v[0], wrapping around.
// The bytes are not cleared first, so a partial last byte keeps earlier contents in its upper
// bits. Nothing is done for n < 1. Always true.
bool bitStringFromFloats(const float* v, int n, uint8_t* bits);

}  // namespace tarvo
