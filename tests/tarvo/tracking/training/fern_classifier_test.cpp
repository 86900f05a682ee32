/*
 * Checks the classifier's training steps on tables small enough to work out by hand. Counts are
 * filled in, computeLogPosteriors turns them into logarithms in place, and compressDistributions
 * then writes the strongest into the model's leaves, so the two calls must come in that order. The
 * last test makes one allocation after another fail and checks that nothing stays allocated.
 */
#include "tarvo/tracking/training/fern_classifier.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"

namespace tarvo {
namespace {

TEST(FernClassifier, AllocateGivesAFreshHeaderAndUnsetKeypoints) {
    ModelData model;
    ASSERT_TRUE(allocateClassifier(3, 4, 5, 6, &model));
    EXPECT_EQ(model.header_->numFerns_, 3u);
    EXPECT_EQ(model.header_->fernDepth_, 4u);
    EXPECT_EQ(model.header_->patchRadius_, 5u);
    EXPECT_EQ(model.header_->numKeypoints_, 6u);
    // One comparison for each level of each fern: 3 * 4 = 12.
    EXPECT_EQ(model.compPosFirst_.size(), 12u);
    ASSERT_EQ(model.keypoints_.size(), 6u);
    EXPECT_EQ(model.keypoints_[5].idx, -1);
}

TEST(FernClassifier, DrawnComparisonsAreRepeatableAndInsideThePatch) {
    ModelData a;
    ModelData b;
    ASSERT_TRUE(allocateClassifier(30, 10, 12, 1, &a));
    ASSERT_TRUE(allocateClassifier(30, 10, 12, 1, &b));
    ASSERT_TRUE(generateComparisonPositions(&a, nullptr));
    ASSERT_TRUE(generateComparisonPositions(&b, nullptr));
    for (uint32_t i = 0; i < 300; ++i) {
        // Radius 12 gives a side of 25 and so 625 positions. Nothing is seeded between the two
        // draws, yet all 30 * 10 pairs must agree.
        ASSERT_LT(a.compPosFirst_[i], 625u);
        ASSERT_LT(a.compPosSecond_[i], 625u);
        ASSERT_EQ(a.compPosFirst_[i], b.compPosFirst_[i]);
        ASSERT_EQ(a.compPosSecond_[i], b.compPosSecond_[i]);
    }
}

TEST(FernClassifier, PresetPairsMapByTheRemainderAndMustStayInThePatch) {
    ModelData model;
    ASSERT_TRUE(allocateClassifier(1, 1, 2, 1, &model));
    // side 5: 7 % 5 - 2 = 0, 9 % 5 - 2 = 2, -1 % 5 - 2 = -3 (outside), 3 % 5 - 2 = 1.
    const int32_t inside[4] = {7, 9, 0, 3};
    ASSERT_TRUE(generateComparisonPositions(&model, inside));
    // The four presets are x and y of the first position, then of the second. (7, 9) becomes (0,
    // 2) and index 2 + 4 * 5 = 22; (0, 3) becomes (-2, 1) and index 0 + 3 * 5 = 15.
    EXPECT_EQ(model.compPosFirst_[0], (0u + 2) + (2u + 2) * 5);
    EXPECT_EQ(model.compPosSecond_[0], (-2 + 2) + (1u + 2) * 5);
    // The remainder keeps the sign of -1, so the result is -3, which is refused rather than
    // wrapped into the patch.
    const int32_t negative[4] = {-1, -1, 0, 0};
    EXPECT_FALSE(generateComparisonPositions(&model, negative));
    model.header_->patchRadius_ = 0;
    EXPECT_FALSE(generateComparisonPositions(&model, inside));
}

// Counts chosen by hand, compressed, compared with the formula evaluated in double.
TEST(FernClassifier, CompressionKeepsTheStrongestPairsWithTheirLogWeights) {
    // K = 5, D = 1, F = 1: ten class-leaf pairs, cut at index trunc(0.5 + 0.5) = 1.
    ModelData model;
    ASSERT_TRUE(allocateClassifier(1, 1, 3, 5, &model));
    FernCounts counts;
    ASSERT_TRUE(FernCounts::allocate(&counts, 1, 5, 1));
    // Five classes for leaf 0, then five for leaf 1. The leaf sums are 44 and 93, which the
    // offsets below are made from.
    const uint16_t tally[10] = {1, 40, 1, 1, 1, 30, 1, 1, 60, 1};
    for (int i = 0; i < 10; ++i) counts.counts[i] = tally[i];
    computeLogPosteriors(&counts, 1, 5, 1);
    ASSERT_TRUE(compressDistributions(&counts, &model));

    // Sorted values: ln 60, ln 40, ln 30, ...; the cut is ln 40, so only class 3 of leaf 1
    // passes (strictly above).
    const CompactDistribution leaf0 = model.leaf(0);
    const CompactDistribution leaf1 = model.leaf(1);
    EXPECT_EQ(leaf0.num(), 0);
    ASSERT_EQ(leaf1.num(), 1);
    EXPECT_EQ(leaf1.entry(0).classIndex, 3);
    // ln 60 is about 4.09 and is rounded up to 5, while the offsets are cut down: 16 * ln 44 is
    // about 60.5 and gives 60.
    EXPECT_EQ(leaf1.entry(0).weight, static_cast<int>(std::ceil(std::log(60.0))));
    EXPECT_EQ(leaf0.offset(), static_cast<int>(16 * std::log(44.0)));
    EXPECT_EQ(leaf1.offset(), static_cast<int>(16 * std::log(93.0)));
    // Two elements for the one entry kept and two for each of the two leaves.
    EXPECT_EQ(model.leafBlock_.size(), 2u * 1 + 2u * 2);
}

TEST(FernClassifier, ALeafKeepsAtMost255EntriesTheStrongest) {
    // K = 256, D = 5: the cut index is 410, so all 256 classes of a busy leaf pass.
    ModelData model;
    ASSERT_TRUE(allocateClassifier(1, 5, 3, 256, &model));
    FernCounts counts;
    ASSERT_TRUE(FernCounts::allocate(&counts, 1, 256, 5));
    // Only leaf 0 gets counts, 100 to 355. The untouched counts are all alike and sit at the cut,
    // so the strict comparison keeps none of them.
    for (uint32_t c = 0; c < 256; ++c) counts.counts[c] = static_cast<uint16_t>(100 + c);
    computeLogPosteriors(&counts, 1, 256, 5);
    ASSERT_TRUE(compressDistributions(&counts, &model));
    const CompactDistribution busy = model.leaf(0);
    ASSERT_EQ(busy.num(), 255);
    EXPECT_EQ(busy.entry(0).classIndex, 1);  // class 0, the weakest, is dropped
    EXPECT_EQ(busy.entry(254).classIndex, 255);
    for (uint32_t j = 1; j < 32; ++j) EXPECT_EQ(model.leaf(j).num(), 0);
}

TEST(FernClassifier, FailedAllocationsLeaveNothing) {
    for (uint64_t k = 1; k <= 6; ++k) {
        // Declared outside the inner block so that it outlives the model and the counts, whose
        // destructors must run before the live blocks are counted.
        testing::CountingAllocator allocator;
        allocator.failAllocation(k);
        {
            ModelData model;
            FernCounts counts;
            const bool ok =
                allocateClassifier(2, 3, 3, 4, &model) && FernCounts::allocate(&counts, 2, 4, 3);
            if (ok) {
                computeLogPosteriors(&counts, 2, 4, 3);
                // When both allocations got through, the k-th one falls inside the compression,
                // which must then report failure.
                EXPECT_FALSE(compressDistributions(&counts, &model)) << k;
            }
        }
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
    }
}

}  // namespace
}  // namespace tarvo
