// The one random source of the library. Every draw (handle ids, sampling, fern training, view
// synthesis, image noise) goes through randomDraw(), whose values lie in [0, 2^30 - 1], the range
// that the index and uniform formulas below are built for. It is safe to draw from several
// threads at once; each draw takes one step of a shared state.
//
// randomSeed() restarts the sequence; the library seeds it only for fern training, and tests seed
// it to make a run repeatable. Without a seed the sequence starts as if seeded with 1.
#pragma once

#include <cstdint>

namespace tarvo {

inline constexpr uint32_t kRandomMax = (1u << 30) - 1;

void randomSeed(uint32_t seed);

// A value in [0, kRandomMax].
uint32_t randomDraw();

// u = r * 2^-30, in [0, 1]: the float form of a draw within 32 of 2^30 rounds up to exactly 1.
inline float randomUniform() {
    return static_cast<float>(randomDraw()) * 0x1p-30f;
}

// low + (high - low) * u.
inline float randomInRange(float low, float high) {
    return low + (high - low) * randomUniform();
}

// The index in [lo, hi) that the draw r gives: lo + trunc(float(hi - lo) * float(r) /
// 1073741952.0f), multiplied and divided in single precision. The divisor 2^30 + 128 is the float
// just above 2^30, so that r = 2^30 - 1, which rounds to 2^30 as a float, still stays below hi
// (for any span below 2^24). The arithmetic decides which index a draw gives, so it is part of
// the sampling order that callers rely on.
inline int32_t indexFromDraw(int32_t lo, int32_t hi, uint32_t r) {
    const float product = static_cast<float>(hi - lo) * static_cast<float>(r);
    return lo + static_cast<int32_t>(product / 1073741952.0f);
}

// An index in [lo, hi) from one draw.
inline int32_t randomIndex(int32_t lo, int32_t hi) {
    return indexFromDraw(lo, hi, randomDraw());
}

}  // namespace tarvo
