/*
 * Packs comparisons of cyclically neighbouring floats into bytes, earlier ones higher: a byte
 * given eight bits holds its first in bit 7.
 */
#include "tarvo/imgproc/warp/bit_string.h"

namespace tarvo {
namespace {

void pushBit(uint8_t& byte, bool bit) {
    byte = static_cast<uint8_t>((byte << 1) | (bit ? 1 : 0));
}

}  // namespace

bool bitStringFromFloats(const float* v, int n, uint8_t* bits) {
    if (n < 1) return true;
    for (int i = 0; i < n - 1; ++i) pushBit(bits[i / 8], v[i] > v[i + 1]);
    pushBit(bits[(n - 1) / 8], v[n - 1] > v[0]);
    return true;
}

}  // namespace tarvo
