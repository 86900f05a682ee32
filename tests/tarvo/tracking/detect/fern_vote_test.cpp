/*
 * Tests how a patch is turned into a class by ferns. Pixel comparisons form a leaf index, the leaf
 * selects a record of class weights, and the weights summed over the ferns decide the winner. The
 * fixture builds a tiny model by hand, so that the votes can be added up on paper.
 */
#include "tarvo/tracking/detect/fern_vote.h"

#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(FernLeafIndex, FirstComparisonIsTheMostSignificantBit) {
    const uint8_t patch[4] = {10, 20, 20, 5};
    const uint32_t first[3] = {0, 1, 3};
    const uint32_t second[3] = {1, 2, 0};
    // 10 < 20 -> 1; 20 < 20 -> 0; 5 < 10 -> 1.
    EXPECT_EQ(fernLeafIndex(patch, first, second, 3), 0b101u);
    // With a single comparison only the first bit, 10 < 20, is formed.
    EXPECT_EQ(fernLeafIndex(patch, first, second, 1), 1u);
}

// One fern of depth 1 over a 1-pixel comparison: the patch's first two bytes choose the leaf.
class FernVoteFixture : public ::testing::Test {
protected:
    void SetUp() override {
        model.header_ = makeOwned<ModelHeader>();
        ModelHeader::init(model.header_.get());
        model.header_->numKeypoints_ = 3;
        model.header_->numFerns_ = 2;
        model.header_->fernDepth_ = 1;
        model.compPosFirst_ = AllocArray<uint32_t>(2);
        model.compPosSecond_ = AllocArray<uint32_t>(2);
        model.compPosFirst_[0] = 0;
        model.compPosSecond_[0] = 1;
        model.compPosFirst_[1] = 1;
        model.compPosSecond_[1] = 0;
    }

    // Records for the four leaves: {num, offset, class, weight, ...}.
    void setLeaves(const std::vector<std::vector<uint8_t>>& records) {
        // The leaf pointers point into one shared block, so its full size must be known before it
        // is allocated; growing it later would leave them dangling.
        size_t bytes = 0;
        for (const auto& r : records) bytes += r.size();
        model.leafBlock_ = AllocArray<uint8_t>(bytes);
        model.distributions_ = AllocArray<uint8_t*>(records.size());
        uint8_t* next = model.leafBlock_.data();
        for (size_t i = 0; i < records.size(); ++i) {
            model.distributions_[i] = next;
            for (uint8_t b : records[i]) *next++ = b;
        }
    }

    ModelData model;
    // patch[0] < patch[1]: fern 0 takes leaf 1, fern 1 leaf 0 (records 1 and 2).
    const uint8_t patch[2] = {1, 9};
};

TEST_F(FernVoteFixture, AClearWinnerScoresItsVoteLessASixteenthOfTheOffsets) {
    // Fern 0 reads record 1: class 0 gets 3, class 2 gets 9, offset 16. Fern 1 reads record 2:
    // class 2 gets 4, offset 32. Class 2 wins with 13, less (16 + 32) / 16 = 3. The 99s sit in
    // leaves that are not chosen and must not count.
    setLeaves({{0, 99}, {2, 16, 0, 3, 2, 9}, {1, 32, 2, 4}, {0, 99}});
    const FernVote vote = voteForPatch<kMaxClassifiedClasses>(model, patch);
    EXPECT_EQ(vote.classIndex, 2);
    EXPECT_FLOAT_EQ(vote.score, 13.0f - 3.0f);
}

TEST_F(FernVoteFixture, WithoutAClearMarginNoClassIsGiven) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> leaves;
    };
    const Case cases[] = {
        {"equal best votes", {{0, 0}, {2, 0, 0, 5, 1, 5}, {0, 0}, {0, 0}}},
        {"no votes", {{0, 0}, {0, 4}, {0, 4}, {0, 0}}},
        {"margin of exactly a tenth", {{0, 0}, {2, 0, 0, 10, 1, 9}, {0, 0}, {0, 0}}},
    };
    // In the last case the votes are 10 and 9: the lead of 1 is exactly a tenth of the best vote,
    // which is still not enough. A refusal gives both class -1 and the lowest score.
    for (const Case& c : cases) {
        setLeaves(c.leaves);
        const FernVote vote = voteForPatch<kMaxClassifiedClasses>(model, patch);
        EXPECT_EQ(vote.classIndex, -1) << c.name;
        EXPECT_EQ(vote.score, -FLT_MAX) << c.name;
    }
}

}  // namespace
}  // namespace tarvo
