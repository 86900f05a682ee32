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

// correlatePatchWithSums of an 8 x 8 template at `count` windows side by side along a row:
// scores[i] is the score of the window whose top-left pixel is window + i, bit-identical to
// correlatePatchWithSums there when templSum and templSumSq are the template's own (patchSums).
// Reads count + 7 bytes of each of the 8 rows.
void correlateRow8(const uint8_t* window, const uint8_t* templ, int stride, int count,
                   uint64_t templSum, uint64_t templSumSq, float* scores);

}  // namespace tarvo
