// Targets tracked through the exported functions on frames rendered at known poses.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qel/tarvo.h>

#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/picture.h"
#include "support/tarvo/pinhole_renderer.h"
#include "tarvo/api/detection_slots.h"

namespace tarvo {
namespace {

using testing::Camera;
using testing::Picture;
using testing::Pose;

// Starts the library on a counting allocator, with a 640x480 camera and one target made from a
// generated picture. The target is loaded but not attached and the tracker is not started: each
// test does that itself, which lets it check the calls in other orders too.
class TrackingApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tarvoInitialize(&allocator.hooks()), 0);
        // The vertical field of view for a half height of 240 pixels at a focal length of 500: 2 *
        // atan(0.48), about 0.895 rad.
        const float fov = 2.0f * std::atan(240.0f / 500.0f);
        const TarvoCameraConfig config = {640, 480, fov, 0, nullptr};
        ASSERT_EQ(tarvoTrackerSetCameraConfig(&config), 0);
        picture = testing::makePicture(400, 300, 71);
        background = testing::makePicture(640, 480, 72);
        ASSERT_EQ(tarvoCreateTargetFromImage(&targetId, picture.pixels.data(), 400, 300, 0, 0, 400,
                                             300, 1.0f),
                  0);
    }

    // The order matters: an attached target cannot be unloaded, and a loaded one makes
    // tarvoTerminate refuse. The first two results are not checked, because a test may already
    // have stopped the tracker or may never have attached the target.
    void TearDown() override {
        tarvoTrackerStop();
        tarvoTrackerRemoveTarget(targetId);
        EXPECT_EQ(tarvoUnloadTarget(targetId), 0);
        EXPECT_EQ(tarvoTerminate(), 0);
        EXPECT_EQ(allocator.liveBlocks(), 0);
    }

    // Returns the call's own status: negative for an error, otherwise 1 in these tests while the
    // target is tracked and 0 when it is not. The stamp is raised before use, so the first frame
    // has time 1 and times strictly increase.
    int32_t process(const Picture& frame) {
        const TarvoFrame record = {0, 0, 0, ++stamp, frame.pixels.data()};
        return tarvoTrackerProcessFrame(&record);
    }

    // RMS corner error of a result against the true pose.
    double error(const TarvoTrackingResult& r, const Pose& truth) const {
        // Reorders the reported orientation into the quaternion that rotationOf takes. A frontal
        // view, reported as (0, 0, 0, 1), becomes (0, 1, 0, 0), a half turn and not the identity.
        // The opposite sign gives the same rotation.
        const float q[4] = {r.orientation[0], r.orientation[3], r.orientation[2],
                            -r.orientation[1]};
        const double C[3] = {r.position[0], r.position[1], r.position[2]};
        const Pose found = testing::poseFrom(testing::rotationOf(q), C);
        // Both poses project the same 400x300 picture into the frame, so the error is measured
        // where the corners land, and position and angle errors count together.
        return testing::cornerRms(testing::pictureToFrame(camera, found, 400, 300),
                                  testing::pictureToFrame(camera, truth, 400, 300), 400, 300);
    }

    testing::CountingAllocator allocator;
    Camera camera;
    Picture picture, background;
    uint32_t targetId = 0;
    uint64_t stamp = 0;
};

