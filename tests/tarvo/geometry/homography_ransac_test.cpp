/*
 * Runs the robust homography estimator on synthetic matches, most of them right and the rest
 * random, built by one shared fixture. The accepting test checks the returned matrix, the inlier
 * mask, the counts and the memory balance. The others change one condition at a time, such as
 * mirrored points, a single group, too few pairs or absurd image sizes, and expect a refusal. They
 * share one set of options, so a change there moves all these tests.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/base/random.h"
#include "tarvo/geometry/homography/homography_estimator.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

// A portrait target of 300 x 450 model pixels seen tilted in a 640 x 480 frame, its right part
// beyond the frame's edge, with 60 matched keypoints (a third of a pixel of noise) and 40 wrong
// matches, ranked by a quality that does not separate them.
struct Matches {
    // This is the unmirrored mapping even when the matches are mirrored.
    std::array<double, 9> truth;
    std::vector<float> src, dst, quality;
    std::vector<int32_t> ids;
    // These counts must agree with the rule in the constructor, where two of each five indices are
    // wrong matches, which makes 40 of 100.
    int32_t inliers = 60, outliers = 40;
    int32_t n() const { return inliers + outliers; }

    explicit Matches(bool mirrored) {
        const double model[8] = {0, 0, 300, 0, 300, 450, 0, 450};
        const double frame[8] = {420, 60, 700, 90, 680, 470, 400, 430};
        truth = testing::exactHomography(model, frame);
        // The matches come from this local generator, so they stay the same whatever seed the
        // estimator's random source is given. The order of the draws matters too, since an added
        // call to next would change all later points.
        uint32_t state = 99;
        auto next = [&state]() {
            state = state * 1664525u + 1013904223u;
            // Dropping the low 8 bits leaves 24, so the result lies in [0, 1) and never reaches 1.
            return double(state >> 8) / double(1u << 24);
        };
        for (int32_t i = 0; i < n(); ++i) {
            const double x = 300 * next(), y = 450 * next();
            auto p = testing::mapThrough(truth, x, y);
            if (i % 5 == 1 || i % 5 == 3) {
                p = {640 * next(), 480 * next()};  // a wrong match
            } else {
                // The noise is at most 0.3 px on each axis, about 0.42 px in all, well within the
                // 2 px inlier radius.
                p[0] += (next() - 0.5) * 0.6;
                p[1] += (next() - 0.5) * 0.6;
            }
            // The flip comes after the noise and applies to wrong matches too, so the whole frame
            // is mirrored and the 60 good pairs still agree with one mapping, but one that
            // reverses orientation.
            if (mirrored) p[0] = 640 - p[0];
            src.push_back(float(x));
            src.push_back(float(y));
            dst.push_back(float(p[0]));
            dst.push_back(float(p[1]));
            quality.push_back(-float(next()));
            // Each pair gets its own id, so no sample is held back for drawing twice from one
            // group.
            ids.push_back(i);
        }
    }
};

// The recognizer's call: squared error 4, area ratios 64 and 1/64, 100 iterations, no inside
// check, the source rectangle checked.
RansacOptions recognizerOptions() {
    RansacOptions options;
    options.maxSquaredError = 4.0f;
    options.maxAreaRatio = 64.0f;
    options.minAreaRatio = 1.0f / 64.0f;
    options.iterations = 100;
    options.srcWidth = 300;
    options.srcHeight = 450;
    options.dstWidth = 640;
    options.dstHeight = 480;
    // The true outline has corners at x = 700 and x = 680 in a frame 640 wide, so requiring it to
    // lie inside would refuse the right answer.
    options.requireInside = false;
    options.checkSourceCorners = true;
    return options;
}

TEST(HomographyRansac, AcceptsAPortraitTargetPartlyOutsideTheFrame) {
    const Matches m(false);
    randomSeed(5);
    // The counter must outlive the inner scope, so that the estimator and the vectors are gone
    // before the live blocks are read.
    testing::CountingAllocator counter;
    {
        HomographyEstimator estimator;
        std::vector<float> projected(2 * m.n());
        std::vector<int32_t> mask(m.n(), 7);
        // The fit only points at the caller's arrays, which need two floats and one mask entry per
        // pair and must stay alive during the call.
        RansacFit fit{projected.data(), mask.data()};
        float H[9];
        ASSERT_TRUE(estimator.estimateRansac(m.src.data(), m.dst.data(), m.quality.data(), m.n(), H,
                                             recognizerOptions(), fit, m.ids.data()));
        // A few good pairs may be lost, but more than 60 inliers would mean that a wrong match was
        // accepted.
        EXPECT_GE(fit.inlierCount, 57);
        EXPECT_LE(fit.inlierCount, 60);
        EXPECT_FLOAT_EQ(fit.inlierRatio, float(fit.inlierCount) / float(m.n()));
        for (int32_t i = 0; i < m.n(); ++i) {
            if (i % 5 == 1 || i % 5 == 3) {
                EXPECT_EQ(mask[i], 0) << i;
            }
            EXPECT_TRUE(mask[i] == 0 || mask[i] == 1);
        }
        // A four-point sample with no refit: within the 2 px inlier radius over the target.
        EXPECT_LT(testing::worstMappingDistance(H, m.truth, 300, 450), 2.0);
        estimator.release();
        // A repeated release must do no harm, and the destructor still runs after it.
        estimator.release();
    }
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(HomographyRansac, RefusesAMirroredTarget) {
    const Matches m(true);
    HomographyEstimator estimator;
    std::vector<float> projected(2 * m.n());
    std::vector<int32_t> mask(m.n(), 7);
    RansacFit fit{projected.data(), mask.data()};
    float H[9];
    EXPECT_FALSE(estimator.estimateRansac(m.src.data(), m.dst.data(), m.quality.data(), m.n(), H,
                                          recognizerOptions(), fit, m.ids.data()));
    // A refusal resets the count and the ratio but does not write the mask, which keeps its
    // sevens.
    EXPECT_EQ(fit.inlierCount, 0);
    EXPECT_EQ(fit.inlierRatio, 0.0f);
    EXPECT_EQ(mask[0], 7);
}

TEST(HomographyRansac, RefusesSamplesOfOneGroupAndTooFewPairs) {
    const Matches m(false);
    HomographyEstimator estimator;
    std::vector<float> projected(2 * m.n());
    std::vector<int32_t> mask(m.n());
    RansacFit fit{projected.data(), mask.data()};
    float H[9];
    // With one id for all pairs, four pairs from different groups cannot be drawn.
    const std::vector<int32_t> oneGroup(m.n(), 3);
    EXPECT_FALSE(estimator.estimateRansac(m.src.data(), m.dst.data(), m.quality.data(), m.n(), H,
                                          recognizerOptions(), fit, oneGroup.data()));
    EXPECT_FALSE(estimator.estimateRansac(m.src.data(), m.dst.data(), m.quality.data(), 3, H,
                                          recognizerOptions(), fit, nullptr));
    RansacOptions none = recognizerOptions();
    // Without iterations no sample is tried, so there is no homography to return.
    none.iterations = 0;
    EXPECT_FALSE(estimator.estimateRansac(m.src.data(), m.dst.data(), m.quality.data(), m.n(), H,
                                          none, fit, nullptr));
}

// Sizes come unchecked from a file: zero or huge ones must simply fail the outline checks.
TEST(HomographyRansac, DamagedImageSizesFailTheChecksWithoutTrapping) {
    const Matches m(false);
    HomographyEstimator estimator;
    std::vector<float> projected(2 * m.n());
    std::vector<int32_t> mask(m.n());
    RansacFit fit{projected.data(), mask.data()};
    float H[9];
    for (int32_t height : {0, -450, 2147483647}) {
        RansacOptions options = recognizerOptions();
        options.srcHeight = height;
        // Width and height are both 2147483647 in the last case, so their product does not fit in
        // 32 bits. The zero height keeps a normal width, so that the zero alone causes the
        // failure.
        options.srcWidth = height == 0 ? 300 : 2147483647;
        EXPECT_FALSE(estimator.estimateRansac(m.src.data(), m.dst.data(), m.quality.data(), m.n(),
                                              H, options, fit, m.ids.data()));
    }
}

}  // namespace
}  // namespace tarvo
