// Least absolute deviations: x minimising Σ_i |(A·x − b)_i| for an m x n matrix A (m >= n), as
// the linear program min Σ u subject to −u <= A·x − b <= u, by a fixed small number of
// affine-scaling interior-point steps. Each step takes the Newton direction of the objective
// under the Hessian of the logarithmic barrier of the 2m slacks, reduced to an n x n symmetric
// system, and moves 0.999 of the way to the nearest slack boundary. There is no barrier
// parameter and no backtracking: the step rule alone keeps the slacks positive.
#pragma once

#include <cstdint>
#include <span>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/vector.h"

namespace tarvo {

// Scratch of the solver for an m x n system; a caller that keeps one solves without
// allocating. The reduced system's Aᵀ·W and Aᵀ·G are formed from the rows of A itself, so no
// transposed copy is kept.
struct InteriorPointWorkspace {
    uint32_t m = 0;                   // rows it was created for
    uint32_t n = 0;                   // columns it was created for
    Vector<float> x;                  // n, the current solution
    Vector<float> u;                  // m, bounds on the absolute residuals
    Vector<float> s1;                 // m, slack u + (A·x − b)
    Vector<float> s2;                 // m, slack u − (A·x − b)
    Vector<float> d;                  // m, per-row weight
    Matrix<float> G;                  // m x 1, per-row coupling
    Matrix<float> W;                  // m x n, rows of A scaled by the per-row curvature
    Matrix<float> N;                  // n x n, Aᵀ·W
    Matrix<float> rhs;                // n x 1, Aᵀ·G
    Matrix<float> X;                  // 1 x n, solution of the reduced system
    Matrix<float> factor;             // n x n, factorisation scratch
    std::span<int64_t> pivots;        // n entries, grown with n
    AllocArray<int64_t> grownPivots;  // the pivots once they outgrow the workspace's own
    Vector<float> dx;                 // n
    Vector<float> Adx;                // m, A·dx
    Vector<float> du;                 // m
    Vector<float> ds1;                // m
    Vector<float> ds2;                // m
};

// A workspace for an m x n system, in one block. Throws std::bad_alloc.
Owned<InteriorPointWorkspace> createInteriorPointWorkspace(uint32_t m, uint32_t n);

// Brings every member to the shapes of an m x n system (the pivots grow when n does); the
// stored m and n are those of creation.
void resizeInteriorPointWorkspace(InteriorPointWorkspace& ws, uint32_t m, uint32_t n);

// True when the workspace was created for at least m rows and n columns.
bool interiorPointWorkspaceFits(const InteriorPointWorkspace& ws, uint32_t m, uint32_t n);

// At most `iterations` steps from x0 (null: from 0). x is resized to n and receives the
// solution whenever the result is true. False, x untouched, only when the reduced system
// cannot be solved in one of the first 4 steps; a later failure ends the steps with the
// current x. Slacks below FLT_EPSILON also end the steps, as a success. ws may be null (then
// one is made for the call).
bool solveL1Regression(const Matrix<float>& A, const Vector<float>& b, const Vector<float>* x0,
                       Vector<float>& x, uint32_t iterations, InteriorPointWorkspace* ws);

}  // namespace tarvo
