/*
 * Checks how ModelRetriever ranks the target groups of a dictionary for a frame of keypoints.
 * syntheticTargets makes the targets, the Retrieval fixture turns them into dictionary bytes and
 * loads these for each test, and frameOf replays one target's keypoints shifted within a frame, so
 * the right answer is known. The tests then either rank with retrieveModels or look at the query
 * vector from computeQueryVector, the last argument of both being the mode. Modes 1, 3 and 4 are
 * used here and mode 2 is refused.
 */
#include "tarvo/recognition/retrieval/model_retriever.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/byte_streams.h"
#include "support/tarvo/dictionary_fixture.h"
#include "tarvo/recognition/dictionary/dictionary_file.h"

namespace tarvo {
namespace {

constexpr int kTargets = 12;
constexpr int kPerTarget = 20;

// Targets of 200 x 160 pixels whose keypoints have random unit descriptors and know where their
// image centre lies.
std::vector<fixture::TargetKeypoints> syntheticTargets() {
    // A fixed seed gives the same targets on each run. The draws come from one stream, so changing
    // their number or order changes the targets after that point.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<fixture::TargetKeypoints> targets;
    for (int t = 0; t < kTargets; ++t) {
        fixture::TargetKeypoints target{uint64_t(500 + t), 200, 160, {}};
        for (int k = 0; k < kPerTarget; ++k) {
            fixture::FixtureKeypoint p;
            float norm = 0.0f;
            for (float& v : p.descriptor) {
                v = unit(random);
                norm += v * v;
            }
            for (float& v : p.descriptor) v /= std::sqrt(norm);
            const float x = 10.0f + 180.0f * unit(random), y = 10.0f + 140.0f * unit(random);
            const float dx = 100.0f - x, dy = 80.0f - y;
            p.geometry[0] = x;
            p.geometry[1] = y;
            p.geometry[2] = 1.0f;
            p.geometry[3] = 0.5f;
            // Points from the keypoint to the centre with y up, hence -dy. A keypoint at (70, 120)
            // has dx = 30 and dy = -40, which gives an angle of about 53 degrees and a distance of
            // 50.
            p.geometry[4] = std::atan2(-dy, dx);
            p.geometry[5] = std::sqrt(dx * dx + dy * dy);
            target.keypoints.push_back(p);
        }
        targets.push_back(std::move(target));
    }
    return targets;
}

class Retrieval : public ::testing::Test {
protected:
    void SetUp() override {
        targets_ = syntheticTargets();
        // Goes through the file bytes, so the tests see what a loaded dictionary holds and not the
        // fixture's own structures. gtest makes a new fixture for each test, which lets a test
        // alter its dictionary.
        fixture::MemoryReader reader(
            writeDictionaryBytes(fixture::buildFixtureDictionary(targets_)));
        ASSERT_TRUE(recognitionDictionaryLoad(&reader.stream, &dictionary_));
        ASSERT_TRUE(retriever_.init());
    }

    // Target t's keypoints seen at an offset in a 640 x 480 frame.
    std::vector<KeypointRecord> frameOf(int t, int count = kPerTarget) {
        // count may not exceed kPerTarget, as it indexes the target's keypoints.
        std::vector<KeypointRecord> frame{size_t(count)};
        for (int k = 0; k < count; ++k) {
            const fixture::FixtureKeypoint& p = targets_[size_t(t)].keypoints[size_t(k)];
            EXPECT_TRUE(keypointRecordSetDescriptor(frame[size_t(k)], p.descriptor.data(), 128));
            // Scale and orientation stay those of the target, so each keypoint predicts the centre
            // (100 + 211, 80 + 97) = (311, 177) and they agree in the vote. The last two values,
            // the way to the centre, are filled in for targets only.
            frame[size_t(k)].geometry = {
                p.geometry[0] + 211.0f, p.geometry[1] + 97.0f, 1.0f, 0.5f, 0.0f, 0.0f};
        }
        return frame;
    }

    const RecognitionDatabase& db() { return *dictionary_.database; }

