/*
 * Checks the life of a tracking record: its starting values, what a reset clears, how assignment
 * copies it, and how a failed allocation is reported. A reset also sizes the point flags, so it
 * comes before any use of them. The predictor's last pose outlives a reset, while the history
 * count that goes with it returns to zero.
 */
#include "tarvo/tracking/follow/track_record.h"

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"

namespace tarvo {
namespace {

TEST(TrackRecord, StartsWithoutAPoseAndTheZeroQuaternion) {
    TrackRecord record;
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(record.rotation[i], 0.0f);
    // The last rotation starts as the identity, unlike the current rotation, whose four zeros are
    // no rotation at all.
    EXPECT_EQ(record.lastRotation[0], 1.0f);
    // The sizes are asserted first, so a wrong shape ends the test before the element below is
    // read.
    ASSERT_EQ(record.homography.rows(), 3u);
    ASSERT_EQ(record.homography.cols(), 3u);
    EXPECT_EQ(record.homography[2][2], 0.0f);
    EXPECT_EQ(record.valid, 0);
}

TEST(TrackRecord, ResetClearsTheStateButKeepsThePredictorPoses) {
    TrackRecord record;
    record.valid = record.hasPose = 1;
    record.lostCount = 3;
    record.historyCount = 4;
    record.translation[2] = 5.0f;
    record.rotation[0] = 1.0f;
    record.homography[1][1] = 2.0f;
    record.lastTranslation[0] = 7.0f;
    record.lastRotation[1] = 0.5f;
    // Called on a record full of nonzero values, so a field that the reset misses would still show
    // its old one.
    ASSERT_TRUE(TrackRecord::reset(6, &record));
    EXPECT_EQ(record.valid, 0);
    EXPECT_EQ(record.hasPose, 0);
    EXPECT_EQ(record.lostCount, 0);
    EXPECT_EQ(record.historyCount, 0);
    EXPECT_EQ(record.translation[2], 0.0f);
    EXPECT_EQ(record.rotation[0], 0.0f);
    EXPECT_EQ(record.homography[1][1], 0.0f);
    ASSERT_EQ(record.pointStatus.size(), 6u);
    EXPECT_EQ(record.pointStatus[5], 0);
    EXPECT_EQ(record.lastTranslation[0], 7.0f);
    EXPECT_EQ(record.lastRotation[1], 0.5f);
}

TEST(TrackRecord, AssignmentCopiesEveryField) {
    TrackRecord src;
    ASSERT_TRUE(TrackRecord::reset(3, &src));
    src.pointStatus[2] = 1;
    src.homography[0][2] = 9.0f;
    src.translation[1] = 1.5f;
    src.rotation[3] = 0.25f;
    src.state = 2;
    src.lostCount = 1;
    src.valid = 1;
    src.hasPose = 1;
    src.historyCount = 2;
    src.predictedTranslation[0] = 3.0f;
    src.extrapolatedRotation[2] = 0.75f;
    src.lastTranslation[2] = -1.0f;

    // Fields are checked one by one, so a field added to the record needs its own line above and
    // below to be covered.
    TrackRecord dst;
    dst = src;
    EXPECT_EQ(dst.pointStatus.size(), 3u);
    EXPECT_EQ(dst.pointStatus[2], 1);
    EXPECT_EQ(dst.homography[0][2], 9.0f);
    EXPECT_EQ(dst.translation[1], 1.5f);
    EXPECT_EQ(dst.rotation[3], 0.25f);
    EXPECT_EQ(dst.state, 2);
    EXPECT_EQ(dst.lostCount, 1);
    EXPECT_EQ(dst.valid, 1);
    EXPECT_EQ(dst.hasPose, 1);
    EXPECT_EQ(dst.historyCount, 2);
    EXPECT_EQ(dst.predictedTranslation[0], 3.0f);
    EXPECT_EQ(dst.extrapolatedRotation[2], 0.75f);
    EXPECT_EQ(dst.lastTranslation[2], -1.0f);
    // Each record keeps its own storage.
    EXPECT_NE(dst.rotation.data(), src.rotation.data());
}

TEST(TrackRecord, ResetReportsPointFlagsThatCannotBeHad) {
    TrackRecord record;
    testing::CountingAllocator allocator;
    // Must be set before the reset, whose request for flag storage then fails; the reset has to
    // answer with false.
    allocator.failAllocation(1);
    EXPECT_FALSE(TrackRecord::reset(10, &record));
}

}  // namespace
}  // namespace tarvo
