#include "tarvo/base/random.h"

#include <atomic>

namespace tarvo {
namespace {

// A 64-bit counter advanced by the golden-ratio step and mixed on the way out (SplitMix64, Steele,
// Lea and Flood, "Fast splittable pseudorandom number generators", 2014). One atomic addition a
// draw: concurrent draws never see the same step.
constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;

std::atomic<uint64_t> gRandomState{1};

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

void randomSeed(uint32_t seed) {
    gRandomState.store(seed, std::memory_order_relaxed);
}

uint32_t randomDraw() {
    const uint64_t step = gRandomState.fetch_add(kGamma, std::memory_order_relaxed) + kGamma;
    return static_cast<uint32_t>(mix(step) >> 34);
}

}  // namespace tarvo
