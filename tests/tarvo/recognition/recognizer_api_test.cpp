// The recognizer through the exported functions, as an application uses it.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <qel/tarvo.h>

#include "support/tarvo/bytes_reader.h"
#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/recognition_scene.h"
#include "tarvo/base/random.h"
#include "tarvo/engine/recognizer_module.h"

namespace {

using fixture::Picture;
using fixture::View;

// Both sizes are multiples of 16 (80 x 16 and 50 x 16). The frame calls take only a pixel pointer,
// so each buffer here must hold kWidth * kHeight bytes, the size the recognizer itself assumes;
// RegionsSnapToTheSixteenPixelGrid checks that the two agree.
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;

// Two small dictionaries besides the standard one, for several dictionaries at once.
const std::vector<Picture>& otherPictures(int which) {
    // Built once on first use and never freed, so the returned references stay valid for the whole
    // run.
    static const auto* first = new std::vector<Picture>(fixture::syntheticPictures(40, 12));
    static const auto* second = new std::vector<Picture>(fixture::syntheticPictures(60, 12));
    return which == 0 ? *first : *second;
}

// Target i of a dictionary is picture i of otherPictures(which), and the tests rely on that shared
// numbering when they render a picture and then look for its index. The first call builds both
// dictionaries, whichever one is asked for.
const std::vector<uint8_t>& otherDictionary(int which) {
    static const auto* first = new std::vector<uint8_t>(
        writeDictionaryBytes(fixture::dictionaryFromPictures(otherPictures(0))));
    static const auto* second = new std::vector<uint8_t>(
        writeDictionaryBytes(fixture::dictionaryFromPictures(otherPictures(1))));
    return which == 0 ? *first : *second;
}

class RecognizerApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tarvoInitialize(nullptr), 0);
        // The homography samples are drawn at random: fix them.
        tarvo::randomSeed(1);
        // Loaded but not attached: each test attaches what it needs, so the state checks can start
        // from a recognizer without dictionaries. 0xFFFFFFFF is the id a failed load leaves
        // behind.
        dictionary_ = load(fixture::standardDictionaryBytes());
        ASSERT_NE(dictionary_, 0xFFFFFFFFu);
    }
    // The order matters: a running recognizer refuses to remove a dictionary, and an attached
    // dictionary refuses to be unloaded. The results of stopping and removing are ignored because
    // some tests never start, stop by themselves or leave a loaded dictionary unattached.
    // Unloading and terminating must succeed.
    void TearDown() override {
        tarvoRecognizerStop();
        for (uint32_t id : loaded_) {
            tarvoRecognizerRemoveDictionary(id);
            EXPECT_EQ(tarvoUnloadRecognitionDictionary(id), 0);
        }
        EXPECT_EQ(tarvoTerminate(), 0);
    }

    // Each id is noted in loaded_ so that TearDown unloads it; a test that loads through this
    // helper must not unload the dictionary itself. The reader exists only during the call, so
    // loading has to finish reading before it returns.
    uint32_t load(const std::vector<uint8_t>& bytes) {
        tarvo::testing::BytesReader bytesReader(bytes);
        const TarvoReader reader = bytesReader.reader();
        uint32_t id = 0;
        EXPECT_EQ(tarvoLoadRecognitionDictionary(&id, &reader), 0);
        loaded_.push_back(id);
        return id;
    }

    // At most ten results are fetched. A negative status fails the expectation and is then clamped
    // to 0, since converting it to size_t would ask for an enormous vector.
    std::vector<TarvoRecognitionResult> results() {
        std::vector<TarvoRecognitionResult> out(10);
        const int32_t n = tarvoRecognizerGetResults(out.data(), 10);
        EXPECT_GE(n, 0);
        out.resize(size_t(std::max(n, 0)));
        return out;
    }

    uint32_t dictionary_ = 0;
    std::vector<uint32_t> loaded_;
};

// Flattens the outline to x, y pairs, corner k going to slots 2k and 2k + 1, the layout
// centreDistance is given. The tests accept up to 8 pixels.
double centreError(const TarvoRecognitionResult& r, const std::vector<double>& truth) {
    float corners[8];
    for (int k = 0; k < 4; ++k) {
        corners[2 * k] = r.corners[k].x;
        corners[2 * k + 1] = r.corners[k].y;
    }
    return fixture::centreDistance(corners, truth);
}

