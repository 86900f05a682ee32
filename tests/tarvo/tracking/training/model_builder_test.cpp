/*
 * Builds one small model from a generated picture and checks it both as data and as a target of
 * the C interface. The suite's setup keeps the built model and its saved bytes in statics that the
 * tests share and leave unchanged; a test that needs an altered model loads its own copy from the
 * bytes. The tracking tests start the library with that single target, feed rendered views and
 * shut everything down again. Reranking of keypoints is tested apart from the model, on numbers
 * worked by hand.
 */
#include "tarvo/tracking/training/model_builder.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <qel/tarvo.h>

#include "support/tarvo/byte_streams.h"
#include "support/tarvo/bytes_reader.h"
#include "support/tarvo/picture.h"
#include "support/tarvo/pinhole_renderer.h"
#include "tarvo/base/random.h"
#include "tarvo/tracking/model/model_file.h"

namespace tarvo {
namespace {

using testing::Camera;
using testing::Picture;
using testing::Pose;

// One model, built once for the suite: the build runs thousands of synthetic views.
class BuiltModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        randomSeed(3);
        source = new Picture(testing::makePicture(400, 300, 81));
        ModelBuildOptions options;
        options.depth = 8;
        options.numFerns = 15;
        options.numKeypoints = 40;
        options.patchRadius = 10;
        options.stableViews = 80;
        options.trainViews = 300;
        Owned<ModelData> model = modelDataBuild(source->pixels.data(), 400, 300, options);
        ASSERT_TRUE(model);
        // Set before saving so that the file carries it. With width 1 the reported positions are
        // in picture widths, the unit of the poses they are compared with.
        model->header_->physicalWidth_ = 1.0f;
        fixture::MemoryWriter sink;
        ASSERT_TRUE(modelDataSave(model.get(), &sink.stream, false, false));
        file = new std::vector<uint8_t>(sink.bytes);
        // Ownership moves to the static pointer for the life of the suite; the teardown adopts it
        // back into an Owned to free it.
        built = model.release();
    }
    static void TearDownTestSuite() {
        Owned<ModelData>::adopt(built).reset();
        delete file;
        delete source;
    }

    // Starts the library and the tracker, a 640 x 480 camera of focal length 500 following the
    // model in `bytes` as its one target.
    static void startTracking(const std::vector<uint8_t>& bytes, uint32_t& id) {
        // This reader lives only until the function returns, so loading has to take all it needs
        // from the bytes within the call.
        testing::BytesReader data(bytes);
        ASSERT_EQ(tarvoInitialize(nullptr), 0);
        // The vertical field of view in radians, from half the height over the focal length: 2 *
        // atan(240 / 500) is about 0.9, or 51 degrees.
        const TarvoCameraConfig config = {640, 480, 2.0f * std::atan(240.0f / 500.0f), 0, nullptr};
        ASSERT_EQ(tarvoTrackerSetCameraConfig(&config), 0);
        const TarvoReader reader = data.reader();
        ASSERT_EQ(tarvoLoadTarget(&id, &reader), 0);
        ASSERT_EQ(tarvoTrackerAddTarget(id), 0);
        ASSERT_EQ(tarvoTrackerStart(2), 0);
    }
    // Undoes the start in reverse: the tracker stops before its target is removed, and the target
    // is unloaded before the library ends.
    static void stopTracking(uint32_t id) {
        EXPECT_EQ(tarvoTrackerStop(), 0);
        EXPECT_EQ(tarvoTrackerRemoveTarget(id), 0);
        EXPECT_EQ(tarvoUnloadTarget(id), 0);
        EXPECT_EQ(tarvoTerminate(), 0);
    }

    static Picture* source;
    static std::vector<uint8_t>* file;
    static ModelData* built;
};

Picture* BuiltModel::source = nullptr;
std::vector<uint8_t>* BuiltModel::file = nullptr;
ModelData* BuiltModel::built = nullptr;

TEST_F(BuiltModel, HoldsEverySectionWithinItsLimits) {
    const ModelHeader& h = *built->header_;
    // The 400 x 300 source is scaled by 0.8 to fit 320 x 240.
    EXPECT_EQ(h.detModelWidth_, 320u);
    EXPECT_EQ(h.detModelHeight_, 240u);
    EXPECT_EQ(h.numKeypoints_, 40u);
    EXPECT_EQ(h.numFerns_, 15u);
    EXPECT_EQ(h.modelImageWidth_, 320u);
    EXPECT_EQ(h.modelImageHeight_, 240u);
    EXPECT_GT(h.numTrackingPoints_, 12u);
    ASSERT_EQ(built->gridLevelCounts_.size(), 3u);
    EXPECT_GE(built->gridLevelCounts_[0], 4u);
    int32_t classes = 0;
    // A slot with a negative idx holds no class, so the 40 slots may be partly empty, but more
    // than half must be in use.
    for (uint32_t i = 0; i < h.numKeypoints_; ++i) classes += built->keypoints_[i].idx >= 0;
    EXPECT_GT(classes, 20);
    // What was saved loads back and saves to the same bytes.
    fixture::MemoryReader reader(*file);
    ModelData loaded;
    ASSERT_TRUE(modelDataLoad(&reader.stream, &loaded));
    fixture::MemoryWriter sink;
    ASSERT_TRUE(modelDataSave(&loaded, &sink.stream, false, false));
    EXPECT_EQ(sink.bytes, *file);
}