TEST_F(TrackingApi, FindsTracksAndReportsThePoseInTheTargetsFrame) {
    ASSERT_EQ(tarvoTrackerAddTarget(targetId), 0);
    EXPECT_EQ(tarvoTrackerAddTarget(targetId), TARVO_ERROR_IN_USE);
    ASSERT_EQ(tarvoTrackerStart(4), 0);
    TarvoTrackingResult r;
    ASSERT_EQ(tarvoTrackerGetResult(&r, targetId), 0);
    EXPECT_EQ(r.status, uint32_t{TARVO_TRACKING_STATUS_NONE});

    // A frontal view at 1.5 widths: the camera at (0, 0, 1.5), orientation (0, 0, 0, +-1).
    const Pose frontal = testing::lookAt(1.5, 0, 0, 0);
    ASSERT_EQ(process(testing::render(camera, frontal, picture, &background)), 1);
    ASSERT_EQ(tarvoTrackerGetResult(&r, targetId), 0);
    EXPECT_EQ(r.status, uint32_t{TARVO_TRACKING_STATUS_FOUND});
    EXPECT_NEAR(r.position[0], 0.0f, 0.03f);
    EXPECT_NEAR(r.position[1], 0.0f, 0.03f);
    EXPECT_NEAR(r.position[2], 1.5f, 0.05f);
    // A quaternion and its negative are the same rotation, so the sign is left open.
    EXPECT_NEAR(std::abs(r.orientation[3]), 1.0f, 0.01f);

    std::vector<double> errors;
    for (int i = 1; i <= 20; ++i) {
        // The pose drifts a little per frame, so that it can be followed from the last one: by i =
        // 20 the distance has gone from 1.5 to 1.3 and the first angle has reached 40.
        const Pose pose = testing::lookAt(1.5 - 0.01 * i, 2.0 * i, 1.0 * i, -0.7 * i, 0.005 * i);
        ASSERT_EQ(process(testing::render(camera, pose, picture, &background)), 1) << i;
        uint64_t time = 0;
        ASSERT_EQ(tarvoTrackerGetResultWithTime(&r, &time, targetId), 0);
        EXPECT_EQ(time, stamp);
        errors.push_back(error(r, pose));
    }
    // Sorted so that quantiles can be read by index. With 20 errors these are entries 10 and 18:
    // at least 11 frames must stay below 1.5, and only the single worst may reach 5.0 or more.
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 1.5);
    EXPECT_LT(errors[errors.size() * 9 / 10], 5.0);

    TarvoTrackingResult all[4];
    EXPECT_EQ(tarvoTrackerGetResults(all, 4), 1);
    EXPECT_EQ(all[0].targetId, targetId);
}

