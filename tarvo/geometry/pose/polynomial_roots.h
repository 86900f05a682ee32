// Closed-form roots of polynomials of degree 2 to 4 in single precision, for the three-point
// pose solver. Coefficients run from the constant term up; roots are complex even when the
// polynomial has real ones, and their real parts are what the pose solver tries.
#pragma once

#include <complex>
#include <span>

namespace tarvo {

using Complexf = std::complex<float>;

// c0 + c1·x + c2·x² + c3·x³ + c4·x⁴ with c4 not 0, by Ferrari's method through the resolvent
// cubic. False for a coefficient that is not finite, a failed resolvent or a zero W.
bool solveQuartic(std::span<const float, 5> c, std::span<Complexf, 4> roots);

// c0 + c1·x + c2·x² + c3·x³ by Cardano's formula. False when c0 is 0 (0 is a root, but the
// pose solver treats that as no usable solution). The first root is the one every caller uses.
bool solveCubic(std::span<const float, 4> c, std::span<Complexf, 3> roots);

// c0 + c1·x + c2·x². False when c0 is 0.
bool solveQuadratic(std::span<const float, 3> c, std::span<Complexf, 2> roots);

}  // namespace tarvo
