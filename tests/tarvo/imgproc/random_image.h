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

// Sizes around the vector steps of the kernels (8 and 16 lanes) and the tap counts.
inline const std::vector<int>& edgeSizes() {
    static const std::vector<int> sizes = {1,  2,  3,  4,  5,  6,  7,  8,  9,  13, 14, 15,
                                           16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 49};
    return sizes;
}

}  // namespace tarvo::testing
