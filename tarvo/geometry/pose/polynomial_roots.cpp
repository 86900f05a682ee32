/*
 * Solves cubics, quadratics and quartics in closed form after dividing by the leading coefficient,
 * which the caller must therefore pass as nonzero. solveQuartic first shifts x to remove the cubic
 * term. It then solves a quadratic in the square when the linear term is gone too, or else takes
 * one root of a resolvent from solveCubic and splits the quartic into two quadratics. The
 * functions share no state, and roots is meaningful only after a true return.
 */
#include "tarvo/geometry/pose/polynomial_roots.h"

#include <cmath>

namespace tarvo {
namespace {

constexpr float kThird = 0.33333334f;
constexpr float kTwentySeventh = 0.037037037f;
const Complexf kOmega1(-0.5f, 0.8660254f);
const Complexf kOmega2(-0.5f, -0.8660254f);

// The cube root of the rule shared by u and v: the real root of a non-negative real value,
// otherwise the principal complex root.
Complexf cubeRoot(Complexf s, bool isReal) {
    // Negative reals go on to the principal root, which is complex: s = −8 gives 1 + 1.732i, not
    // −2. Zero has to be caught here, since its logarithm is not finite.
    if (isReal && s.real() >= 0.0f) return Complexf(std::pow(s.real(), kThird), 0.0f);
    return std::exp(std::log(s) / 3.0f);
}

}  // namespace

bool solveCubic(std::span<const float, 4> c, std::span<Complexf, 3> roots) {
    if (c[0] == 0.0f) return false;
    const float a = c[2] / c[3];
    const float b = c[1] / c[3];
    const float cc = c[0] / c[3];
    const float p = (3.0f * b - a * a) * kThird;
    const float q = (2.0f * a * a * a - 9.0f * a * b + 27.0f * cc) * kTwentySeventh;
    // With x = y − a/3 the cubic is y³ + p·y + q, and D = 1 + 4p³/(27q²) is its discriminant with
    // q²/4 taken out. For q = 0 the division is skipped, and S becomes 0 whatever D is.
    const float g = q != 0.0f ? p / q : p;
    const float D = g * g * p * 4.0f * kTwentySeventh + 1.0f;
    const bool isReal = D > 0.0f;
    const Complexf S = isReal ? Complexf(-q / 2.0f + (q / 2.0f) * std::sqrt(D), 0.0f)
                              : Complexf(-q / 2.0f, (q / 2.0f) * std::sqrt(-D));
    const Complexf shift(a / 3.0f, 0.0f);
    if (S == Complexf(0.0f, 0.0f)) {
        // u = 0 leaves x³ + p·x + q = 0 with p·q = 0: either x³ = -q, whose roots are the
        // cube roots of -q, or (q = 0) the roots 0 and ±sqrt(-p).
        const Complexf v = cubeRoot(Complexf(-q, 0.0f), true);
        roots[0] = v - shift;
        // For example x³ − 6x² + 11x − 6 has p = −1, q = 0 and shift −2, which gives 2, 3 and 1.
        if (q == 0.0f) {
            const Complexf r = std::sqrt(Complexf(-p, 0.0f));
            roots[1] = r - shift;
            roots[2] = -r - shift;
        } else {
            roots[1] = kOmega1 * v - shift;
            roots[2] = kOmega2 * v - shift;
        }
        return true;
    }
    const Complexf u = cubeRoot(S, isReal);
    const Complexf omegas[3] = {Complexf(1.0f, 0.0f), kOmega1, kOmega2};
    for (int k = 0; k < 3; ++k) {
        // The second term is −p/(3u) turned by 1/ω, which equals conj(ω), so the product of the
        // two terms stays −p/3 as Cardano's formula requires.
        roots[k] = omegas[k] * u - p * std::conj(omegas[k]) / (3.0f * u) - shift;
    }
    return true;
}

bool solveQuadratic(std::span<const float, 3> c, std::span<Complexf, 2> roots) {
    if (c[0] == 0.0f) return false;
    const float p = c[1] / c[2];
    const float D = p * p - 4.0f * c[0] / c[2];
    const Complexf s = D > 0.0f ? Complexf(std::sqrt(D), 0.0f) : Complexf(0.0f, std::sqrt(-D));
    roots[0] = (s - p) / 2.0f;
    roots[1] = (-p - s) / 2.0f;
    return true;
}

bool solveQuartic(std::span<const float, 5> c, std::span<Complexf, 4> roots) {
    for (float value : c) {
        if (!std::isfinite(value)) return false;
    }
    const float inverse = 1.0f / c[4];
    const float A3 = inverse * c[3];
    const float A2 = inverse * c[2];
    const float A1 = inverse * c[1];
    const float A0 = inverse * c[0];
    const float A3sq = A3 * A3;
    const float alpha = A2 - 3.0f * A3sq / 8.0f;
    const float beta = A1 + A3sq * A3 / 8.0f - A3 * A2 / 2.0f;
    const float gamma = A0 + A2 * A3sq / 16.0f - 3.0f * A3sq * A3sq / 256.0f - A1 * A3 / 4.0f;
    const Complexf base(-A3 / 4.0f, 0.0f);
    if (beta == 0.0f) {
        const Complexf s = std::sqrt(Complexf(alpha * alpha - 4.0f * gamma, 0.0f));
        // For example x⁴ − 5x² + 4 has s = 3, so r1 = 2 and r2 = 1.
        const Complexf r1 = std::sqrt((-alpha + s) / 2.0f);
        const Complexf r2 = std::sqrt((-alpha - s) / 2.0f);
        roots[0] = base + r1;
        roots[1] = base + r2;
        roots[2] = base - r1;
        roots[3] = base - r2;
        return true;
    }
    const float resolvent[4] = {
        alpha * alpha * alpha / 2.0f - alpha * gamma / 2.0f - beta * beta / 8.0f,
        2.0f * alpha * alpha - gamma, 2.5f * alpha, 1.0f};
    Complexf cubicRoots[3];
    if (!solveCubic(resolvent, cubicRoots)) return false;
    const Complexf y = cubicRoots[0];
    const Complexf W = std::sqrt(alpha + 2.0f * y);
    if (W == Complexf(0.0f, 0.0f)) return false;
    const Complexf Q = 2.0f * beta / W;
    // The sign of Q is tied to that of W: r1 belongs to the roots with +W and r2 to those with −W.
    // Swapping them gives values that are not roots.
    const Complexf r1 = std::sqrt(-(3.0f * alpha + 2.0f * y + Q));
    const Complexf r2 = std::sqrt(-(3.0f * alpha + 2.0f * y - Q));
    roots[0] = base + (W + r1) / 2.0f;
    roots[1] = base + (W - r1) / 2.0f;
    roots[2] = base - (W + r2) / 2.0f;
    roots[3] = base - (W - r2) / 2.0f;
    return true;
}

}  // namespace tarvo
