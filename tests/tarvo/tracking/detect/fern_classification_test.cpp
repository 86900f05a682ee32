#include "tarvo/tracking/detect/fern_classification.h"

#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/picture.h"
#include "tarvo/tracking/training/fern_classifier.h"

namespace tarvo {
namespace {

// Two classes, one fern of one comparison: the patch centre against its right neighbour. A
// brightness ramp rising to the right sends every patch to leaf 1, which votes for class 1.
class FernClassification : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(allocateClassifier(1, 1, 2, 2, &model));
        model.compPosFirst_[0] = 12;
        model.compPosSecond_[0] = 13;
        model.leafBlock_ = AllocArray<uint8_t>(8);
        const uint8_t records[8] = {1, 0, 0, 5, 1, 16, 1, 5};
        std::copy(records, records + 8, model.leafBlock_.data());
        model.distributions_ = AllocArray<uint8_t*>(2);
        model.distributions_[0] = model.leafBlock_.data();
        model.distributions_[1] = model.leafBlock_.data() + 4;

        testing::Picture ramp = testing::flatPicture(64, 40, 0);
        for (int32_t y = 0; y < 40; ++y) {
            for (int32_t x = 0; x < 64; ++x) ramp.pixels[y * 64 + x] = uint8_t(40 + 2 * x);
        }
        ASSERT_TRUE(pyramid.build(ramp.pixels.data(), 64, 40, 2, 7));
    }

    ModelData model;
    ImagePyramid pyramid;
};

TEST_F(FernClassification, PatchesInsideTheLevelAreClassifiedAndOthersAreNot) {
    // Level 1 is 32 x 20: x = r and x = 32 - r - 1 give a patch, x = 32 - r does not.
    std::vector<ModelKeypoint> kps = {
        {20.0f, 20.0f, 0, 0.0f, 7}, {2.0f, 10.0f, 0, 1.0f, 7},  {29.0f, 10.0f, 0, 1.0f, 7},
        {30.0f, 10.0f, 0, 1.0f, 7}, {1.6f, 10.0f, 0, 1.0f, 7},  {10.0f, 17.6f, 0, 1.0f, 7},
        {-3e9f, 10.0f, 0, 1.0f, 7}, {10.0f, -3e9f, 0, 1.0f, 7}, {3e9f, 10.0f, 0, 1.0f, 7},
    };
    ASSERT_TRUE(classifyKeypoints(&model, &pyramid, kps.data(), int32_t(kps.size())));
    // The level's border columns keep unsmoothed values, so only the interior is sure to
    // see the ramp; a class's score is its weight 5 less a sixteenth of its leaf's offset.
    const bool fits[] = {true, true, true, false, true, false, false, false, false};
    EXPECT_EQ(kps[0].idx, 1);
    for (size_t i = 0; i < kps.size(); ++i) {
        EXPECT_EQ(kps[i].idx >= 0, fits[i]) << i;
        const float score = kps[i].idx < 0 ? -FLT_MAX : kps[i].idx == 1 ? 4.0f : 5.0f;
        EXPECT_EQ(kps[i].score, score) << i;
    }
}

TEST_F(FernClassification, ModelsBeyondTheLimitsAreRefused) {
    ModelKeypoint kp{20.0f, 20.0f, 3.0f, 0.0f, 7};
    struct Limit {
        uint32_t ModelHeader::*field;
        uint32_t value;
    };
    const Limit limits[] = {{&ModelHeader::numKeypoints_, 129},
                            {&ModelHeader::numFerns_, 31},
                            {&ModelHeader::patchRadius_, 13},
                            {&ModelHeader::patchRadius_, 0xFFFFFFFF}};
    for (const Limit& limit : limits) {
        const uint32_t saved = model.header_.get()->*limit.field;
        model.header_.get()->*limit.field = limit.value;
        EXPECT_FALSE(classifyKeypoints(&model, &pyramid, &kp, 1));
        EXPECT_EQ(kp.idx, 7);
        model.header_.get()->*limit.field = saved;
    }
}

TEST_F(FernClassification, EachClassKeepsItsFirstBestKeypoint) {
    std::vector<ModelKeypoint> kps = {
        {20.0f, 20.0f, 0, 0.0f, 0}, {30.0f, 20.0f, 0, 0.0f, 0}, {63.0f, 20.0f, 0, 0.0f, 0}};
    ClassMatch out[2];
    EXPECT_EQ(matchKeypointsToClasses(&model, &pyramid, kps.data(), 3, out, 3), 0);
    ASSERT_EQ(matchKeypointsToClasses(&model, &pyramid, kps.data(), 3, out, 2), 1);
    EXPECT_EQ(out[0].classIndex, 1);
    EXPECT_EQ(out[0].keypointIndex, 0);
    EXPECT_EQ(out[0].score, 4.0f);
}

}  // namespace
}  // namespace tarvo
