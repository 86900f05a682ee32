/*
 * Tests target detection from end to end on rendered camera frames. A target is built from a
 * textured picture, the picture is rendered in a known pose over a background, and the frame's
 * features are passed to the detector. The full variant returns a homography and a pose, and its
 * homography is measured at the picture's corners against the true one. The other variant only
 * answers whether the target is there.
 */
#include "tarvo/tracking/detect/image_target_detector.h"

#include <utility>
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

class ImageTargetDetection : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed comes first, so that steps drawing from this generator repeat from run to
        // run and do not depend on which test ran before.
        randomSeed(11);
        picture = testing::makePicture(400, 300, 41);
        builder = makeOwned<ImageTargetBuilder>();
        ASSERT_TRUE(builder->build(&target, picture.pixels.data(), 400, 300, 0, 0, 400, 300, 2.0f));
        // The entry is given the address of the target, so the target has to stay in place while
        // the entry is used.
        entry.set(3, &target);
        background = testing::makePicture(camera.width, camera.height, 77);
        detector = makeOwned<ImageTargetDetector>();
        descriptor = makeOwned<GradientHistogramDescriptor>();
        // The renderer's camera matrix is double and the detector's is float, so it is copied
        // element by element.
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) K.m[r][c] = float(camera.K()[r][c]);
        }
    }

    // Detects in the frame; on success the RMS corner error against `truth`.
    bool detect(const Picture& frame, const Pose* truth, double* error) {
        // The count returned by the feature detector is not checked: a flat frame gives -1 and an
        // empty set, and the detector must then report no target by itself.
        DescriptorSet features;
        detectFrameFeatures(frame.pixels.data(), frame.width, frame.height, descriptor.get(), &work,
                            &features);
        Mat3 H{};
        float translation[3];
        Quaternion rotation;
        if (!detector->detect(entry, features, K, frame.pixels.data(), frame.width, frame.height,
                              &H, translation, &rotation)) {
            return false;
        }
        // Without a true pose no error is computed, so callers that expect a failure may pass null
        // for both pointers.
        if (truth != nullptr) {
            Mat3d found{};
            for (int r = 0; r < 3; ++r) {
                // The homography is widened to double to be compared with the true mapping from
                // the 400 x 300 picture to the frame.
                for (int c = 0; c < 3; ++c) found[r][c] = H.m[r][c];
            }
            *error = testing::cornerRms(found, testing::pictureToFrame(camera, *truth, 400, 300),
                                        400, 300);
        }
        return true;
    }

    bool detectByHomography(const Picture& frame) {
        DescriptorSet features;
        detectFrameFeatures(frame.pixels.data(), frame.width, frame.height, descriptor.get(), &work,
                            &features);
        return detector->detectByHomography(entry, features);
    }

    Camera camera;
    Mat3 K{};
    Picture picture, background;
    ImageTarget target;
    ImageTargetEntry entry;
    Owned<ImageTargetBuilder> builder;
    Owned<ImageTargetDetector> detector;
    Owned<GradientHistogramDescriptor> descriptor;
    GridFeatureWork work;
};

TEST_F(ImageTargetDetection, FindsTheTargetInManyPoses) {
    struct View {
        const char* name;
        Pose pose;
    };
    const View views[] = {
        {"frontal", testing::lookAt(1.4, 0, 0, 0)},
        {"rolled 90", testing::lookAt(1.6, 90, 0, 0)},
        {"rolled 180", testing::lookAt(1.4, 180, 0, 0)},
        {"tilted 35 about x", testing::lookAt(1.4, 0, 35, 0)},
        {"tilted 35 about y", testing::lookAt(1.4, 0, 0, 35)},
        {"off centre", testing::lookAt(1.8, 20, 10, -10, 0.3, 0.15)},
    };
    for (const View& v : views) {
        const Picture frame = testing::render(camera, v.pose, picture, &background);
        // Starts far above the limit, so an error that was never written fails the check below.
        double error = 1e9;
        ASSERT_TRUE(detect(frame, &v.pose, &error)) << v.name;
        EXPECT_LT(error, 3.0) << v.name;
    }
}

TEST_F(ImageTargetDetection, AnotherPictureOrAFlatFrameIsNotFound) {
    const Picture other = testing::makePicture(400, 300, 42);
    const Pose pose = testing::lookAt(1.4, 0, 0, 0);
    // The other picture has the same size and pose and differs only in its seed, 42 instead of 41.
    // Only the texture can tell them apart.
    EXPECT_FALSE(detect(testing::render(camera, pose, other, &background), nullptr, nullptr));
    EXPECT_FALSE(detect(testing::flatPicture(camera.width, camera.height, 100), nullptr, nullptr));
    EXPECT_FALSE(detect(background, nullptr, nullptr));
}

TEST_F(ImageTargetDetection, AScaleWhosePoseIsRefusedGivesWayToTheNext) {
    // The finest set keeps its descriptors, so it still matches, but its positions are
    // scrambled: no pose fits them, and the next scale must be tried.
    DescriptorSet& finest = target.descriptorSets[0];
    const uint32_t n = finest.size();
    // The first loop line mirrors x across the set, the second swaps y with the feature a third of
    // the set further on. With n = 9, feature 0 trades x with feature 8 and y with feature 3, so x
    // and y no longer belong together.
    for (uint32_t i = 0; i < n / 2; ++i) {
        std::swap(finest[i].x, finest[n - 1 - i].x);
        std::swap(finest[i].y, finest[(i + n / 3) % n].y);
    }
    const Pose pose = testing::lookAt(1.4, 0, 0, 0);
    double error = 1e9;
    // A detector that stopped at the first scale with enough matches would fail here. The usual
    // error limit also shows that the pose comes from intact positions.
    ASSERT_TRUE(detect(testing::render(camera, pose, picture, &background), &pose, &error));
    EXPECT_LT(error, 3.0);
}

TEST_F(ImageTargetDetection, HomographyVariantFindsOnlyTheTarget) {
    struct View {
        const char* name;
        Pose pose;
    };
    const Picture other = testing::makePicture(400, 300, 42);
    // There is no pose to measure in this variant, so these views only need a yes.
    const View views[] = {
        {"frontal", testing::lookAt(1.4, 0, 0, 0)},
        {"rolled 90", testing::lookAt(1.6, 90, 0, 0)},
        {"tilted 35 about y", testing::lookAt(1.4, 0, 0, 35)},
    };
    for (const View& v : views) {
        EXPECT_TRUE(detectByHomography(testing::render(camera, v.pose, picture, &background)))
            << v.name;
    }
    const Pose pose = testing::lookAt(1.4, 0, 0, 0);
    EXPECT_FALSE(detectByHomography(testing::render(camera, pose, other, &background)));
    EXPECT_FALSE(detectByHomography(testing::flatPicture(camera.width, camera.height, 100)));
    // An empty feature set must give a plain no.
    EXPECT_FALSE(detector->matchSetByHomography(entry, 4, DescriptorSet{}));
}

}  // namespace
}  // namespace tarvo
