// Two robust homography estimators beside HomographyEstimator: a RANSAC over four-point DLT
// samples, optionally drawn from a growing prefix of the pairs ranked by a quality key, and a
// least-median-of-squares estimator over exact four-point solutions scored by the symmetric
// transfer error (Rousseeuw, "Least Median of Squares Regression", JASA 1984). Pairs map src[i]
// to dst[i]; points are interleaved (x, y) floats; homographies are 9 floats row-major.
#pragma once

#include <cstdint>

namespace tarvo {

// The exact homography through four pairs (H[8] = 1), by an LU inverse of the 8 x 8 system. n
// other than 4 leaves H untouched. A degenerate sample gives whatever the replaced zero pivots
// give; callers judge samples only by their scores.
void homographyFromFourPoints(const float* src, const float* dst, int32_t n, float* H);

// Four distinct indices of [lo, hi) into out; nothing is written when the span is below 4.
void sampleFourDistinct(int32_t lo, int32_t hi, int32_t* out);

// The homography with the most pairs whose squared error is below `threshold`, over n samples.
// With `progressive` the samples come from the first 4, 5, ... pairs ordered by keys (largest
// first). Mirroring candidates are refused. True with H, projected (2n floats, every src point
// mapped) and inlierRatio written; false for n < 4 or when no sample had an inlier.
bool ransacHomography(const float* src, const float* dst, const float* keys, float threshold,
                      int32_t n, float* H, float* projected, float* inlierRatio, bool progressive);

// The homography of 100 four-point samples with the least median symmetric transfer error; the
// pairs within 2.5 robust standard deviations of it are copied to inlierSrc and inlierDst (room
// for n pairs each) in input order. Returns the inlier fraction. 0, with nothing written, for
// n < 4; 0 with inlierCount 0 when no sample could be scored.
float lmedsHomography(const float* src, const float* dst, int32_t n, float* H, float* inlierSrc,
                      float* inlierDst, uint32_t* inlierCount);

}  // namespace tarvo
