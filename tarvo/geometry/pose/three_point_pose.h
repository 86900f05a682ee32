// Robust planar pose from minimal samples: a perspective-three-point solver that picks among
// its solutions with a fourth point, and the RANSAC over such samples that the detectors use.
//
// Pose convention (detection pose): R's columns are the camera axes in target coordinates and
// C is the camera centre in target coordinates; a target point X is seen at the pixel
// (p1·d / p3·d, p2·d / p3·d) with d = X − C and p1, p2, p3 the rows of P = K·Rᵀ. p3·d is the
// depth. Object points are rows (X, Y, Z), image points rows (x, y) in pixels; both matrices
// are contiguous. Every random draw goes through the library's random source.
#pragma once

#include <cstdint>

#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"

namespace tarvo {

// The pose that reprojects the most correspondences within `threshold` pixels, from
// `iterations` four-point samples. Samples come from neighbourhood boxes of half-size
// minDistance·2^level (level < levels) when `neighbourhood` is set, else uniformly; with
// `progressive` they come from a prefix of the correspondences that starts at 15 and grows by
// one per sample. A box found at level l scores with the threshold times 2^l. Only the first
// scoredCount correspondences score a hypothesis (all n unless 4 < scoredCount < n).
// When mask (n bytes) is given, the best pose is rescored over all n correspondences, the mask
// gets 1 for an inlier and 0 otherwise, and inliers is that recount.
// False only for n < 4; then C = 0, R = I and inliers is not written. A run that finds nothing
// returns true with inliers 0, C = 0 and R = I.
bool ransacPose(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints, const Mat3& K,
                int32_t iterations, float threshold, int32_t levels, float minDistance, float* C,
                Mat3& R, int32_t& inliers, uint8_t* mask, bool progressive, bool neighbourhood,
                int32_t scoredCount);

// The pose of the first three of four correspondences (12 floats of object points, 8 of pixels)
// that best reprojects the fourth (Kneip, Scaramuzza and Siegwart, "A Novel Parametrization of
// the Perspective-Three-Point Problem", CVPR 2011). 1.0 with C and R written, or FLT_MAX when the
// first three points are within 5 degrees of a line, a bearing configuration is degenerate, the
// quartic has no usable root or no solution sees the fourth point in front of the camera.
float solveP3P(const float* objectPoints4, const float* imagePoints4, const Mat3& K, float* C,
               Mat3& R);

// solveP3P on the first four rows, then q of the target-to-camera rotation Rᵀ.
float solveP3PToQuaternion(const Matrix<float>& objectPoints, const Matrix<float>& imagePoints,
                           const Mat3& K, float* C, Quaternion& q);

// k distinct indices of [lo, hi) into out, each set drawn whole at most 1000 times.
// False when the span is below k or no draw of 1000 was distinct (out holds the last one).
bool sampleDistinctIndices(int32_t lo, int32_t hi, int32_t k, int32_t* out);

// k indices of [0, range) whose image points lie in one box: the table of indices is shuffled,
// and each seed in turn collects the points strictly within half-size d·2^level of it. Returns
// the factor 2^level of the box that held k points, or −1 (also for k < 2 or levels <= 0).
int32_t sampleNeighbourhood(const Matrix<float>& imagePoints, int32_t range, int32_t levels,
                            float d, int32_t k, int32_t* out);

// The same contract by rejection: distinct draws until one point's box holds all the others.
int32_t sampleNeighbourhoodByRejection(const Matrix<float>& imagePoints, int32_t range,
                                       int32_t levels, float d, int32_t k, int32_t* out);

// Scores a pose (detection convention) over n packed correspondences (2n pixel floats, 3n
// object floats): count = inliers with squared error below threshold2, errorSum (or null) = the
// sum of their squared errors, mask (or null) = 1 for an inlier, 0 otherwise.
void countPoseInliers(int32_t n, const float* imagePoints, const float* objectPoints, const Mat3& K,
                      const float* C, const Mat3& R, float threshold2, int32_t& count,
                      float* errorSum, uint8_t* mask);

}  // namespace tarvo
