/*
 * Tests the path from a grey frame to matched features. The matcher is first driven with synthetic
 * descriptors whose distances are known exactly, then the detector and descriptor run on a
 * textured frame whose features are matched with themselves. A flat frame shows the failure
 * result.
 */
#include "tarvo/tracking/detect/grid_features.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/tarvo/picture.h"
#include "tarvo/base/owned.h"

namespace tarvo {
namespace {

// A set of features whose descriptors hold one value in every component: the mean squared
// distance between values a and b is (a - b)^2.
DescriptorSet setOf(std::initializer_list<float> values) {
    DescriptorSet set;
    set.resize(static_cast<uint32_t>(values.size()));
    uint32_t i = 0;
    for (float v : values) {
        // Puts feature i at (i, i), so no two features share a position.
        set[i].x = set[i].y = float(i);
        for (float& d : set[i].descriptor) d = v;
        ++i;
    }
    return set;
}

TEST(DescriptorMatching, FollowsTheBoundTheRatioAndTheNearSecondRule) {
    struct Case {
        const char* name;
        std::initializer_list<float> model;
        bool rejectNearSecond;
        int32_t matchedModel;  // -1: no match
    };
    // The query is 0 in every component, so a model value of sqrt(d) lies at distance d. For the
    // runner-up case the distances are 0.002 and 0.0021, about 0.95 apart as a ratio, and the
    // match is dropped. The last two cases use the same distances, 0.0001 and 0.002, and differ
    // only in the flag.
    const Case cases[] = {
        {"nothing below the bound", {std::sqrt(0.0064f), 1.0f}, false, -1},
        {"a clear best", {0.5f, std::sqrt(0.002f)}, false, 1},
        // The earlier candidate is displaced and never becomes the second: the ratio passes.
        {"displaced best is no second", {std::sqrt(0.0045f), std::sqrt(0.004f)}, false, 1},
        {"too close a runner-up", {std::sqrt(0.002f), std::sqrt(0.0021f)}, false, -1},
        {"near second rejected", {std::sqrt(0.0001f), std::sqrt(0.002f)}, true, -1},
        {"near second allowed", {std::sqrt(0.0001f), std::sqrt(0.002f)}, false, 0},
    };
    const DescriptorSet query = setOf({0.0f});
    for (const Case& c : cases) {
        const DescriptorSet model = setOf(c.model);
        Array<FeatureMatch> matches;
        const int32_t n = matchDescriptorSets(&query, &model, &matches, c.rejectNearSecond);
        ASSERT_EQ(n, c.matchedModel < 0 ? 0 : 1) << c.name;
        EXPECT_EQ(matches.size(), uint32_t(n)) << c.name;
        if (n == 1) {
            EXPECT_EQ(matches[0].modelIndex, c.matchedModel) << c.name;
            // An accepted match has a negative score.
            EXPECT_LT(matches[0].score, 0.0f) << c.name;
        }
    }
}

TEST(GridFeatures, DescribeTexturedImagesAndRefuseFlatOnes) {
    Owned<GradientHistogramDescriptor> descriptor = makeOwned<GradientHistogramDescriptor>();
    GridFeatureWork work;
    DescriptorSet features;
    const testing::Picture p = testing::makePicture(320, 240, 13);
    const int32_t n =
        detectFrameFeatures(p.pixels.data(), p.width, p.height, descriptor.get(), &work, &features);
    ASSERT_GT(n, 100);
    EXPECT_EQ(features.size(), uint32_t(n));
    for (uint32_t i = 0; i < features.size(); ++i) {
        // The strict limits follow from a border of 10 pixels in a frame 320 wide. Positions are
        // whole pixels, though they are stored as floats.
        ASSERT_GT(features[i].x, 10.0f);
        ASSERT_LT(features[i].x, 310.0f);
        ASSERT_EQ(features[i].x, std::floor(features[i].x));
    }
    // The same frame's features match themselves.
    Array<FeatureMatch> matches;
    EXPECT_GT(matchDescriptorSets(&features, &features, &matches, false), n / 2);

    const testing::Picture flat = testing::flatPicture(320, 240, 90);
    // The same set still holds the textured frame's features here. A failed call must return -1
    // and also empty the set, or the caller would go on with stale features.
    EXPECT_EQ(detectFrameFeatures(flat.pixels.data(), 320, 240, descriptor.get(), &work, &features),
              -1);
    EXPECT_EQ(features.size(), 0u);
}

}  // namespace
}  // namespace tarvo
