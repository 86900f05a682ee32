// Comparing square pixel windows with templates: normalised cross-correlation and sums of
// absolute differences, with and without an early stop, and the correlation of byte vectors.
//
// A window is a pointer to its top-left pixel and a row stride in bytes; a template is n x n
// packed bytes. Integer sums are exact; the float steps after them are single precision with
// every operation rounded on its own. Nothing here allocates or keeps state; every kernel reads
// exactly the window's n x n pixels and the template's n * n bytes.
#pragma once

#include <cstdint>

namespace tarvo {

// Pearson correlation of two byte vectors in [-1, 1], summed in float in index order; 0 when
// either vector is constant or n <= 0.
float correlateBytes(const uint8_t* a, const uint8_t* b, int n);

// Sum of |window - template| over the n x n window. For n > 16 with earlyExit set, the first
// row-major partial sum above limit is returned; windows of n <= 16 are always summed whole.
int32_t sumAbsDiff(const uint8_t* window, const uint8_t* templ, int stride, int n, int32_t limit,
                   bool earlyExit);

// The same with the two centre pixels (n >> 1, n >> 1) made equal: each term is
// |window - template + c| with c = template centre - window centre. For n <= 16 with earlyExit
// set, the sum of the first n >> 1 rows is tested once against limit; for n > 16 every pixel
// is. n = 1 gives 0.
int32_t sumAbsDiffCentred(const uint8_t* window, const uint8_t* templ, int stride, int n,
                          int32_t limit, bool earlyExit);

// Signed square of the normalised cross-correlation, cov |cov| / (varA varB), in [-1, 1]:
// 1 for windows equal up to gain and offset, negative for inverted contrast, 0 when either side
// is flat (decided exactly, in integers) or the variance product is below FLT_EPSILON.
float correlatePatch(const uint8_t* window, const uint8_t* templ, int stride, int n);

// Sum and sum of squares of the n x n packed template; 0 and 0 for n <= 0.
void patchSums(const uint8_t* templ, int n, uint64_t* sum, uint64_t* sumSq);

// correlatePatch with the template's sums given (from patchSums); bit-identical to it then.
float correlatePatchWithSums(const uint8_t* window, const uint8_t* templ, int stride, int n,
                             uint64_t templSum, uint64_t templSumSq);

// An 8 x 8 template prepared once for correlateBlock8: its pixels, sums and variance term, and
// its rows as 16-bit pairs, each pair (t[r][2p], t[r][2p + 1]) repeated in every 32-bit lane.
struct Template8 {
    alignas(16) int16_t pairs[8][4][8];
    uint8_t pixels[64];
    uint64_t sum = 0;
    uint64_t sumSq = 0;
    float varB = 0.0f;
    bool flat = false;
};

// Prepares templ (64 packed bytes) with its own sums from patchSums.
void prepareTemplate8(const uint8_t* templ, uint64_t templSum, uint64_t templSumSq, Template8& t);

// correlatePatchWithSums of an 8 x 8 template over a grid of `rows` x `count` windows:
// scores[y * scoreStride + i] is the score of the window whose top-left pixel is
// window + y * stride + i, bit-identical to correlatePatchWithSums there. Reads rows + 7 pixel
// rows and at most `readable` bytes of each, which must be at least count + 7; with 15 or more a
// run shorter than eight is scored eight windows wide.
void correlateBlock8(const Template8& t, const uint8_t* window, int stride, int rows, int count,
                     int readable, float* scores, int scoreStride);

}  // namespace tarvo
