/*
 * Checks the Hough vote that keeps the correspondences agreeing on where a model's centre lies in
 * the frame. towards makes a correspondence with a known predicted centre, and select runs a new
 * HoughVerifier over a list of them and returns the indices kept and the peak of the vote. Other
 * tests check single steps on their own: the search for the largest value, the prediction of one
 * centre, and the form that copies pairs instead of giving indices.
 */
#include "tarvo/recognition/retrieval/hough_verifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// A correspondence whose model keypoint sees the centre `offset` pixels away at `angle`
// (radians, y up), found at (x, y) with no change of scale or orientation.
GeometryPair towards(float x, float y, float offset, float angle = 0.0f) {
    GeometryPair p;
    p.query = {x, y, 1.0f, 0.3f, -1.0f, -1.0f};
    p.model = {0.0f, 0.0f, 1.0f, 0.3f, angle, offset};
    return p;
}

struct Selection {
    bool ok = false;
    std::vector<int32_t> kept;
    float peak = -1.0f;
};

Selection select(const std::vector<GeometryPair>& pairs, const float* weights = nullptr,
                 int32_t capacity = 8192) {
    HoughVerifier v;
    EXPECT_TRUE(v.init());
    Selection s;
    s.kept.assign(pairs.size() + 1, -1);
    int32_t count = -1;
    s.ok = v.selectIndices({200, 100, 10, 0.5f}, pairs.data(), weights, int32_t(pairs.size()),
                           s.kept.data(), capacity, count, s.peak);
    s.kept.resize(size_t(std::max(count, 0)));
    return s;
}

TEST(HoughVerifier, LargestValueEqualsTheFoldOfStdMaxFromZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The order matters: the first eight values leave out the infinities, and every third trial
    // draws from these alone, as a long run that can draw inf would nearly always have inf as its
    // answer.
    const float pool[] = {0.0f, -0.0f, 1.0f, 2.5f, 2.5f, -3.0f, 1e30f, nan, -inf, inf, 7.0f};
    // One largest value and one NaN at every pair of places: a NaN must not hide what came
    // before it.
    for (size_t n = 1; n <= 24; ++n) {
        for (size_t at = 0; at < n; ++at) {
            for (size_t gap = 0; gap < n; ++gap) {
                std::vector<float> values(n, 1.0f);
                values[gap] = nan;
                values[at] = 9.0f;
                ASSERT_EQ(largestValue(values.data(), n), 9.0f) << n << " " << at << " " << gap;
            }
        }
    }
    std::mt19937 random(3);
    for (int trial = 0; trial < 400; ++trial) {
        // Every length up to two vector steps and a tail, then long runs.
        const size_t n = trial < 40 ? size_t(trial % 20) : size_t(100 + random() % 1000);
        std::vector<float> values(n);
        for (float& v : values) v = pool[random() % (trial % 3 == 0 ? 8 : std::size(pool))];
        float expected = 0.0f;
        // std::max keeps its first argument unless the second is greater, so a NaN is passed over,
        // negative values and an empty run give 0, and -0.0 does not replace 0.0. The bytes are
        // compared because == would take the two zeros as equal.
        for (const float v : values) expected = std::max(expected, v);
        const float got = largestValue(values.data(), n);
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << "trial " << trial;
    }
}

TEST(HoughVerifier, PredictsTheCentreFromOffsetAngleAndScale) {
    // Rows grow downwards while angles are y up.
    const HoughCell up = predictCentre(towards(50, 50, 20, float(M_PI / 2)).query,
                                       towards(50, 50, 20, float(M_PI / 2)).model, 200, 100);
    EXPECT_EQ(up.x, 50);
    EXPECT_EQ(up.y, 30);
    GeometryPair scaled = towards(50.7f, 50.2f, 20);
    // The offset grows by model scale over frame scale, 1 / 0.5 = 2: 50.7 + 20 * 2 = 90.7, which
    // falls in column 90. Fractions are cut off, not rounded.
    scaled.query.m_scl = 0.5f;  // the model is seen twice as large
    const HoughCell right = predictCentre(scaled.query, scaled.model, 200, 100);
    EXPECT_EQ(right.x, 90);
    EXPECT_EQ(right.y, 50);
}

