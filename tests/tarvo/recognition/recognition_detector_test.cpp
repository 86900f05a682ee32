/*
 * Runs the whole detector on rendered frames whose right answer is known. A Placed names a target
 * and a View; render turns these into a frame and hands back the homographies, and the Recognition
 * fixture compares the corners that detect reports with those the homographies give. A Scene,
 * loaded once and shared, holds the pictures and the dictionary, which detectors bind by pointer.
 * A detector has to be initialised and bound to a dictionary before detect will run. The last
 * tests use damaged dictionaries and failing allocations.
 */
#include "tarvo/recognition/pipeline/recognition_detector.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/byte_streams.h"
#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/printed_lines.h"
#include "support/tarvo/recognition_scene.h"
#include "tarvo/base/random.h"
#include "tarvo/recognition/dictionary/dictionary_file.h"

namespace tarvo {
namespace {

using fixture::Picture;
using fixture::View;

constexpr int32_t kFrameWidth = 1280;
constexpr int32_t kFrameHeight = 800;
constexpr int kPictures = 24;

// The standard pictures and their dictionary, loaded once for the suite.
struct Scene {
    Scene() : pictures(fixture::standardPictures()) {
        fixture::MemoryReader reader(fixture::standardDictionaryBytes());
        loaded = recognitionDictionaryLoad(&reader.stream, &dictionary);
    }
    const std::vector<Picture>& pictures;
    RecognitionDictionary dictionary;
    bool loaded = false;
};

Scene& scene() {
    // Made on first use and not deleted, so the dictionary outlives the detectors bound to it,
    // whatever the order of destruction at exit.
    static Scene* s = new Scene();
    return *s;
}

struct Placed {
    int32_t target;
    View view;
};

// out receives the homographies in the order of placed, so H[i] belongs to placed[i]. The same
// matrices serve for drawing the frame and as the truth to measure against.
std::vector<uint8_t> render(const std::vector<Placed>& placed,
                            std::vector<std::vector<double>>* out = nullptr) {
    std::vector<const Picture*> pictures;
    std::vector<std::vector<double>> homographies;
    for (const Placed& p : placed) {
        pictures.push_back(&scene().pictures[size_t(p.target)]);
        homographies.push_back(fixture::viewHomography(*pictures.back(), p.view));
    }
    if (out != nullptr) *out = homographies;
    return fixture::renderFrame(kFrameWidth, kFrameHeight, 128, pictures, homographies);
}

double centreError(const TargetDetection& d, const std::vector<double>& truth) {
    return fixture::centreDistance(d.corners, truth);
}

class Recognition : public ::testing::Test {
protected:
    // Runs before each test, so the random state, and with it the result, does not depend on which
    // tests ran earlier.
    void SetUp() override {
        ASSERT_TRUE(scene().loaded);
        // The homography samples are drawn at random: fix them.
        randomSeed(1);
        ASSERT_TRUE(detector_.init());
        ASSERT_TRUE(detector_.bindDictionary(&scene().dictionary));
    }

    int32_t targets() const { return scene().dictionary.targets->count; }

    // The detection of target t, or null.
    const TargetDetection* find(int32_t t) const {
        // The list is ordered by score, not by target, so a target has to be looked up by
        // modelIndex.
        for (int32_t i = 0; i < targets(); ++i) {
            if (detector_.detections[size_t(i)].modelIndex == t)
                return &detector_.detections[size_t(i)];
        }
        return nullptr;
    }

    int32_t foundCount() const {
        int32_t found = 0;
        for (int32_t i = 0; i < targets(); ++i)
            found += detector_.detections[size_t(i)].score >= 10.0f;
        return found;
    }

    // Target t found (score 10 or more) with the mean of its corners within 8 pixels.
    bool recognised(const Placed& placed, const std::vector<double>& H) const {
        const TargetDetection* d = find(placed.target);
        if (d == nullptr || d->score < 10.0f) return false;
        const Picture& p = scene().pictures[size_t(placed.target)];
        return centreError(*d, fixture::mappedCorners(p, H)) <= 8.0;
    }

