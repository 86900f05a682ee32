// Test images: random bytes in buffers of exactly the requested size, so that the address
// sanitizer reports a kernel that reads or writes one byte beyond its image.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace tarvo::testing {

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed, int low = 0, int high = 255) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> value(low, high);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(value(generator));
    return bytes;
}

inline std::vector<float> randomFloats(size_t n, uint32_t seed, float low, float high) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> values(n);
    for (float& v : values) v = value(generator);
    return values;
}

// Sizes around the vector steps of the kernels (4, 8 and 16 lanes) and the tap counts: every
// size up to 25, so that each kernel's interior (the size less 2, 4 or 6 border pixels) meets
// one full step, one less and one more, then sizes either side of 32 and 48.
inline const std::vector<int>& edgeSizes() {
    static const std::vector<int> sizes = [] {
        std::vector<int> s;
        for (int n = 1; n <= 25; ++n) s.push_back(n);
        for (int n : {31, 32, 33, 47, 48, 49}) s.push_back(n);
        return s;
    }();
    return sizes;
}

}  // namespace tarvo::testing
