// Targets followed through the C interface on noisy, softened 1280 x 800 frames over a
// cluttered background: a long journey that comes back to where it began, and a target that
// leaves the view and returns.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qel/tarvo.h>

#include "support/tarvo/bytes_reader.h"
#include "support/tarvo/tracking_scene.h"
#include "tarvo/base/random.h"

#ifndef TARVO_TRACKING_TEST_DATA
#error "TARVO_TRACKING_TEST_DATA names the folder of the tracking tests' model and pictures"
#endif

namespace tarvo {
namespace {

using testing::Picture;
using testing::Pose;

enum class Kind { kImage, kModel };

void PrintTo(Kind kind, std::ostream* out) {
    *out << (kind == Kind::kModel ? "model" : "image");
}

std::string dataPath(const char* name) {
    return std::string(TARVO_TRACKING_TEST_DATA) + "/" + name;
}

class FollowingOnNoisyFrames : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        picture = testing::readPgm(dataPath("picture-00.pgm"));
        ASSERT_FALSE(picture.pixels.empty());
        randomSeed(1);
        ASSERT_EQ(tarvoInitialize(nullptr), 0);
        const TarvoCameraConfig config = testing::cameraConfigOf(testing::kMainCamera);
        ASSERT_EQ(tarvoTrackerSetCameraConfig(&config), 0);
        if (GetParam() == Kind::kModel) {
            const std::vector<uint8_t> file = testing::readFile(dataPath("model.bin"));
            ASSERT_FALSE(file.empty());
            testing::BytesReader bytes(file);
            const TarvoReader reader = bytes.reader();
            ASSERT_EQ(tarvoLoadTarget(&id, &reader), 0);
        } else {
            ASSERT_EQ(tarvoCreateTargetFromImage(&id, picture.pixels.data(),
                                                 uint32_t(picture.width), uint32_t(picture.height),
                                                 0, 0, picture.width, picture.height, 1.0f),
                      0);
        }
        ASSERT_EQ(tarvoTrackerAddTarget(id), 0);
        ASSERT_EQ(tarvoTrackerStart(4), 0);
    }

    void TearDown() override {
        EXPECT_EQ(tarvoTrackerStop(), 0);
        EXPECT_EQ(tarvoTrackerRemoveTarget(id), 0);
        EXPECT_EQ(tarvoUnloadTarget(id), 0);
        EXPECT_EQ(tarvoTerminate(), 0);
    }

    TarvoTrackingResult process(const Picture& frame) {
        const TarvoFrame record = {0, 0, 0, ++stamp, frame.pixels.data()};
        EXPECT_GE(tarvoTrackerProcessFrame(&record), 0);
        TarvoTrackingResult r;
        EXPECT_EQ(tarvoTrackerGetResult(&r, id), 0);
        return r;
    }

    // Feeds the picture at the pose until it is found, at most ten frames.
    bool find(const Pose& pose) {
        const Picture clean = frames.render(pose, picture);
        for (int i = 0; i < 10; ++i) {
            if (process(frames.noisy(clean)).status == TARVO_TRACKING_STATUS_FOUND) return true;
        }
        return false;
    }

    double error(const TarvoTrackingResult& r, const Pose& truth) const {
        return testing::outlineError(testing::kMainCamera, r, truth, picture.width, picture.height);
    }

    Picture picture;
    testing::SceneFrames frames{testing::kMainCamera, 11};
    uint32_t id = 0;
    uint64_t stamp = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 300 frames: 20 still at the start, a loop of 240 that turns, tilts, nears, backs off and
// slides the target, and 40 still again at the start. Whatever error the track gathers on the way
// must not stay with it when it is back.
TEST_P(FollowingOnNoisyFrames, ComesBackFromALongJourneyWithoutDrift) {
    const Pose start = testing::lookAt(1.6, 0, 10, 0);
    ASSERT_TRUE(find(start));
    constexpr int kStill = 20, kLoop = 240, kSettle = 40;
    std::vector<double> atStart, atEnd, all;
    int lost = 0;
    const Picture still = frames.render(start, picture);
    for (int i = 0; i < kStill + kLoop + kSettle; ++i) {
        Pose pose = start;
        const bool moving = i >= kStill && i < kStill + kLoop;
        if (moving) {
            const double u = 2 * M_PI * (i - kStill) / kLoop;
            pose = testing::lookAt(1.6 + 0.4 * (1 - std::cos(u)), 40 * std::sin(u),
                                   10 + 25 * std::sin(2 * u), 20 * (1 - std::cos(u)),
                                   0.25 * std::sin(u), 0.1 * std::sin(2 * u));
        }
        const TarvoTrackingResult r =
            process(frames.noisy(moving ? frames.render(pose, picture) : still));
        if (r.status != TARVO_TRACKING_STATUS_FOUND) {
            ++lost;
            continue;
        }
        const double e = error(r, pose);
        all.push_back(e);
        // The last ten frames of both still stretches: the end one first recovers from the
        // lag of the last moves.
        if (i >= kStill / 2 && i < kStill) atStart.push_back(e);
        if (i >= kStill + kLoop + kSettle - kStill / 2) atEnd.push_back(e);
    }
    EXPECT_EQ(lost, 0);
    ASSERT_EQ(atStart.size(), size_t(kStill / 2));
    ASSERT_EQ(atEnd.size(), size_t(kStill / 2));
    EXPECT_LT(median(all), 1.5);
    // Back at the start the track is as good as it began, within a tenth of a pixel.
    EXPECT_LE(median(atEnd), median(atStart) + 0.1)
        << "start " << median(atStart) << " px, end " << median(atEnd) << " px";
}

// Coasting keeps the last pose, reported found, for five frames; the sixth loses the target,
// and it is found again when it comes back.
TEST_P(FollowingOnNoisyFrames, CoastsFiveFramesIsLostOnTheSixthAndIsFoundAgain) {
    const Pose pose = testing::lookAt(1.6, 15, 20, -10, 0.1, 0);
    ASSERT_TRUE(find(pose));
    const TarvoTrackingResult last = process(frames.noisy(frames.render(pose, picture)));
    ASSERT_EQ(last.status, uint32_t{TARVO_TRACKING_STATUS_FOUND});
    const Picture empty = frames.empty();
    for (int i = 0; i < 5; ++i) {
        const TarvoTrackingResult r = process(frames.noisy(empty));
        ASSERT_EQ(r.status, uint32_t{TARVO_TRACKING_STATUS_FOUND}) << i;
        for (int a = 0; a < 3; ++a) EXPECT_EQ(r.position[a], last.position[a]) << i;
        for (int a = 0; a < 4; ++a) EXPECT_EQ(r.orientation[a], last.orientation[a]) << i;
    }
    const TarvoTrackingResult gone = process(frames.noisy(empty));
    EXPECT_EQ(gone.status, uint32_t{TARVO_TRACKING_STATUS_NOT_FOUND});
    for (float p : gone.position) EXPECT_EQ(p, 0.0f);

    const Pose back = testing::lookAt(1.7, -20, 0, 15, -0.1, 0.05);
    ASSERT_TRUE(find(back));
    TarvoTrackingResult r;
    ASSERT_EQ(tarvoTrackerGetResult(&r, id), 0);
    EXPECT_LT(error(r, back), 5.0);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, FollowingOnNoisyFrames,
                         ::testing::Values(Kind::kImage, Kind::kModel),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param == Kind::kModel ? "Model" : "Image");
                         });

}  // namespace
}  // namespace tarvo