// Background frames show no target, yet the first five still return 1, since the tracker carries
// the last pose on. The sixth returns 0 and the status changes to NOT_FOUND.
TEST_F(TrackingApi, AVanishedTargetCoastsFiveFramesIsLostOnTheSixthAndIsFoundAgain) {
    ASSERT_EQ(tarvoTrackerAddTarget(targetId), 0);
    ASSERT_EQ(tarvoTrackerStart(4), 0);
    const Pose pose = testing::lookAt(1.5, 30, 20, 0);
    const Picture seen = testing::render(camera, pose, picture, &background);
    ASSERT_EQ(process(seen), 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(process(background), 1) << i;
    EXPECT_EQ(process(background), 0);
    TarvoTrackingResult r;
    ASSERT_EQ(tarvoTrackerGetResult(&r, targetId), 0);
    EXPECT_EQ(r.status, uint32_t{TARVO_TRACKING_STATUS_NOT_FOUND});
    // Counts the misses before the target is found again. Success on the third try leaves 2; ten
    // misses in a row leave 10 and fail the test.
    int frames = 0;
    while (frames < 10 && process(seen) != 1) ++frames;
    EXPECT_LT(frames, 10);
}

// Here frames are only submitted, and three worker threads do the work by running jobs. The target
// is detached and attached again meanwhile, so both calls must cope with jobs in progress.
TEST_F(TrackingApi, JobModeRunsOnSeveralThreadsWhileTargetsComeAndGo) {
    ASSERT_EQ(tarvoTrackerAddTarget(targetId), 0);
    ASSERT_EQ(tarvoTrackerStart(4), 0);
    std::vector<Picture> frames;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(
            testing::render(camera, testing::lookAt(1.5, 3.0 * i, 0, 0), picture, &background));
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            while (!done.load()) {
                const int32_t status = tarvoTrackerRunJob();
                // Worker threads may find the queue empty at any moment, so NO_JOB is a normal
                // answer; any other error fails the test.
                EXPECT_TRUE(status == 0 || status == 1 || status == TARVO_ERROR_NO_JOB) << status;
                if (status == TARVO_ERROR_NO_JOB) std::this_thread::yield();
            }
        });
    }
    for (int i = 0; i < 24; ++i) {
        // The record points into frames, which lives until after tarvoTrackerStop, so queued jobs
        // keep valid pixels.
        const TarvoFrame record = {0, 0, 0, ++stamp,
                                   frames[size_t(i) % frames.size()].pixels.data()};
        EXPECT_GE(tarvoTrackerSubmitFrame(&record), 0);
        // Removed after frame 8 and added back after frame 12, so frames 9 to 12 are submitted
        // with no target attached.
        if (i == 8) {
            EXPECT_EQ(tarvoTrackerRemoveTarget(targetId), 0);
        }
        if (i == 12) {
            EXPECT_EQ(tarvoTrackerAddTarget(targetId), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The workers are joined before the stop, so no thread is left to drain the queue and the stop
    // has to deal with the remaining jobs itself.
    done = true;
    for (std::thread& t : workers) t.join();
    // Stopping with jobs still queued gives back what they hold: the target can be unloaded.
    EXPECT_EQ(tarvoTrackerStop(), 0);
    EXPECT_EQ(tarvoTrackerRemoveTarget(targetId), 0);
    EXPECT_EQ(tarvoUnloadTarget(targetId), 0);
    // TearDown unloads targetId and expects success, so a new target must replace the one unloaded
    // above.
    ASSERT_EQ(tarvoCreateTargetFromImage(&targetId, picture.pixels.data(), 400, 300, 0, 0, 400, 300,
                                         1.0f),
              0);
}

TEST_F(TrackingApi, ChecksOfTheTrackerCalls) {
    EXPECT_EQ(tarvoTrackerRunJob(), TARVO_ERROR_NOT_STARTED);
    EXPECT_EQ(tarvoTrackerStart(101), TARVO_ERROR_INVALID_ARGUMENT);
    // Each entry is to be refused: four for their size, two for the field of view and the last for
    // a reserved field that is not zero. 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, and
    // NAN makes every ordered comparison false, so a check for fov <= 0 alone would let it pass.
    const TarvoCameraConfig bad[] = {
        {1288, 720, 0.9f, 0, nullptr}, {144, 120, 0.9f, 0, nullptr},
        {160, 112, 0.9f, 0, nullptr},  {65536, 65536, 0.9f, 0, nullptr},
        {640, 480, 0.0f, 0, nullptr},  {640, 480, NAN, 0, nullptr},
        {640, 480, 0.9f, 1, nullptr}};
    for (const TarvoCameraConfig& c : bad) {
        EXPECT_EQ(tarvoTrackerSetCameraConfig(&c), TARVO_ERROR_INVALID_ARGUMENT) << c.width;
    }
    const float K[9] = {};
    const TarvoCameraConfig withIntrinsics = {640, 480, 0.9f, 0, K};
    EXPECT_EQ(tarvoTrackerSetCameraConfig(&withIntrinsics), TARVO_ERROR_INVALID_ARGUMENT);
    // Zero is an accepted argument, unlike 101 above. The tracker then runs with no target, so
    // there is no job and the frame returns 0.
    ASSERT_EQ(tarvoTrackerStart(0), 0);
    EXPECT_EQ(tarvoTrackerRunJob(), TARVO_ERROR_NO_JOB);
    EXPECT_EQ(tarvoTrackerProcessFrame(nullptr), TARVO_ERROR_NULL_POINTER);
    EXPECT_EQ(process(background), 0);
    EXPECT_EQ(tarvoTrackerSetFullResolutionDetection(2), TARVO_ERROR_INVALID_ARGUMENT);
    // Attached to a tracker without a session: no result for it, and it cannot be unloaded.
    ASSERT_EQ(tarvoTrackerAddTarget(targetId), 0);
    EXPECT_EQ(tarvoUnloadTarget(targetId), TARVO_ERROR_IN_USE);
    EXPECT_EQ(tarvoTrackerRemoveTarget(12345), TARVO_ERROR_INVALID_ARGUMENT);
    uint32_t defaultId = 0;
    ASSERT_EQ(tarvoTrackerGetDefaultId(&defaultId), 0);
    EXPECT_EQ(tarvoTrackerDestroy(defaultId), TARVO_ERROR_INVALID_ARGUMENT);
    uint32_t extra = 0;
    ASSERT_EQ(tarvoTrackerCreate(&extra), 0);
    // A created tracker can be destroyed only while stopped. After that its id is no longer known,
    // so a further stop is an invalid argument and not a state error.
    EXPECT_EQ(tarvoTrackerInstanceStart(extra, 2), 0);
    EXPECT_EQ(tarvoTrackerDestroy(extra), TARVO_ERROR_RUNNING);
    EXPECT_EQ(tarvoTrackerInstanceStop(extra), 0);
    EXPECT_EQ(tarvoTrackerDestroy(extra), 0);
    EXPECT_EQ(tarvoTrackerInstanceStop(extra), TARVO_ERROR_INVALID_ARGUMENT);
}

// Zero and one slot are accepted, two are not, and the count can change only while the tracker is
// stopped. The same picture is shown in both halves, so the slot count alone decides whether the
// target is found.
TEST_F(TrackingApi, WithoutADetectionSlotNothingIsDetectedAndTheCountIsFixedWhileStarted) {
    EXPECT_EQ(tarvoTrackerSetDetectionSlotCount(2), TARVO_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(tarvoTrackerSetDetectionSlotCount(0), 0);
    ASSERT_EQ(tarvoTrackerAddTarget(targetId), 0);
    ASSERT_EQ(tarvoTrackerStart(4), 0);
    EXPECT_EQ(tarvoTrackerSetDetectionSlotCount(1), TARVO_ERROR_RUNNING);
    const Picture seen =
        testing::render(camera, testing::lookAt(1.5, 0, 0, 0), picture, &background);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(process(seen), 0) << i;

    ASSERT_EQ(tarvoTrackerStop(), 0);
    ASSERT_EQ(tarvoTrackerSetDetectionSlotCount(1), 0);
    ASSERT_EQ(tarvoTrackerStart(4), 0);
    EXPECT_EQ(process(seen), 1);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Every allocation of a tracking run fails once in turn: nothing crashes or leaks, and the
// tracker never stays busy. The allocations are shared out over four cases, each short enough
// under the sanitizers.
class TrackingUnderFailingAllocations : public ::testing::TestWithParam<int> {};

// Repeats a whole run, from initialize to terminate, with a different allocation failing each
// time. Case 0 takes k = 1, 149, 297 and so on, case 1 starts at 38, case 2 at 75 and case 3 at
// 112; together they step through the run 37 allocations at a time, up to 4000.
TEST_P(TrackingUnderFailingAllocations, NeverCrashesLeaksOrStaysBusy) {
    const Picture picture = testing::makePicture(400, 300, 91);
    const Camera camera;
    const Picture background = testing::makePicture(640, 480, 92);
    std::vector<Picture> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(
            testing::render(camera, testing::lookAt(1.5, 4.0 * i, 0, 0), picture, &background));
    }
    const float fov = 2.0f * std::atan(240.0f / 500.0f);
    const TarvoCameraConfig config = {640, 480, fov, 0, nullptr};
    for (uint64_t k = 1 + 37 * uint64_t(GetParam()); k < 4000; k += 4 * 37) {
        testing::CountingAllocator allocator;
        ASSERT_EQ(tarvoInitialize(&allocator.hooks()), 0);
        ASSERT_EQ(tarvoTrackerSetCameraConfig(&config), 0);
        uint32_t id = 0;
        ASSERT_EQ(
            tarvoCreateTargetFromImage(&id, picture.pixels.data(), 400, 300, 0, 0, 400, 300, 1.0f),
            0);
        // Counted from the allocations made so far, so that start-up and target creation succeed
        // and the failure falls into the tracking calls.
        allocator.failAllocation(allocator.allocations() + k);
        const int32_t added = tarvoTrackerAddTarget(id);
        const int32_t started = tarvoTrackerStart(2);
        for (size_t f = 0; f < frames.size(); ++f) {
            const TarvoFrame record = {0, 0, 0, f + 1, frames[f].pixels.data()};
            const int32_t status = tarvoTrackerProcessFrame(&record);
            // A frame may fail for lack of memory, but it must release the tracker, or the next
            // frame would be answered with BUSY.
            EXPECT_NE(status, TARVO_ERROR_BUSY) << k;
        }
        // The failure is withdrawn first, so that the cleanup below is expected to succeed in
        // full.
        allocator.failAllocation(0);
        // Only steps that succeeded are undone: stopping a tracker that never started, or removing
        // a target that was never added, could not be expected to return 0.
        if (started == 0) {
            EXPECT_EQ(tarvoTrackerStop(), 0) << k;
        }
        if (added == 0) {
            EXPECT_EQ(tarvoTrackerRemoveTarget(id), 0) << k;
        }
        EXPECT_EQ(tarvoUnloadTarget(id), 0) << k;
        EXPECT_EQ(tarvoTerminate(), 0) << k;
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
    }
}

// Range(0, 4) gives 0 to 3. The four cases must match the factor 4 in the loop's step: with only
// three, k = 112, 260 and so on would never be tried.
INSTANTIATE_TEST_SUITE_P(Quarters, TrackingUnderFailingAllocations, ::testing::Range(0, 4));

}  // namespace
}  // namespace tarvo