TEST(HoughVerifier, KeepsEveryGroupWithinTheRatioOfThePeak) {
    // Three correspondences agree on (60, 50), one or two on (150, 50).
    std::vector<GeometryPair> pairs = {towards(40, 50, 20), towards(150, 40, 0),
                                       towards(60, 70, 20, float(M_PI / 2)),
                                       towards(80, 50, 20, float(M_PI))};
    // Half the peak of 3 is 1.5. Index 1 predicts (150, 40), has one vote and is dropped. The pair
    // added below predicts (150, 50), ten rows away but close enough to support it, and with two
    // votes both stay.
    Selection s = select(pairs);
    ASSERT_TRUE(s.ok);
    EXPECT_FLOAT_EQ(s.peak, 3.0f);
    EXPECT_EQ(s.kept, (std::vector<int32_t>{0, 2, 3}));
    pairs.push_back(towards(160, 50, 10, float(M_PI)));
    s = select(pairs);
    EXPECT_EQ(s.kept, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST(HoughVerifier, PredictionsNearTheBorderOrNotFiniteNeverVote) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    GeometryPair notFinite = towards(50, 50, nan);
    GeometryPair huge = towards(50, 50, 3e38f);
    // 3e38 divided by 1e-30 is beyond the range of float, so the prediction is not finite although
    // both inputs are.
    huge.query.m_scl = 1e-30f;
    const Selection s =
        select({towards(4, 50, 0), towards(50, 96, 0), notFinite, huge, towards(100, 50, 0)});
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.kept, std::vector<int32_t>{4});
    EXPECT_FLOAT_EQ(s.peak, 1.0f);
}

TEST(HoughVerifier, ZeroWeightsKeepEveryVotingCorrespondence) {
    // The peak is 0 and so is half of it, and a value of 0 still passes: the threshold lets
    // equality through. The pair at (2, 2) is left out because it lies too near the border to
    // vote, not for its weight.
    const float weights[] = {0.0f, 0.0f, 0.0f};
    const Selection s =
        select({towards(20, 20, 0), towards(2, 2, 0), towards(150, 80, 0)}, weights);
    ASSERT_TRUE(s.ok);
    EXPECT_FLOAT_EQ(s.peak, 0.0f);
    EXPECT_EQ(s.kept, (std::vector<int32_t>{0, 2}));
}

TEST(HoughVerifier, RefusesBadOutputsAndTooManyCorrespondences) {
    // Both pairs would be kept, so a capacity of 1 is too small, and the call fails rather than
    // report a shortened list as a success.
    EXPECT_FALSE(select({towards(20, 20, 0), towards(21, 20, 0)}, nullptr, 1).ok);
    EXPECT_FALSE(select({towards(20, 20, 0)}, nullptr, 0).ok);
    EXPECT_FALSE(select(std::vector<GeometryPair>(8193)).ok);
    HoughVerifier v;
    ASSERT_TRUE(v.init());
    int32_t count = 5;
    float peak = 0;
    const GeometryPair p = towards(20, 20, 0);
    EXPECT_FALSE(v.selectIndices({200, 100, 10, 0.5f}, &p, nullptr, 1, nullptr, 10, count, peak));
    EXPECT_EQ(count, 0);
}

TEST(HoughVerifier, PairFormsCopyTheKeptPairs) {
    std::vector<KeypointPair> pairs(2);
    pairs[0].first.geometry = towards(100, 50, 0).query;
    pairs[0].second.geometry = towards(100, 50, 0).model;
    pairs[0].index = 7;
    pairs[1].first.geometry = towards(3, 50, 0).query;
    pairs[1].second.geometry = towards(3, 50, 0).model;
    std::vector<KeypointPair> kept(2);
    HoughVerifier v;
    ASSERT_TRUE(v.init());
    int32_t count = 0;
    float peak = 0;
    ASSERT_TRUE(v.selectPairsUnweighted({200, 100, 10, 0.5f}, pairs.data(), 2, kept.data(), 2,
                                        count, peak));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(kept[0].index, 7);
}

}  // namespace
}  // namespace tarvo