TEST_F(BuiltModel, IsFoundAndTrackedThroughTheCInterface) {
    uint32_t id = 0;
    // A failed ASSERT in the helper only leaves the helper, so this wrapper is needed to end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(startTracking(*file, id));
    const Camera camera;
    const Picture background = testing::makePicture(640, 480, 82);
    for (const bool full : {false, true}) {
        ASSERT_EQ(tarvoTrackerSetFullResolutionDetection(full ? 1 : 0), 0);
        // Drops what the half-size round found, so that the full-size round has to detect the
        // target anew.
        ASSERT_EQ(tarvoTrackerReset(), 0);
        const Pose pose = testing::lookAt(1.4, 20, 15, 0);
        const Picture frame = testing::render(camera, pose, *source, &background);
        int32_t frames = 0;
        // The second round's stamps begin at 1001, past the at most ten of the first, so no frame
        // repeats an earlier stamp.
        uint64_t stamp = full ? 1000 : 0;
        while (frames < 10) {
            const TarvoFrame record = {0, 0, 0, ++stamp, frame.pixels.data()};
            // A return of 1 means the one target is found. The break skips the increment, so
            // frames counts the misses, and ten of them fail the check below.
            if (tarvoTrackerProcessFrame(&record) == 1) break;
            ++frames;
        }
        EXPECT_LT(frames, 10) << (full ? "full size" : "half size");
        TarvoTrackingResult r;
        ASSERT_EQ(tarvoTrackerGetResult(&r, id), 0);
        if (r.status == TARVO_TRACKING_STATUS_FOUND) {
            // The components are reordered and one is negated to match the axes rotationOf works
            // in; the position is used as it is.
            const float q[4] = {r.orientation[0], r.orientation[3], r.orientation[2],
                                -r.orientation[1]};
            const double C[3] = {r.position[0], r.position[1], r.position[2]};
            const Pose found = testing::poseFrom(testing::rotationOf(q), C);
            // Compares where the two poses put the picture's corners in the frame, so the limit of
            // 5 is in pixels.
            EXPECT_LT(testing::cornerRms(testing::pictureToFrame(camera, found, 400, 300),
                                         testing::pictureToFrame(camera, pose, 400, 300), 400, 300),
                      5.0);
        }
    }
    stopTracking(id);
}

// A file may place tracking points anywhere in the i32 range. Detection refines with them and
// tracking follows them; neither may read outside the model or the frame.
TEST_F(BuiltModel, TrackingPointsFarOutsideTheImageAreSurvived) {
    ModelData model;
    {
        fixture::MemoryReader reader(*file);
        ASSERT_TRUE(modelDataLoad(&reader.stream, &model));
    }
    const int32_t far[] = {INT32_MIN, INT32_MAX, -100000, 100000, -1, 320};
    // Changes every fourth value and leaves the others as built, cycling through the six extremes,
    // so index 24 gets INT32_MIN again. The values -1 and 320 lie just outside the 320-wide model
    // image.
    for (size_t i = 0; i < model.trackingPositions_.size(); i += 4) {
        model.trackingPositions_[i] = far[(i / 4) % 6];
    }
    fixture::MemoryWriter sink;
    ASSERT_TRUE(modelDataSave(&model, &sink.stream, false, false));
    const std::vector<uint8_t> odd = sink.bytes;
    uint32_t id = 0;
    ASSERT_NO_FATAL_FAILURE(startTracking(odd, id));
    const Camera camera;
    const Picture background = testing::makePicture(640, 480, 83);
    uint64_t stamp = 0;
    // Distance grows from 1.4 to 1.7 and roll from 10 to 25 degrees in small steps, so a target
    // once found can be tracked. The status is not checked: only the calls have to succeed.
    for (int32_t step = 0; step < 16; ++step) {
        const Pose pose = testing::lookAt(1.4 + 0.02 * step, 10 + step, 10, 0);
        const Picture frame = testing::render(camera, pose, *source, &background);
        const TarvoFrame record = {0, 0, 0, ++stamp, frame.pixels.data()};
        EXPECT_GE(tarvoTrackerProcessFrame(&record), 0);
        TarvoTrackingResult r;
        EXPECT_EQ(tarvoTrackerGetResult(&r, id), 0);
    }
    stopTracking(id);
}

TEST(ModelBuilder, RerankingPrefersGoodKeypointsWithinALevelQuota) {
    // K = 4 over L = 2: quota 2 (a level may take 3). Level 0 holds four good keypoints.
    ModelKeypoint kps[5] = {
        {0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {2, 0, 0, 0, 2}, {3, 0, 0, 0, 3}, {4, 0, 0, 1, 4}};
    // All of level 0 qualifies by recognition of at least 0.8, since no repeat rate reaches 0.5.
    // In the results u serves as the keypoint's name.
    const float recognition[5] = {0.9f, 0.85f, 0.95f, 0.99f, 0.7f};
    const float repeat[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.4f};  // the last qualifies by neither
    rerankKeypoints(kps, 5, 4, recognition, repeat, 2, 0.8f, 0.5f);
    // First pass, by product: 3 (0.396), 2 (0.285), 1 (0.17), then level 0 is full; 0 waits.
    EXPECT_EQ(kps[0].u, 3.0f);
    EXPECT_EQ(kps[1].u, 2.0f);
    EXPECT_EQ(kps[2].u, 1.0f);
    // Second pass: 4 (0.28), 0 (0.09), scored by their product alone.
    EXPECT_EQ(kps[3].u, 4.0f);
    EXPECT_FLOAT_EQ(kps[3].score, 0.7f * 0.4f);
    // Keypoint 0 is good but its level was full, and its 0.9 * 0.1 loses to 0.28, so it ends up
    // past the first four.
    EXPECT_EQ(kps[4].u, 0.0f);
    // Keypoint 1 has a bare product of only 0.17 against 0.28, so scores from the first pass must
    // be lifted above those of the second to keep the order.
    EXPECT_GT(kps[2].score, kps[3].score);
}

}  // namespace
}  // namespace tarvo
