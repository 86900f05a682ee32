// The homography that maps n source points onto n destination points with the least sum of
// absolute reprojection residuals: robust against a share of wrong pairs without sampling.
// Both sets are normalised (centred, mean distance sqrt 2); the homography is updated
// multiplicatively by the second-order exponential I + G + G²/2 of a trace-free generator
// G = [[p4, p2, p0], [p3, −p4 − p5, p1], [p6, p7, p5]], and each of 4 steps solves the
// linearised L1 problem in p with solveL1Regression.
#pragma once

#include <cstdint>

#include "tarvo/base/owned.h"
#include "tarvo/core/mat3.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/vector.h"
#include "tarvo/geometry/l1/l1_regression.h"

namespace tarvo {

// Scratch of one refinement for a number of points, kept by the tracking work area.
struct HomographyWorkspace {
    uint32_t count = 0;                             // points it was created for
    Matrix<float> srcNormalized;                    // n x 2
    Matrix<float> dstNormalized;                    // n x 2
    Matrix<float> jacobian;                         // 2n x 8
    Vector<float> residuals;                        // 2n
    Vector<float> step;                             // 8, the solution of each L1 problem
    Owned<InteriorPointWorkspace> solverWorkspace;  // for a 2n x 8 system
};

// Two blocks: the workspace with its matrices and vectors, and the solver's. Throws
// std::bad_alloc.
Owned<HomographyWorkspace> createHomographyWorkspace(uint32_t n);
void resizeHomographyWorkspace(HomographyWorkspace& workspace, uint32_t n);
bool homographyWorkspaceFits(const HomographyWorkspace& workspace, uint32_t n);

// Refines from initialH (9 floats) when given, otherwise from the identity and from a half
// turn, the better of which after the first step goes on. H (9 floats, H[8] = 1) is written
// only when the last L1 solve succeeded. workspace may be null (then one is made for the call).
bool estimateHomographyL1(const float* src, const float* dst, int32_t n, float* H,
                          const float* initialH, HomographyWorkspace* workspace);

// out = s·(p − mean) with s = sqrt 2 / (mean distance to the mean); T maps a point to its
// normalised form and Tinv back. out is n x 2.
void normalizePoints(const float* points, int32_t n, Matrix<float>& out, Mat3& T, Mat3& Tinv);

// J (2n x 8, cleared first): the derivatives of the projected points (rows of `points` mapped by
// H) with respect to the eight generator weights at p = 0.
void computeHomographyJacobian(const Matrix<float>& points, const Mat3& H, Matrix<float>& J);

// G_k·V for a homogeneous point V and k in 0..7 (other k write nothing).
void applyHomographyGenerator(int32_t k, const float* V, float* out);
// The generator G of the eight weights p (all other entries 0).
void homographyUpdateMatrix(const Vector<float>& p, Mat3& G);
// ((a − c·X/W)/W, (b − c·Y/W)/W) for (a, b, c) = G_k·V.
void projectedPointDerivative(int32_t k, const float* V, float* out);

}  // namespace tarvo