TEST_F(RecognizerApi, FindsTargetsOfThreeDictionariesSortedByScoreAndNothingStale) {
    const uint32_t second = load(otherDictionary(0));
    const uint32_t third = load(otherDictionary(1));
    TarvoDictionaryInfo info{};
    ASSERT_EQ(tarvoGetDictionaryInfo(int32_t(second), &info), 0);
    EXPECT_EQ(info.targetCount, 12u);
    // Attaching comes before starting, which is refused while no dictionary is attached.
    for (uint32_t id : {dictionary_, second, third}) ASSERT_EQ(tarvoRecognizerAddDictionary(id), 0);
    ASSERT_EQ(tarvoRecognizerStart(), 0);

    // Target 17 of the first dictionary (beyond its first ten), 4 of the second, 9 of the third.
    const Picture* pictures[3] = {&fixture::standardPictures()[17], &otherPictures(0)[4],
                                  &otherPictures(1)[9]};
    // pictures, ids, indices, views and H run in parallel: entry i of each describes the same
    // shown target.
    const uint32_t ids[3] = {dictionary_, second, third};
    const uint32_t indices[3] = {17, 4, 9};
    View views[3];
    views[0].centreX = 260;
    views[0].centreY = 250;
    views[1].centreX = 700;
    views[1].centreY = 540;
    views[1].rotation = 2.0f;
    views[2].centreX = 1050;
    views[2].centreY = 260;
    views[2].scale = 0.8f;
    std::vector<std::vector<double>> H;
    for (int i = 0; i < 3; ++i) H.push_back(fixture::viewHomography(*pictures[i], views[i]));
    const std::vector<uint8_t> frame =
        fixture::renderFrame(kWidth, kHeight, 128, {pictures[0], pictures[1], pictures[2]}, H);
    ASSERT_EQ(tarvoRecognizerProcessFrame(frame.data(), nullptr), 3);
    const std::vector<TarvoRecognitionResult> found = results();
    ASSERT_EQ(found.size(), 3u);
    // Neighbours are compared with LE, so equal scores may stand in either order.
    for (size_t i = 1; i < found.size(); ++i) EXPECT_LE(found[i].score, found[i - 1].score);
    for (int i = 0; i < 3; ++i) {
        TarvoRecognitionResult r{};
        // This lookup goes by dictionary and target index, not by rank, so it also proves that
        // each target was credited to its own dictionary.
        ASSERT_EQ(tarvoRecognizerGetResult(&r, int32_t(ids[i]), int32_t(indices[i])), 0) << i;
        EXPECT_EQ(r.found, 1u);
        EXPECT_GE(r.score, 10.0f);
        EXPECT_LE(centreError(r, fixture::mappedCorners(*pictures[i], H[size_t(i)])), 8.0) << i;
    }

    // A uniform frame has no contrast and so no corners. The three targets of the previous frame
    // must disappear from the count, the list and the single lookup alike.
    const std::vector<uint8_t> flat(size_t(kWidth) * kHeight, 100);
    ASSERT_EQ(tarvoRecognizerProcessFrame(flat.data(), nullptr), 0);
    EXPECT_TRUE(results().empty());
    // Target 17 either holds one of the dictionary's ten slots, not found, or none.
    TarvoRecognitionResult r{};
    const int32_t status = tarvoRecognizerGetResult(&r, int32_t(dictionary_), 17);
    EXPECT_TRUE(status == 0 || status == TARVO_ERROR_NOT_ATTACHED) << status;
    EXPECT_EQ(r.found, 0u);
    EXPECT_EQ(r.score, 0.0f);
    // The standard dictionary has 24 targets, numbered 0 to 23, so 24 is the first index out of
    // range.
    EXPECT_EQ(tarvoRecognizerGetResult(&r, int32_t(dictionary_), 24), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(r.dictionaryId, dictionary_);
    EXPECT_EQ(r.found, 0u);
}

TEST_F(RecognizerApi, FindsTargetsOverScaleRotationAndTilt) {
    ASSERT_EQ(tarvoRecognizerAddDictionary(dictionary_), 0);
    ASSERT_EQ(tarvoRecognizerStart(), 0);
    const std::vector<Picture>& pictures = fixture::standardPictures();
    int found = 0, centred = 0, views = 0;
    for (int v = 0; v < 48; ++v) {
        // With 24 pictures the step of 5 shares no factor with the count, so 48 views show each
        // picture twice: v = 5 gives 25 % 24 = 1.
        const int t = (v * 5) % int(pictures.size());  // targets of 10 and more included
        View view;
        // Runs from 0.5 to 1.5 in steps of 0.1: v = 4 gives 12 % 11 = 1 and so 0.6. The different
        // moduli for scale, tilt and position keep the same combinations from recurring with each
        // picture.
        view.scale = 0.5f + float((v * 3) % 11) * 0.1f;
        view.rotation = float(v) * 0.83f;
        view.tilt = float((v * 7) % 10) * 0.0873f;  // up to 45 degrees
        view.centreX = 480.0f + float(v % 4) * 110.0f;
        const std::vector<double> H = fixture::viewHomography(pictures[size_t(t)], view);
        const std::vector<uint8_t> frame =
            fixture::renderFrame(kWidth, kHeight, 128, {&pictures[size_t(t)]}, {H});
        // A missed target is only counted below; an error status ends the test.
        ASSERT_GE(tarvoRecognizerProcessFrame(frame.data(), nullptr), 0);
        const std::vector<TarvoRecognitionResult> r = results();
        ++views;
        // Only the top result counts, so a right target in second place is a miss. Views skipped
        // here cannot count as centred either.
        if (r.empty() || r[0].targetIndex != uint32_t(t) || r[0].found != 1) continue;
        ++found;
        centred += centreError(r[0], fixture::mappedCorners(pictures[size_t(t)], H)) <= 8.0;
    }
    // The best result names the target shown. Its outline comes from the best four-point fit,
    // which weak views (few inliers at strong tilt or scale) can leave tens of pixels off.
    EXPECT_GE(found * 10, views * 9) << found << " of " << views;
    // Both limits are shares in whole numbers. Of 48 views at least 44 must be found (440 >= 432)
    // and at least 34 centred (340 >= 336).
    EXPECT_GE(centred * 10, views * 7) << centred << " of " << views;

    // Pictures the dictionary does not know are not reported.
    for (uint32_t seed : {111u, 222u}) {
        const Picture stranger = fixture::syntheticPicture(seed, 400, 300);
        const std::vector<uint8_t> frame = fixture::renderFrame(
            kWidth, kHeight, 128, {&stranger}, {fixture::viewHomography(stranger, View{})});
        EXPECT_EQ(tarvoRecognizerProcessFrame(frame.data(), nullptr), 0) << seed;
    }
}

TEST_F(RecognizerApi, RegionCornersAreInFrameCoordinatesAndPartlyHiddenTargetsAreFound) {
    ASSERT_EQ(tarvoRecognizerAddDictionary(dictionary_), 0);
    ASSERT_EQ(tarvoRecognizerStart(), 0);
    const Picture& p = fixture::standardPictures()[11];
    View view;
    view.centreX = float(kWidth) - float(p.width) / 4.0f;  // a quarter beyond the right edge
    view.centreY = 500;
    const std::vector<double> H = fixture::viewHomography(p, view);
    const std::vector<uint8_t> frame = fixture::renderFrame(kWidth, kHeight, 128, {&p}, {H});
    // Left, top, width, height. The region reaches past the right edge (700 + 600 = 1300) and has
    // to be clipped to the frame. Its offset is large on purpose: corners reported relative to the
    // region would miss the 8 pixel limit by hundreds.
    const int32_t region[4] = {700, 250, 600, 500};
    ASSERT_EQ(tarvoRecognizerProcessFrame(frame.data(), region), 1);
    const std::vector<TarvoRecognitionResult> found = results();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].targetIndex, 11u);
    EXPECT_LE(centreError(found[0], fixture::mappedCorners(p, H)), 8.0);
    // The outline is projected from the visible part and not cut at the frame, so a corner may lie
    // beyond 1280.
    EXPECT_GT(found[0].corners[2].x, float(kWidth));
}

