// Distances between byte and float feature vectors. The float forms fix their order of
// summation, since descriptor matching compares their results with thresholds and with each
// other: "sequential" means one accumulator in index order; the four-pass order is that of
// squaredDistanceBounded below.
#pragma once

#include <cstdint>

namespace tarvo {

// Sum of |a - b|; 0 for n < 1.
int32_t l1DistanceBytes(const uint8_t* a, const uint8_t* b, int n);
float l1DistanceFloat(const float* a, const float* b, int n);

// Sum of (a - b)^2 over bytes, exact in 32 bits.
uint32_t squaredDistanceBytes(const uint8_t* a, const uint8_t* b, uint32_t n);

// Sum of (a - b)^2, sequential; 0 for n < 1.
float squaredDistanceSequential(const float* a, const float* b, int n);

// Sum of (a - b)^2 in the four-pass order, without any bound.
float squaredDistance(const float* a, const float* b, int n);

// Sum of (a - b)^2 that may stop early. With q = n / 16, four passes of 4q elements each gather
// four lane sums (lane j takes elements 4k + j of the pass), then total += lane0, lane1, lane2,
// lane3 in that order; after each pass the routine returns total once it reaches the bound
// n * *threshold (no bound when *threshold is FLT_MAX). The last n mod 16 elements are then
// added one by one with no further test. A result at or above the bound only says the distance
// is not below it. The callers divide by n for a mean.
float squaredDistanceBounded(const float* a, const float* b, int n, const float* threshold);

// Sequential, stopping as soon as the sum reaches n * *threshold (no FLT_MAX case).
float squaredDistanceBoundedScalar(const float* a, const float* b, int n, const float* threshold);

// Mean of (a - b)^2 over four lanes (lane j takes elements 4k + j), lanes added in order, the
// last n mod 4 elements added one by one, divided by n; n = 32 multiplies by 1/32 instead,
// which gives the same value. 0 for n < 1.
float meanSquaredDistance(const float* a, const float* b, int n);
float meanSquaredDistance32(const float* a, const float* b);

}  // namespace tarvo