    std::vector<fixture::TargetKeypoints> targets_;
    RecognitionDictionary dictionary_;
    ModelRetriever retriever_;
};

TEST_F(Retrieval, RanksTheSeenTargetsGroupFirst) {
    for (int t : {0, 5, 11}) {
        std::vector<KeypointRecord> frame = frameOf(t);
        std::vector<int32_t> ranked(kTargets, -1);
        std::vector<float> scores(kTargets, -1.0f);
        ASSERT_TRUE(retriever_.retrieveModels(frame.data(), int32_t(frame.size()), 640, 480, db(),
                                              ranked.data(), scores.data(), 1));
        EXPECT_EQ(ranked[0], t);
        EXPECT_GT(scores[0], 0.9f);
        EXPECT_LE(scores[0], 1.0f + 1e-5f);
        for (int r = 1; r < kTargets; ++r) EXPECT_LE(scores[size_t(r)], scores[size_t(r - 1)]);
    }
}

TEST_F(Retrieval, ModesDifferInWhetherTheRootIsAWord) {
    std::vector<KeypointRecord> frame = frameOf(3);
    SparseVector verified, paths, knn;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(retriever_.computeQueryVector(frame.data(), 20, 640, 480, db(), knn, 3));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "eftdicknn\n");
    ASSERT_TRUE(retriever_.computeQueryVector(frame.data(), 20, 640, 480, db(), verified, 1));
    ASSERT_TRUE(retriever_.computeQueryVector(frame.data(), 20, 640, 480, db(), paths, 4));
    // Word 0 is the root. Modes 1 and 3 count it, while the vector of mode 4 starts with another
    // word.
    EXPECT_EQ(verified.ids[0], 0u);
    EXPECT_EQ(knn.ids[0], 0u);
    EXPECT_NE(paths.ids[0], 0u);
    float total = 0.0f;
    for (int32_t i = 0; i < verified.count; ++i) total += verified.weights[i];
    EXPECT_NEAR(total, 1.0f, 1e-5f);

    // Three matches or fewer: the path histogram of all keypoints.
    SparseVector few, fewPaths;
    ASSERT_TRUE(retriever_.computeQueryVector(frame.data(), 3, 640, 480, db(), few, 1));
    ASSERT_TRUE(retriever_.computeQueryVector(frame.data(), 3, 640, 480, db(), fewPaths, 4));
    ASSERT_EQ(few.count, fewPaths.count);
    for (int32_t i = 0; i < few.count; ++i) EXPECT_EQ(few.ids[i], fewPaths.ids[i]);
}

TEST_F(Retrieval, ReusedQueryVectorStartsFromZero) {
    std::vector<KeypointRecord> frame = frameOf(2);
    SparseVector query, fresh;
    ASSERT_TRUE(retriever_.computeQueryVector(frame.data(), 20, 640, 480, db(), query, 4));
    ASSERT_TRUE(retriever_.computeQueryVector(frame.data(), 20, 640, 480, db(), query, 4));
    ASSERT_TRUE(retriever_.computeQueryVector(frame.data(), 20, 640, 480, db(), fresh, 4));
    ASSERT_EQ(query.count, fresh.count);
    for (int32_t i = 0; i < query.count; ++i) EXPECT_FLOAT_EQ(query.weights[i], fresh.weights[i]);
}

TEST_F(Retrieval, RefusesUnknownModesDistanceKindsAndTooManyKeypoints) {
    std::vector<KeypointRecord> frame = frameOf(1);
    // -7 is no valid index, so finding it after the refused calls shows that they left the first
    // output entry alone.
    std::vector<int32_t> ranked(kTargets, -7);
    std::vector<float> scores(kTargets, -7.0f);
    EXPECT_FALSE(retriever_.retrieveModels(frame.data(), 20, 640, 480, db(), ranked.data(),
                                           scores.data(), 2));
    EXPECT_EQ(ranked[0], -7);
    std::vector<KeypointRecord> many(8193);
    ::testing::internal::CaptureStdout();
    // 8193 keypoints are too many in each of the three modes. The output is captured and dropped
    // because mode 3 is one that prints.
    for (int mode : {1, 3, 4}) {
        EXPECT_FALSE(retriever_.retrieveModels(many.data(), 8193, 640, 480, db(), ranked.data(),
                                               scores.data(), mode));
    }
    ::testing::internal::GetCapturedStdout();
    dictionary_.database->dist_type_ = 1;
    EXPECT_FALSE(retriever_.retrieveModels(frame.data(), 20, 640, 480, db(), ranked.data(),
                                           scores.data(), 1));
    EXPECT_EQ(ranked[0], -7);
}

TEST_F(Retrieval, GroupWithNothingInCommonScoresZeroAndRanksAfterEveryPositiveOne) {
    // Target 4 would otherwise rank first for its own frame. With an empty vector it shares no
    // word with the query and scores exactly 0.
    ASSERT_TRUE(sparseVectorResize(dictionary_.database->groupVectors[4], 0));
    std::vector<KeypointRecord> frame = frameOf(4);
    std::vector<int32_t> ranked(kTargets);
    std::vector<float> scores(kTargets);
    ASSERT_TRUE(retriever_.retrieveModels(frame.data(), 20, 640, 480, db(), ranked.data(),
                                          scores.data(), 1));
    const auto at = size_t(std::find(ranked.begin(), ranked.end(), 4) - ranked.begin());
    ASSERT_LT(at, size_t(kTargets));
    EXPECT_EQ(scores[at], 0.0f);
    // From group 4 to the end each score is 0, so no positive group was ranked behind it. Other
    // groups may tie with it at 0 on either side.
    for (size_t r = at; r < size_t(kTargets); ++r) EXPECT_EQ(scores[r], 0.0f);
}

}  // namespace
}  // namespace tarvo
