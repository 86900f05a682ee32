/*
 * Checks binary codes made from float descriptors: the fixed list of index pairs, the comparison
 * that sets each bit, Hamming distances between codes, the table holding one code per model
 * keypoint, and the learners that choose new tests. Codes flow from the pair list through
 * computeBinaryCode into the table, and the table test recomputes one code directly to confirm its
 * place. Bit order matters throughout: full words fill from the most significant bit, while a
 * shorter code sits in the low bits.
 */
#include "tarvo/recognition/matching/binary_code.h"

#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/recognition/matching/binary_code_table.h"

namespace tarvo {
namespace {

// Reads test k of a code made of full words, highest bit first: k = 0 is bit 31 of word 0, and k =
// 33 is bit 30 of word 1.
bool bit(const uint32_t* code, int k) {
    return (code[k / 32] >> (31 - k % 32)) & 1u;
}

TEST(BinaryCode, PairListIsDistinctOrderedAndStartsAndEndsAsChosen) {
    std::set<std::pair<int, int>> pairs;
    for (int k = 0; k < kPairTestCount; ++k) {
        // Pair k occupies entries 2k and 2k + 1 of a flat list. Requiring a < b rules out the same
        // pair in reversed order, so the set's size below proves that all 256 tests differ.
        const int a = kPairTests[2 * k], b = kPairTests[2 * k + 1];
        EXPECT_TRUE(0 <= a && a < b && b <= 127) << k;
        pairs.insert({a, b});
    }
    EXPECT_EQ(pairs.size(), 256u);
    EXPECT_EQ(kPairTests[0], 12);
    EXPECT_EQ(kPairTests[1], 14);
    EXPECT_EQ(kPairTests[15], 39);
    EXPECT_EQ(kPairTests[510], 7);
    EXPECT_EQ(kPairTests[511], 40);
}

TEST(BinaryCode, BitIsSetWhenSecondEntryIsNotGreater) {
    // All entries are equal, so each comparison is a tie, and a tie sets the bit.
    std::vector<float> flat(128, 0.5f);
    uint32_t code[kCodeWords];
    computeBinaryCode(nullptr, flat.data(), kPairTestCount, kPairTests, code);
    for (uint32_t w : code) EXPECT_EQ(w, 0xFFFFFFFFu);

    std::vector<float> spike(128, 0.0f);
    spike[14] = 1.0f;
    computeBinaryCode(nullptr, spike.data(), kPairTestCount, kPairTests, code);
    EXPECT_FALSE(bit(code, 0));  // (12, 14) is the most significant bit of word 0
    for (int k = 0; k < kPairTestCount; ++k) {
        // Entry 14 exceeds the others, so a bit clears only where 14 is the second index. Where 14
        // comes first, the other entry is smaller and the bit stays set.
        EXPECT_EQ(bit(code, k), kPairTests[2 * k + 1] != 14) << k;
    }

    std::vector<float> withNan(128, 0.0f);
    withNan[14] = std::numeric_limits<float>::quiet_NaN();
    computeBinaryCode(nullptr, withNan.data(), kPairTestCount, kPairTests, code);
    // A comparison with NaN is false, so "second is greater" fails and the bit is set. Rewriting
    // the test as first >= second would change this case.
    EXPECT_TRUE(bit(code, 0));
}

TEST(BinaryCode, ShortCodeKeepsItsBitsLow) {
    const int32_t pairs[] = {0, 1, 1, 0, 0, 1};
    const float d[] = {1.0f, 2.0f};
    // The word starts with stray bits, so the result also shows that the unused high bits are
    // cleared.
    uint32_t word = 0xDEADBEEF;
    computeBinaryCode(nullptr, d, 3, pairs, &word);
    // The pairs compare 2 with 1, 1 with 2 and 2 with 1, giving 0, 1, 0. The last test lands in
    // bit 0, so the helper above does not fit such a short word.
    EXPECT_EQ(word, 0b010u);
    const int32_t indices[] = {0, 1};
    const float thresholds[] = {1.0f, 2.5f};
    computeBinaryCodeThreshold(nullptr, d, 2, indices, thresholds, &word);
    // An entry equal to its threshold sets the bit: 1.0 against 1.0 gives 1, and 2.0 against 2.5
    // gives 0.
    EXPECT_EQ(word, 0b10u);
}

TEST(BinaryCode, HammingDistanceCountsEveryDifferingBit) {
    std::mt19937 random(5);
    // Eight words is the length HeldCode8 handles as well; three and one check that other lengths
    // are counted correctly.
    for (const uint32_t words : {8u, 3u, 1u}) {
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<uint32_t> a(words), b(words);
            for (uint32_t w = 0; w < words; ++w) {
                a[w] = random();
                // Now and then a word that differs nowhere or everywhere.
                b[w] = trial % 7 == 0 ? a[w] : trial % 11 == 0 ? ~a[w] : random();
            }
            int expected = 0;
            for (int k = 0; k < int(words) * 32; ++k)
                expected += bit(a.data(), k) != bit(b.data(), k);
            BinaryCode x, y;
            x.borrow(a.data(), words);
            y.borrow(b.data(), words);
            ASSERT_EQ(hammingDistance(x, y), expected) << words << " words, trial " << trial;
            if (words == 8) {
                ASSERT_EQ(HeldCode8(a.data()).distance(b.data()), expected) << trial;
            }
        }
    }
}

void fill(ModelKeypointSet& set, std::vector<int32_t> counts, uint32_t length) {
    EXPECT_TRUE(
        modelKeypointSetAllocate(set, int32_t(counts.size()), int32_t(length), counts.data()));
    for (uint64_t i = 0; i < set.totalKeypoints * length; ++i) {
        // The values repeat with period 101, which does not divide 128, so consecutive descriptors
        // start at different points of the pattern and a misplaced code can be noticed.
        set.descriptorBlock[i] = float((i * 7919) % 101);
    }
}

TEST(BinaryCodeTable, HoldsEveryKeypointTargetByTarget) {
    ModelKeypointSet set;
    fill(set, {3, 0, 5}, 128);
    BinaryCodeTable table;
    ASSERT_TRUE(buildBinaryCodeTable(table, set));
    EXPECT_EQ(table.entries.size(), 8u);
    EXPECT_EQ(table.targetCount, 3);
    EXPECT_EQ(table.hammingLimit, 64);
    // The empty target 1 has no entries of its own, so its pointer equals that of target 2, three
    // entries in.
    EXPECT_EQ(table.perTarget[1], table.entries.data() + 3);
    EXPECT_EQ(table.perTarget[2], table.entries.data() + 3);
    uint32_t expected[kCodeWords];
    computeBinaryCode(nullptr, set.keypoints[2][4].descriptor, kPairTestCount, kPairTests,
                      expected);
    // Entry 7 is keypoint 4 of target 2, after the three keypoints of target 0.
    EXPECT_TRUE(std::equal(expected, expected + kCodeWords, table.entries[7].words));
    EXPECT_FALSE(buildBinaryCodeTable(table, set));  // built once
}

TEST(BinaryCodeTable, RefusesDescriptorsThatAreNot128Long) {
    BinaryCodeTable table;
    ModelKeypointSet shortDescriptors, mixed, firstEmpty;
    fill(shortDescriptors, {2, 2}, 64);
    EXPECT_FALSE(buildBinaryCodeTable(table, shortDescriptors));
    EXPECT_FALSE(table.entries);
    // A refused build leaves the limit at the largest 32-bit integer, which no distance can
    // exceed.
    EXPECT_EQ(table.hammingLimit, 2147483647);
    fill(mixed, {1, 2}, 128);
    mixed.keypoints[1][1].descriptorLength = 0;  // a record past the first is checked too
    EXPECT_FALSE(buildBinaryCodeTable(table, mixed));
    fill(firstEmpty, {0, 2}, 128);
    // The same table was refused twice before. This build succeeds only because a refusal does not
    // count as having been built.
    EXPECT_TRUE(buildBinaryCodeTable(table, firstEmpty));  // target 0 has no keypoint
}

TEST(BinaryCodeLearners, ChooseDistinctTestsAndStopWhenTooManyAreWanted) {
    std::vector<std::vector<float>> samples(64, std::vector<float>(8));
    uint32_t state = 12345;
    for (auto& s : samples) {
        for (float& v : s) {
            state = state * 1664525u + 1013904223u;
            // Dropping the low 8 bits leaves 24, which a float holds exactly, so the samples are
            // the same on each run.
            v = float(state >> 8);
        }
    }
    std::vector<const float*> rows;
    for (auto& s : samples) rows.push_back(s.data());
    BinaryCodeWork work;
    // Eight entries form 8 * 7 / 2 = 28 distinct pairs, so asking for 28 uses them all and 29
    // cannot be met.
    std::vector<int32_t> pairs(2 * 28);
    ASSERT_TRUE(learnPairTests(&work, rows.data(), 64, 8, 28, pairs.data()));
    std::set<std::pair<int, int>> chosen;
    for (int i = 0; i < 28; ++i) {
        EXPECT_LT(pairs[size_t(2 * i)], pairs[size_t(2 * i + 1)]);
        chosen.insert({pairs[size_t(2 * i)], pairs[size_t(2 * i + 1)]});
    }
    EXPECT_EQ(chosen.size(), 28u);
    EXPECT_FALSE(learnPairTests(&work, rows.data(), 64, 8, 29, pairs.data()));

    std::vector<int32_t> indices(8);
    std::vector<float> thresholds(8);
    ASSERT_TRUE(
        learnThresholdTests(&work, rows.data(), 64, 8, 8, indices.data(), thresholds.data()));
    EXPECT_EQ(std::set<int32_t>(indices.begin(), indices.end()).size(), 8u);
    // Each index is chosen at most once, so eight entries allow eight threshold tests and a ninth
    // is refused.
    EXPECT_FALSE(
        learnThresholdTests(&work, rows.data(), 64, 8, 9, indices.data(), thresholds.data()));

    // Constant samples: every column has zero variance, and still the selection ends.
    std::vector<float> flat(8, 1.0f);
    std::vector<const float*> flatRows(4, flat.data());
    EXPECT_TRUE(learnPairTests(&work, flatRows.data(), 4, 8, 5, pairs.data()));
    work.release();
}

}  // namespace
}  // namespace tarvo