    RecognitionDetector detector_;
};

// Three rounds over all pictures, each its own case so that each stays short under the
// thread sanitizer.
class RecognitionViews : public Recognition, public ::testing::WithParamInterface<int> {};

TEST_P(RecognitionViews, FindsTargetsOverScaleRotationAndTilt) {
    int found = 0, views = 0;
    // v runs over 72 views in three rounds, and v % kPictures picks the same pictures in each.
    // Picture 1 has v = 1, 25 and 49 and is drawn at scales 1.2, 1.5 and 0.7.
    for (int v = GetParam() * kPictures; v < (GetParam() + 1) * kPictures; ++v) {
        Placed placed{v % kPictures, {}};
        placed.view.scale = 0.5f + float((v * 7) % 11) * 0.1f;
        placed.view.rotation = float(v) * 0.61f;
        placed.view.tilt = float((v * 5) % 10) * 0.0873f;  // up to 45 degrees
        placed.view.centreX = 500.0f + float(v % 3) * 140.0f;
        std::vector<std::vector<double>> H;
        const std::vector<uint8_t> frame = render({placed}, &H);
        ASSERT_TRUE(detector_.detect(frame.data(), kFrameWidth, kFrameHeight));
        found += recognised(placed, H[0]);
        ++views;
    }
    // At least nine in ten, worked out in integers. Of 24 views 22 must be found, since 21 * 10 =
    // 210 falls short of 24 * 9 = 216.
    EXPECT_GE(found * 10, views * 9) << found << " of " << views;
}

INSTANTIATE_TEST_SUITE_P(Rounds, RecognitionViews, ::testing::Range(0, 3));

TEST_F(Recognition, FlatFramesAndUnknownPicturesFindNothing) {
    const std::vector<uint8_t> flat(size_t(kFrameWidth) * kFrameHeight, 90);
    ASSERT_TRUE(detector_.detect(flat.data(), kFrameWidth, kFrameHeight));
    EXPECT_EQ(foundCount(), 0);
    for (int32_t i = 0; i < targets(); ++i) {
        EXPECT_LE(detector_.detections[size_t(i)].score, 1.0f);
        // corners holds x and y in turn, so entry 4 is the x of the third corner. It is 0 for a
        // target that was not found.
        EXPECT_EQ(detector_.detections[size_t(i)].corners[4], 0.0f);
    }
    for (uint32_t seed : {101u, 202u, 303u}) {
        const Picture stranger = fixture::syntheticPicture(seed, 400, 300);
        const std::vector<double> H = fixture::viewHomography(stranger, View{});
        const std::vector<uint8_t> frame =
            fixture::renderFrame(kFrameWidth, kFrameHeight, 128, {&stranger}, {H});
        ASSERT_TRUE(detector_.detect(frame.data(), kFrameWidth, kFrameHeight));
        EXPECT_EQ(foundCount(), 0) << seed;
    }
}

TEST_F(Recognition, FindsSeveralTargetsAndOnePartlyOutsideTheFrame) {
    std::vector<Placed> placed = {{3, {}}, {12, {}}, {20, {}}};
    placed[0].view.centreX = 250.0f;
    placed[0].view.centreY = 220.0f;
    placed[1].view.centreX = 700.0f;
    placed[1].view.centreY = 520.0f;
    placed[1].view.rotation = 1.0f;
    // A quarter of this one lies beyond the right edge.
    const Picture& edge = scene().pictures[20];
    // Half the picture's width lies to the right of its centre, and the centre is a quarter of the
    // width inside the edge, so the remaining quarter sticks out.
    placed[2].view.centreX = float(kFrameWidth) - float(edge.width) / 4.0f;
    placed[2].view.centreY = 200.0f;
    std::vector<std::vector<double>> H;
    const std::vector<uint8_t> frame = render(placed, &H);
    ASSERT_TRUE(detector_.detect(frame.data(), kFrameWidth, kFrameHeight));
    for (size_t i = 0; i < placed.size(); ++i) EXPECT_TRUE(recognised(placed[i], H[i])) << i;
    EXPECT_GT(find(20)->corners[4], float(kFrameWidth));
    // Found targets come first, by score.
    for (int32_t i = 1; i < 3; ++i) {
        EXPECT_LE(detector_.detections[size_t(i)].score, detector_.detections[size_t(i - 1)].score);
    }
}

TEST_F(Recognition, RegionCornersAreInFrameCoordinates) {
    Placed placed{7, {}};
    placed.view.centreX = 900.0f;
    placed.view.centreY = 450.0f;
    std::vector<std::vector<double>> H;
    const std::vector<uint8_t> frame = render({placed}, &H);
    // The region covers columns 640 to 1183 and rows 208 to 719, with the target's centre inside.
    // Corners left relative to the region would be off by (640, 208), far beyond the 8 pixels
    // allowed.
    ASSERT_TRUE(detector_.setRegion(640, 208, 544, 512));
    ASSERT_TRUE(detector_.detect(frame.data(), kFrameWidth, kFrameHeight));
    EXPECT_TRUE(recognised(placed, H[0]));
    // A region that leaves the frame is refused; the whole frame is used as it is.
    ASSERT_TRUE(detector_.setRegion(1000, 0, 400, 300));
    EXPECT_FALSE(detector_.detect(frame.data(), kFrameWidth, kFrameHeight));
    ASSERT_TRUE(detector_.setRegion(0, 0, kFrameWidth, kFrameHeight));
    ASSERT_TRUE(detector_.detect(frame.data(), kFrameWidth, kFrameHeight));
    // Equal pointers show that the full frame is used without a copy, so work still refers to the
    // caller's buffer after detect returns.
    EXPECT_EQ(detector_.work->image, frame.data());
    EXPECT_TRUE(recognised(placed, H[0]));
}

TEST(RecognitionDetector, RefusesToRunUnreadyAndToBindTwice) {
    RecognitionDetector d;
    const std::vector<uint8_t> frame(64 * 64, 0);
    EXPECT_FALSE(d.detect(frame.data(), 64, 64));
    EXPECT_FALSE(d.setRegion(0, 0, 10, 10));
    ASSERT_TRUE(scene().loaded);
    ASSERT_TRUE(d.init());
    EXPECT_FALSE(d.init());
    EXPECT_FALSE(d.detect(frame.data(), 64, 64));
    uint32_t count = 0;
    EXPECT_FALSE(d.targetCount(count));
    ASSERT_TRUE(d.bindDictionary(&scene().dictionary));
    RecognitionDictionary other;
    EXPECT_FALSE(d.bindDictionary(&other));
    EXPECT_EQ(d.bound, &scene().dictionary);
    ASSERT_TRUE(d.targetCount(count));
    EXPECT_EQ(count, uint32_t(kPictures));
    EXPECT_TRUE(d.unbindDictionary());
    EXPECT_FALSE(d.unbindDictionary());
    EXPECT_TRUE(d.release());
    EXPECT_EQ(d.detectionCapacity, 0u);
}

TEST(RecognitionDetector, DamagedDictionariesAreRefusedOrSurviveAFrame) {
    const std::vector<uint8_t>& good = fixture::standardDictionaryBytes();
    const std::vector<uint8_t> frame = render({{9, {}}});
    std::mt19937 random(2024);
    int refused = 0;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<uint8_t> bytes = good;
        // Half the damage lands in the header, table and tree, where the counts are.
        const size_t span = trial % 2 == 0 ? std::min<size_t>(bytes.size(), 65536) : bytes.size();
        // Flips up to four single bits, since two flips of the same bit cancel each other.
        for (int k = 0; k < 4; ++k) bytes[random() % span] ^= uint8_t(1u << (random() % 8));
        fixture::MemoryReader reader(bytes);
        RecognitionDictionary dictionary;
        if (!recognitionDictionaryLoad(&reader.stream, &dictionary)) {
            EXPECT_NE(reader.stream.error, 0);
            ++refused;
            continue;
        }
        RecognitionDetector d;
        ASSERT_TRUE(d.init());
        // Damage that the loader lets through may still be refused by bindDictionary or change
        // what detect reports, and neither result is checked: the frame only has to run to its
        // end. d is declared after dictionary and so is destroyed first, while its bound pointer
        // is still valid.
        if (d.bindDictionary(&dictionary)) d.detect(frame.data(), kFrameWidth, kFrameHeight);
    }
    // Guards the test itself: without a single refusal the loader's checks would not have been
    // exercised.
    EXPECT_GT(refused, 0);
}

TEST(RecognitionDetector, FailedAllocationsAreReportedAndLeakNothing) {
    // The scene and the frame are made before the first CountingAllocator, so the memory they keep
    // is neither made to fail nor counted as live.
    ASSERT_TRUE(scene().loaded);
    Placed placed{5, {}};
    const std::vector<uint8_t> frame = render({placed});
    ::testing::internal::CaptureStdout();
    for (uint64_t k = 1;; ++k) {
        tarvo::testing::CountingAllocator allocator;
        allocator.failAllocation(k);
        bool done = false;
        {
            RecognitionDetector d;
            done = d.init() && d.bindDictionary(&scene().dictionary) &&
                   d.detect(frame.data(), kFrameWidth, kFrameHeight);
        }
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
        if (done) break;
        ASSERT_LT(k, 2000u);
    }
    // Compared as sets, so it does not matter how often a line was printed; a listed line that is
    // missing and a printed line that is not listed both fail the test.
    std::set<std::string> named;
    for (int number : {256, 281, 282, 283, 284, 317, 318, 319, 320, 321, 322, 344, 436, 437}) {
        named.insert("OUT_OF_MEMORY at " + std::to_string(number));
    }
    EXPECT_EQ(fixture::linesOf(::testing::internal::GetCapturedStdout()), named);
}

}  // namespace
}  // namespace tarvo
