/*
 * Follows a planar target through rendered frames and checks the state and pose that the tracker
 * reports. The fixture builds the target and renders the very tracking image stored in it; a test
 * seeds the tracker with a known pose and then feeds it frames one at a time. State 2 means the
 * target was found in the frame, 1 that it is coasting on earlier frames, and 0 that it is lost.
 * The tracker carries its state from frame to frame, so the order of the calls matters.
 */
#include "tarvo/tracking/follow/target_tracker.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/picture.h"
#include "support/tarvo/pinhole_renderer.h"
#include "tarvo/base/random.h"

namespace tarvo {
namespace {

using testing::Camera;
using testing::Mat3d;
using testing::Picture;
using testing::Pose;

Mat3 toMat3(const Mat3d& m) {
    Mat3 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out.m[r][c] = float(m[r][c]);
    }
    return out;
}

// An image target built from a generated picture, followed through frames rendered at known
// poses by the test's own camera.
class Following : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed seed, set before the target is built, keeps draws from the shared generator the
        // same from run to run.
        randomSeed(5);
        source = testing::makePicture(400, 300, 31);
        builder = makeOwned<ImageTargetBuilder>();
        ASSERT_TRUE(builder->build(&target, source.pixels.data(), 400, 300, 0, 0, 400, 300, 1.0f));
        // The tracking image is the region itself (400 wide), so plane units are its width.
        picture = Picture{400, 300,
                          std::vector<uint8_t>(target.trackingImage->pixels(),
                                               target.trackingImage->pixels() + 400 * 300)};
        background = testing::makePicture(camera.width, camera.height, 99);
        tracker = makeOwned<TargetTracker>();
        ASSERT_TRUE(tracker->initFromImageTarget(7, &target));
    }

    // Stands in for a detector: gives the tracker the homography, camera centre and rotation of
    // one known pose. It must run before the first frame that is expected to be tracked.
    void seedAt(const Pose& pose) {
        const Mat3d H = testing::pictureToFrame(camera, pose, 400, 300);
        float h[3][4] = {};
        for (int r = 0; r < 3; ++r) {
            // A homography is defined up to scale, so it is divided by its last element to make
            // that 1. The fourth column of h stays zero.
            for (int c = 0; c < 3; ++c) h[r][c] = float(H[r][c] / H[2][2]);
        }
        const auto q = testing::quaternionOf(pose.R);
        const auto c = pose.centre();
        const float translation[3] = {float(c[0]), float(c[1]), float(c[2])};
        const Quaternion rotation(q[0], q[1], q[2], q[3]);
        tracker->startFromDetection(h, translation, &rotation);
    }

    // One frame: the state, and the RMS corner error of the reported pose against the truth.
    int32_t step(const Picture& frame, const Pose* truth, double* error) {
        FramePyramid pyramid;
        // This copy lives until the end of the function, so the pixels outlast the pyramid built
        // from them.
        std::vector<uint8_t> pixels = frame.pixels;
        buildFramePyramid(pyramid, pixels.data(), frame.width, frame.height, 4);
        float translation[3];
        Quaternion rotation;
        const int32_t state = tracker->update(pyramid, 4, K, translation, &rotation);
        // A lost frame has no pose to measure, so error is then left as it was. Callers without a
        // truth may pass null for both pointers.
        if (truth != nullptr && state != 0) {
            const float q[4] = {rotation[0], rotation[1], rotation[2], rotation[3]};
            const double C[3] = {translation[0], translation[1], translation[2]};
            const Pose found = testing::poseFrom(testing::rotationOf(q), C);
            *error =
                testing::cornerRms(testing::pictureToFrame(camera, found, 400, 300),
                                   testing::pictureToFrame(camera, *truth, 400, 300), 400, 300);
        }
        releaseFramePyramid(pyramid);
        return state;
    }

    Camera camera;
    // The initialiser reads camera, so camera must stay declared above K: members are initialised
    // in order of declaration.
    Mat3 K = toMat3(camera.K());
    Picture source, picture, background;
    ImageTarget target;
    Owned<ImageTargetBuilder> builder;
    // Declared after target, which it was given by pointer, so it is destroyed first.
    Owned<TargetTracker> tracker;
};

TEST_F(Following, AMovingTargetIsTrackedWithinAFewPixels) {
    Pose pose = testing::lookAt(1.3, 0, 0, 0);
    seedAt(pose);
    std::vector<double> errors;
    for (int i = 1; i <= 24; ++i) {
        // Distance, angles and offsets all change a little per frame; the first argument grows
        // from 1.31 to 1.54 over the 24 frames.
        pose = testing::lookAt(1.3 + 0.01 * i, 1.0 * i, 0.8 * i, -0.5 * i, 0.004 * i, -0.003 * i);
        // The huge starting value fails the limits below if step leaves the error unwritten.
        double error = 1e9;
        ASSERT_EQ(step(testing::render(camera, pose, picture, &background), &pose, &error), 2)
            << "frame " << i;
        errors.push_back(error);
    }
    std::sort(errors.begin(), errors.end());
    // With 24 errors this is the 13th smallest, so a few poor frames cannot spoil the median; the
    // largest has its own, looser limit.
    EXPECT_LT(errors[errors.size() / 2], 1.5);
    EXPECT_LT(errors.back(), 5.0);
}

TEST_F(Following, AVanishedTargetCoastsFiveFramesAndIsLostOnTheSixth) {
    const Pose pose = testing::lookAt(1.3, 10, 15, 0);
    seedAt(pose);
    double error = 0;
    // One good frame comes first, so the misses are counted from a tracked state.
    ASSERT_EQ(step(testing::render(camera, pose, picture, &background), &pose, &error), 2);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(step(background, nullptr, nullptr), 1) << i;
    EXPECT_EQ(step(background, nullptr, nullptr), 0);
    EXPECT_EQ(tracker->current().valid, 0);
    // Until it is seeded again every frame reports lost.
    EXPECT_EQ(step(testing::render(camera, pose, picture, &background), nullptr, nullptr), 0);
}

TEST_F(Following, ARecordThatWasNeverSeededReportsLostAndZero) {
    FramePyramid pyramid;
    std::vector<uint8_t> pixels = background.pixels;
    buildFramePyramid(pyramid, pixels.data(), camera.width, camera.height, 4);
    float translation[3] = {9, 9, 9};
    Quaternion rotation(0.5f, 0.5f, 0.5f, 0.5f);
    // A lost update clears the translation yet does not write the rotation, so a caller must look
    // at the state before using either.
    EXPECT_EQ(tracker->update(pyramid, 4, K, translation, &rotation), 0);
    EXPECT_EQ(translation[0], 0.0f);
    EXPECT_EQ(rotation[0], 0.5f);  // untouched
    releaseFramePyramid(pyramid);
}

}  // namespace
}  // namespace tarvo
