/*
 * Turns small pixel blocks into bit masks of neighbour comparisons and scores masks by how many
 * bits agree. Both block entry points copy flipped pixels into a zeroed local block and pass it to
 * comparisonMasks, which relies on that flip and on readable bytes past the last pixel it
 * compares. hammingSimilarity stands apart and works on ready-made bit strings.
 */
#include "tarvo/imgproc/matching/comparison_masks.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace tarvo {
namespace {

inline uint8_t flip(uint8_t v) {
    return static_cast<uint8_t>(v ^ 0x80u);
}

// Expects flipped bytes: 200 and 100 become 72 and -28 as signed values, so their order holds.
inline bool greater(uint8_t a, uint8_t b) {
    return static_cast<int8_t>(a) > static_cast<int8_t>(b);
}

// Reach of comparisonMasks beyond p for offsets up to 16: p[47 + 16 + 1].
constexpr int kMaskReach = 65;

}  // namespace

// Output rows lie rows bytes apart, not stride, which is why comparisonMaskSimilarity passes n as
// the offset to the pixel below.
void biasPatchRows(const uint8_t* src, int stride, int rows, uint8_t* dst) {
    const int bytes = std::min(rows, 16);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(r) * stride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(r) * rows;
        for (int x = 0; x < bytes; ++x) out[x] = flip(in[x]);
    }
}

void comparisonMasks(const uint8_t* p, int s, uint8_t out[20]) {
    for (int g = 0; g < 3; ++g) {
        uint16_t right = 0;
        uint16_t downRight = 0;
        uint16_t down = 0;
        for (int j = 0; j < 16; ++j) {
            const int i = 16 * g + j;
            right |= static_cast<uint16_t>(greater(p[i], p[i + 1]) << j);
            downRight |= static_cast<uint16_t>(greater(p[i], p[i + s + 1]) << j);
            down |= static_cast<uint16_t>(greater(p[i], p[i + s]) << j);
        }
        const uint16_t words[3] = {right, downRight, down};
        for (int k = 0; k < 3; ++k) {
            out[6 * g + 2 * k] = static_cast<uint8_t>(words[k] & 0xFF);
            out[6 * g + 2 * k + 1] = static_cast<uint8_t>(words[k] >> 8);
        }
    }
    out[18] = 0;
    out[19] = 0;
}

void comparisonMasksBlock(const uint8_t* src, int s, uint8_t out[32]) {
    // The padding stays zero without being flipped, so it compares like a source value of 128.
    uint8_t block[kMaskReach] = {};
    for (int i = 0; i < 64; ++i) block[i] = flip(src[i]);
    std::memset(out, 0, 32);
    if (s < 0 || s > 16) return;
    comparisonMasks(block, s, out);
}

float comparisonMaskSimilarity(const uint8_t* src, const void* /*ignored*/, int stride, int n,
                               const uint8_t reference[32]) {
    if (n < 7 || n > 16) return 0.0f;
    uint8_t block[16 * 16 + kMaskReach] = {};
    biasPatchRows(src, stride, n, block);
    uint8_t masks[32] = {};
    comparisonMasks(block, n, masks);
    int differing = 0;
    for (int i = 0; i < 32; ++i)
        differing += std::popcount(static_cast<uint8_t>(masks[i] ^ reference[i]));
    // The factor is 1 / 256. Only 144 bits carry comparisons; the other 112 are zero in masks, so
    // a reference with zeros there scores at least 112 / 256 = 0.4375.
    return static_cast<float>(256 - differing) * 0.00390625f;
}

float hammingSimilarity(const uint8_t* a, const uint8_t* b, int nBits) {
    if (nBits < 1) return 1.0f;
    int differing = 0;
    for (int k = 0; k < nBits / 8; ++k)
        differing += std::popcount(static_cast<uint8_t>(a[k] ^ b[k]));
    return (1.0f / static_cast<float>(nBits)) * static_cast<float>(nBits - differing);
}

}  // namespace tarvo