// Walks one recognizer through its states: nothing attached, attached, full, running, stopped.
// Each refusal must leave the state as it was, because the next calls build on it.
TEST_F(RecognizerApi, RefusesWhatTheStateDoesNotAllow) {
    const std::vector<uint8_t> frame(size_t(kWidth) * kHeight, 0);
    TarvoRecognitionResult out[1];
    EXPECT_EQ(tarvoRecognizerStart(), TARVO_ERROR_NO_DICTIONARY);
    EXPECT_EQ(tarvoRecognizerProcessFrame(frame.data(), nullptr), TARVO_ERROR_NOT_STARTED);
    EXPECT_EQ(tarvoRecognizerGetResults(out, 1), TARVO_ERROR_NOT_STARTED);
    EXPECT_EQ(tarvoRecognizerStop(), TARVO_ERROR_NOT_STARTED);
    EXPECT_EQ(tarvoRecognizerAddDictionary(12345), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(tarvoRecognizerRemoveDictionary(dictionary_), TARVO_ERROR_NOT_ATTACHED);
    ASSERT_EQ(tarvoRecognizerAddDictionary(dictionary_), 0);
    // Attaching twice is an error, not a silent success, and shares its code with unloading a
    // dictionary that is still attached.
    EXPECT_EQ(tarvoRecognizerAddDictionary(dictionary_), TARVO_ERROR_IN_USE);
    EXPECT_EQ(tarvoUnloadRecognitionDictionary(dictionary_), TARVO_ERROR_IN_USE);
    const uint32_t second = load(otherDictionary(0));
    const uint32_t third = load(otherDictionary(1));
    // The same bytes loaded again give a separate dictionary. It is refused because three are
    // already attached, not because its content is a duplicate.
    const uint32_t fourth = load(otherDictionary(0));
    ASSERT_EQ(tarvoRecognizerAddDictionary(second), 0);
    ASSERT_EQ(tarvoRecognizerAddDictionary(third), 0);
    EXPECT_EQ(tarvoRecognizerAddDictionary(fourth), TARVO_ERROR_LIMIT);
    ASSERT_EQ(tarvoRecognizerStart(), 0);
    EXPECT_EQ(tarvoRecognizerStart(), TARVO_ERROR_ALREADY_STARTED);
    EXPECT_EQ(tarvoRecognizerRemoveDictionary(second), TARVO_ERROR_RUNNING);
    const int32_t negative[4] = {0, 0, -1, 10};
    EXPECT_EQ(tarvoRecognizerProcessFrame(frame.data(), negative), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(tarvoRecognizerProcessFrame(nullptr, nullptr), TARVO_ERROR_NULL_POINTER);
    EXPECT_EQ(tarvoRecognizerGetResults(nullptr, 1), TARVO_ERROR_NULL_POINTER);
    EXPECT_EQ(tarvoRecognizerGetResults(out, -1), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(tarvoRecognizerClearResults(), 0);
    EXPECT_EQ(tarvoTerminate(), TARVO_ERROR_RUNNING);  // nothing is torn down by the refusal
    // Succeeds only because the refused termination left the recognizer running.
    EXPECT_EQ(tarvoRecognizerStop(), 0);
}

TEST_F(RecognizerApi, DictionaryCallsCheckTheirArguments) {
    // The 77s are markers: a refused query must not write to the structure.
    TarvoDictionaryInfo info{77, 77};
    EXPECT_EQ(tarvoGetDictionaryInfo(0, &info), TARVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(info.targetCount, 77u);
    EXPECT_EQ(tarvoGetDictionaryInfo(int32_t(dictionary_), nullptr), TARVO_ERROR_NULL_POINTER);
    ASSERT_EQ(tarvoGetDictionaryInfo(int32_t(dictionary_), &info), 0);
    EXPECT_EQ(info.targetCount, 24u);

    std::vector<uint8_t> damaged = fixture::standardDictionaryBytes();
    // With half of the bytes the data ends in the middle of the dictionary.
    damaged.resize(damaged.size() / 2);
    tarvo::testing::BytesReader damagedReader(damaged);
    const TarvoReader reader = damagedReader.reader();
    uint32_t id = 0;
    EXPECT_EQ(tarvoLoadRecognitionDictionary(&id, &reader), TARVO_ERROR_INVALID_DATA);
    // The id started as 0, so this shows that a failed load overwrites it with the invalid id.
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(tarvoLoadRecognitionDictionary(nullptr, &reader), TARVO_ERROR_NULL_POINTER);
    EXPECT_EQ(tarvoLoadRecognitionDictionary(&id, nullptr), TARVO_ERROR_NULL_POINTER);
    // A reader whose context is valid but whose function is null is refused before anything is
    // read.
    const TarvoReader noRead = {reader.context, nullptr};
    EXPECT_EQ(tarvoLoadRecognitionDictionary(&id, &noRead), TARVO_ERROR_NULL_POINTER);
    EXPECT_EQ(tarvoUnloadRecognitionDictionary(0), TARVO_ERROR_INVALID_ARGUMENT);
}

TEST_F(RecognizerApi, RegionsSnapToTheSixteenPixelGrid) {
    tarvo::RecognizerModule& module = *tarvo::gRecognizerModule;
    // The test reaches past the exported functions to the module's recognizer, so it takes the
    // module's lock itself. The lock ends with the test body, before TearDown makes its calls.
    tarvo::ScopedLock lock(module.mutex);
    const tarvo::Recognizer& r = *module.recognizer;
    struct Case {
        int32_t in[4];
        int32_t out[4];
    };
    // The origin is clamped to the frame and rounded down to 16, the extent rounded up and cut at
    // the frame. In the first case -10 becomes 0 and 100 x 50 grows to 112 x 64. In the third, 17
    // becomes 16 and the huge width ends at 1280, leaving 1264, without overflow. An empty region
    // still yields one 16 x 16 cell.
    const Case cases[] = {
        {{-10, -10, 100, 50}, {0, 0, 112, 64}},
        {{1275, 795, 100, 100}, {1264, 784, 16, 16}},
        {{17, 33, 2147483647, 2147483647}, {16, 32, 1264, 768}},
        {{40, 40, 0, 0}, {32, 32, 16, 16}},
    };
    for (const Case& c : cases) {
        int32_t out[4];
        r.snapRoi(out, c.in);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], c.out[k]) << c.in[0] << " " << k;
    }
    int32_t whole[4];
    r.snapRoi(whole, nullptr);
    EXPECT_EQ(whole[2], kWidth);
    EXPECT_EQ(whole[3], kHeight);
}

// Round k makes allocation k fail and runs the whole life cycle, so the failure point moves one
// allocation further each time. It does without the fixture because every round must initialize
// with its own allocator.
TEST(RecognizerApiMemory, EveryFailedAllocationIsReportedAndTheBooksBalance) {
    const std::vector<uint8_t>& bytes = otherDictionary(0);
    const Picture& p = otherPictures(0)[3];
    const std::vector<uint8_t> frame =
        fixture::renderFrame(kWidth, kHeight, 128, {&p}, {fixture::viewHomography(p, View{})});
    ::testing::internal::CaptureStdout();
    for (uint64_t k = 1;; ++k) {
        tarvo::testing::CountingAllocator allocator;
        allocator.failAllocation(k);
        // A failed initialization must have released everything itself: there is nothing to
        // terminate, so the blocks are counted at once.
        if (tarvoInitialize(&allocator.hooks()) != 0) {
            EXPECT_EQ(allocator.liveBlocks(), 0) << k;
            continue;
        }
        tarvo::testing::BytesReader bytesReader(bytes);
        const TarvoReader reader = bytesReader.reader();
        uint32_t id = 0;
        int32_t status = tarvoLoadRecognitionDictionary(&id, &reader);
        bool done = false;
        if (status == 0) {
            status = tarvoRecognizerAddDictionary(id);
            if (status == 0) status = tarvoRecognizerStart();
            if (status == 0) {
                // An allocation that fails during a frame may cost the target but must not yield a
                // negative count. The loop therefore goes on until a round really finds the
                // picture.
                const int32_t found = tarvoRecognizerProcessFrame(frame.data(), nullptr);
                EXPECT_GE(found, 0) << k;
                done = found == 1;
                EXPECT_EQ(tarvoRecognizerStop(), 0) << k;
            }
            // Also reached when attaching failed, so the result is ignored; the unload after it
            // must succeed either way.
            tarvoRecognizerRemoveDictionary(id);
            EXPECT_EQ(tarvoUnloadRecognitionDictionary(id), 0) << k;
        } else {
            EXPECT_TRUE(status == TARVO_ERROR_INVALID_DATA || status == TARVO_ERROR_OUT_OF_MEMORY)
                << k;
        }
        EXPECT_EQ(tarvoTerminate(), 0) << k;
        // Counted only after termination, since the library may hold blocks until then.
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
        if (done) break;
        // Keeps the loop from running forever if the picture is never found.
        ASSERT_LT(k, 3000u);
    }
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
