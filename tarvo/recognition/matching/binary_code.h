// 256-bit codes of 128-float descriptors, the cheap first test of descriptor matching.
//
// Bit k of a code says whether descriptor entry b_k is not greater than entry a_k, for the
// library's fixed list of 256 index pairs (a_k, b_k). Bit k is bit 31 - (k mod 32) of word k / 32,
// so the first test of a word is its most significant bit. Codes are never stored in a file:
// dictionary and frame codes always come from the same pair list.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

constexpr int32_t kPairTestDimension = 128;
constexpr int32_t kPairTestCount = 256;
constexpr int32_t kCodeWords = (kPairTestCount + 31) / 32;
// Codes further apart than this many bits are not compared by descriptor distance.
constexpr int32_t kHammingLimit = 64;

// The pair list: a_0, b_0, a_1, b_1, ... with 0 <= a < b <= 127 and no pair twice.
extern const int32_t kPairTests[2 * kPairTestCount];

struct BinaryCode {
    uint32_t* words = nullptr;
    uint32_t wordCount = 0;
    bool borrowed = false;  // the words belong to a shared block
    AllocArray<uint32_t> owned_;

    // Views `count` words of a shared block for the rest of its life.
    void borrow(uint32_t* block, uint32_t count) {
        owned_.reset();
        words = block;
        wordCount = count;
        borrowed = true;
    }
};

// Scratch of the offline learners: a new one is all empty.
struct BinaryCodeWork {
    AllocArray<uint8_t> sampleBits;  // one row per sample, one byte per candidate test
    int32_t sampleRows = 0;
    int32_t sampleRowLength = 0;
    AllocArray<uint8_t> chosenBits;  // one row per chosen test, one byte per sample
    int32_t chosenRows = 0;
    int32_t chosenRowLength = 0;
    int32_t thresholdSamples = 0;
    int32_t thresholdWanted = 0;
    AllocArray<float> chosenThresholds;
    AllocArray<int32_t> chosenIndices;
    int32_t chosenCapacity = 0;
    AllocArray<int32_t> chosenPairs;
    int32_t pairSamples = 0;
    int32_t pairWanted = 0;

    void release();
};

// Writes ceil(tests / 32) words; bit k is !(d[b_k] > d[a_k]), so ties and NaN give 1.
// `work` is not used. Always true.
bool computeBinaryCode(BinaryCodeWork* work, const float* d, int32_t tests, const int32_t* pairs,
                       uint32_t* out);
// The same packing with bit k = !(thresholds[k] > d[indices[k]]).
bool computeBinaryCodeThreshold(BinaryCodeWork* work, const float* d, int32_t tests,
                                const int32_t* indices, const float* thresholds, uint32_t* out);

// Offline learners of test lists from sample descriptors. Greedy: candidates by bit variance,
// highest first, each kept when its bit column correlates with every chosen one by at most a
// limit that starts at 0.01 and doubles after a pass that falls short. False on bad arguments,
// when more tests are wanted than there are candidates, or when scratch cannot be allocated.
bool learnPairTests(BinaryCodeWork* work, const float* const* samples, int32_t sampleCount,
                    int32_t dimension, int32_t wanted, int32_t* outPairs);
bool learnThresholdTests(BinaryCodeWork* work, const float* const* samples, int32_t sampleCount,
                         int32_t dimension, int32_t wanted, int32_t* outIndices,
                         float* outThresholds);

// Covariance of two byte vectors over the product of their standard deviations; NaN when either
// has no variance.
float pearsonCorrelation(const uint8_t* a, const uint8_t* b, int32_t n);

// Number of differing bits of two codes of eight words. The words are counted two at a time,
// which gives the same sum.
inline int32_t hammingDistance8(const uint32_t* a, const uint32_t* b) {
    const auto differing = [a, b](int32_t w) {
        uint64_t x, y;
        std::memcpy(&x, a + w, sizeof x);
        std::memcpy(&y, b + w, sizeof y);
        return __builtin_popcountll(x ^ y);
    };
    return differing(0) + differing(2) + differing(4) + differing(6);
}

// One code of eight words held as four 64-bit words, for testing it against many others: the
// same count as hammingDistance8 without reading its own words again.
struct HeldCode8 {
    uint64_t words[4];

    explicit HeldCode8(const uint32_t* a) { std::memcpy(words, a, sizeof words); }

    int32_t distance(const uint32_t* b) const {
        uint64_t other[4];
        std::memcpy(other, b, sizeof other);
        return __builtin_popcountll(words[0] ^ other[0]) +
               __builtin_popcountll(words[1] ^ other[1]) +
               __builtin_popcountll(words[2] ^ other[2]) +
               __builtin_popcountll(words[3] ^ other[3]);
    }
};

// Number of differing bits of two codes, over the first code's words.
inline int32_t hammingDistance(const BinaryCode& a, const BinaryCode& b) {
    if (a.wordCount == 8) return hammingDistance8(a.words, b.words);
    int32_t bits = 0;
    for (uint32_t w = 0; w < a.wordCount; ++w) bits += __builtin_popcount(a.words[w] ^ b.words[w]);
    return bits;
}

}  // namespace tarvo
