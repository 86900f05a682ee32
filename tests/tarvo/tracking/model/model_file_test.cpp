/*
 * Loads model files from memory, saves them back and compares fields, bytes, error flags and live
 * allocations. A ModelFileLayout describes a file section by section; a test edits it, turns it
 * into bytes and passes them to the load helper, and save gives bytes to compare with the layout
 * again. Two parameterised suites share the Damage record: one expects its edits to be refused,
 * the other expects odd values to load and then runs the file through the public tracker calls.
 * After a change to the length of a section, syncCounts has to run before bytes, unless the
 * mismatch is the point of the test.
 */
#include "tarvo/tracking/model/model_file.h"

#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <qel/tarvo.h>

#include "support/tarvo/byte_streams.h"
#include "support/tarvo/bytes_reader.h"
#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/model_file_bytes.h"
#include "support/tarvo/picture.h"

namespace tarvo {
namespace {

using testing::CountingAllocator;
using testing::ModelFileLayout;

// Copies the stream out before the reader goes away. The copy is there for its error flag alone,
// as the reader and its position end with this function.
bool load(const std::vector<uint8_t>& bytes, ModelData& model, DataStream* used = nullptr) {
    fixture::MemoryReader reader(bytes);
    DataStream& stream = reader.stream;
    const bool ok = modelDataLoad(&stream, &model);
    if (used != nullptr) *used = stream;
    return ok;
}

// Both options are false because the saver refuses either of them. A failed save is recorded as a
// test failure, yet the bytes written so far are still returned.
std::vector<uint8_t> save(const ModelData& model) {
    fixture::MemoryWriter sink;
    EXPECT_TRUE(modelDataSave(&model, &sink.stream, false, false));
    return sink.bytes;
}

TEST(ModelFile, Version9LoadsEverySectionAndSavesBackIdentically) {
    ModelFileLayout layout;
    // Two marked pixels in the 8 x 8 image, one of them the very last byte, so that a shifted or
    // shortened section shows up in the comparisons below.
    layout.image[9] = 200;
    layout.image[63] = 17;
    const std::vector<uint8_t> file = layout.bytes();

    ModelData model;
    ASSERT_TRUE(load(file, model));
    const ModelHeader& h = *model.header_;
    EXPECT_EQ(h.versionMajor_, 9);
    EXPECT_EQ(h.payloadSize_, layout.payloadSize());
    EXPECT_EQ(h.regionCheck_, 1u);
    EXPECT_FLOAT_EQ(h.regionThreshold_, 0.5f);

    // The file holds level before score; memory the other way round.
    const ModelKeypoint& kp = model.keypoints_[1];
    EXPECT_EQ(kp.u, 3.0f);
    EXPECT_EQ(kp.v, 4.0f);
    EXPECT_EQ(kp.level, 1.0f);
    EXPECT_EQ(kp.score, 9.0f);
    EXPECT_EQ(kp.idx, 1);

    EXPECT_EQ(model.compPosSecond_[0], 24u);
    ASSERT_EQ(model.distributions_.size(), 2u);
    // A record is a count byte and an offset byte followed by two bytes per entry, class index
    // then weight. Leaf 0 has one entry and takes 2 + 2 = 4 bytes, which is why leaf 1 begins 4
    // further on.
    const CompactDistribution leaf1 = model.leaf(1);
    EXPECT_EQ(leaf1.num(), 2);
    EXPECT_EQ(leaf1.offset(), 7);
    EXPECT_EQ(leaf1.entry(1).classIndex, 1);
    EXPECT_EQ(leaf1.entry(1).weight, 4);
    // One block, records back to back.
    EXPECT_EQ(model.distributions_[1], model.distributions_[0] + 4);

    EXPECT_EQ(model.modelImage_[9], 200);
    EXPECT_EQ(model.trackingPositions_[3], 5);
    ASSERT_EQ(model.gridLevelCounts_.size(), 2u);
    EXPECT_EQ(model.gridLevelCounts_[0], 2u);
    ASSERT_EQ(model.extraInfo_.size(), 3u);
    EXPECT_EQ(model.extraInfo_[2], 7);

    // The model pyramid views the model image at level 0.
    ASSERT_TRUE(model.modelPyramid_);
    // Level 0 is 8 pixels wide, and halving it three times gives 8, 4, 2, 1.
    EXPECT_EQ(model.modelPyramid_->levels(), 4);
    EXPECT_EQ(model.modelPyramid_->level(0).pixels(), model.modelImage_.data());
    EXPECT_EQ(model.modelPyramid_->level(3).width(), 1u);

    // Comparing whole files also covers the fields and sections that have no check of their own
    // above.
    EXPECT_EQ(save(model), file);
}

TEST(ModelFile, Version8LoadsItsOwnLeafFormAndIsWrittenBackAsVersion8) {
    ModelFileLayout layout;
    layout.major = 8;
    layout.gridCounts.clear();
    // Version 8 stores a float where version 9 has the offset byte. The loader multiplies it by
    // -16, truncates and keeps the low byte: -1.5 becomes 24, and 0.0625 becomes -1, hence 255.
    layout.leaves[0].base = -1.5f;
    layout.leaves[1].base = 0.0625f;  // trunc(-1) has the low byte 255
    layout.syncCounts();
    const std::vector<uint8_t> file = layout.bytes();

    ModelData model;
    ASSERT_TRUE(load(file, model));
    EXPECT_EQ(model.versionMajor(), 8);
    EXPECT_EQ(model.leaf(0).offset(), 24);
    EXPECT_EQ(model.leaf(1).offset(), 255);
    // The fields a version 8 file lacks keep their defaults.
    EXPECT_EQ(model.header_->detectThreshold_, 50u);
    EXPECT_EQ(model.header_->regionCheck_, 0u);
    // Without grid counts in the file, all three tracking points are put into a single level.
    ASSERT_EQ(model.gridLevelCounts_.size(), 1u);
    EXPECT_EQ(model.gridLevelCounts_[0], 3u);

    std::vector<uint8_t> saved = save(model);
    // The saver can only invert the stored byte, so leaf 1 comes back as 255 * -0.0625 = -15.9375
    // and not as 0.0625. Leaf 0 survives unchanged, since 24 * -0.0625 = -1.5.
    layout.leaves[1].base = 255 * -0.0625f;
    EXPECT_EQ(saved, layout.bytes());
}

TEST(ModelFile, Version8CountWordIsReadByItsLowByte) {
    ModelFileLayout layout;
    layout.major = 8;
    layout.gridCounts.clear();
    // Fills the upper 24 bits of the count word; the low byte still holds the true count of 2.
    layout.leaves[1].countWordHigh = 0xABCDEF;
    layout.syncCounts();
    ModelData model;
    ASSERT_TRUE(load(layout.bytes(), model));
    EXPECT_EQ(model.leaf(1).num(), 2);
}

TEST(ModelFile, MinorVersionsBelow2DropTheRegionCheck) {
    for (uint8_t minor : {0, 1, 2}) {
        ModelFileLayout layout;
        layout.minor = minor;
        ModelData model;
        ASSERT_TRUE(load(layout.bytes(), model));
        // The file carries a region check of 1 for all three minors; below 2 the loader discards
        // it and leaves 0.
        EXPECT_EQ(model.header_->regionCheck_, minor >= 2 ? 1u : 0u) << int(minor);
    }
}

TEST(ModelFile, FieldsAtTheirLimitsLoad) {
    ModelFileLayout layout;
    layout.numFerns = 64;
    layout.fernDepth = 12;
    layout.patchRadius = 12;
    layout.keypoints.assign(1024, {1, 1, 0, 1, 0});
    // Radius 12 gives a patch of 25 x 25 = 625 positions, so 624 is the last valid one. There is
    // one position for each of 12 levels in each of 64 ferns.
    layout.first.assign(64 * 12, 624);
    layout.second.assign(64 * 12, 0);
    // A fern of depth 12 has 2^12 = 4096 leaves.
    layout.leaves.assign(64 * 4096, {});
    // The longest possible leaf: 255 entries of two bytes make 510. Being the last record, it is
    // read correctly only if the walk over all the empty leaves before it kept its place.
    layout.leaves.back() = {255, 0, std::vector<uint8_t>(510, 3), 1, 0.0f};
    layout.modelWidth = layout.modelHeight = 640;
    layout.image.assign(640 * 640, 1);
    layout.tracking.assign(2 * 1024, 5);
    // The sum is 1000 + 20 + 4 = 1024, exactly the number of tracking points.
    layout.gridCounts = {1000, 20, 4};
    layout.extra.assign(1024, 6);
    layout.syncCounts();
    ModelData model;
    EXPECT_TRUE(load(layout.bytes(), model));
    EXPECT_EQ(model.leaf(64 * 4096 - 1).num(), 255);
}

TEST(ModelFile, LargeRadiusLoadsWithAnyComparisonPosition) {
    ModelFileLayout layout;
    layout.patchRadius = 13;
    layout.first = {0xFFFFFFFF};
    ModelData model;
    EXPECT_TRUE(load(layout.bytes(), model));
}

TEST(ModelFile, GridCountsBelowTheTrackingPointCountLoad) {
    ModelFileLayout layout;
    // The counts add up to 2 while the layout has 3 tracking points. A sum below the total is
    // accepted, one above it is refused.
    layout.gridCounts = {1, 1};
    ModelData model;
    EXPECT_TRUE(load(layout.bytes(), model));
}

// One edit of a layout. The name becomes part of the test's name, so it must be unique within its
// table and hold only letters, digits and underscores.
struct Damage {
    const char* name;
    std::function<void(ModelFileLayout&)> apply;
};

class DamagedModelFile : public ::testing::TestWithParam<Damage> {};

// The error flag must be set, which tells a bad file from a failed allocation. The allocator is
// declared outside the inner scope so that the model is already destroyed when the live blocks are
// counted.
TEST_P(DamagedModelFile, IsRefusedWithTheErrorFlagAndLeavesNothing) {
    ModelFileLayout layout;
    GetParam().apply(layout);
    const std::vector<uint8_t> file = layout.bytes();
    CountingAllocator allocator;
    {
        ModelData model;
        DataStream stream;
        EXPECT_FALSE(load(file, model, &stream));
        EXPECT_TRUE(streamHasError(&stream));
        EXPECT_FALSE(model.header_);
        EXPECT_FALSE(model.keypoints_);
    }
    EXPECT_EQ(allocator.liveBlocks(), 0);
}

const Damage kDamages[] = {
    {"Major7", [](ModelFileLayout& s) { s.major = 7; }},
    {"Major10", [](ModelFileLayout& s) { s.major = 10; }},
    {"NoKeypoints", [](ModelFileLayout& s) { s.numKeypoints = 0; }},
    {"Keypoints1025", [](ModelFileLayout& s) { s.numKeypoints = 1025; }},
    {"Ferns65", [](ModelFileLayout& s) { s.numFerns = 65; }},
    {"NoFerns", [](ModelFileLayout& s) { s.numFerns = 0; }},
    {"Depth13", [](ModelFileLayout& s) { s.fernDepth = 13; }},
    {"ImageWidth641", [](ModelFileLayout& s) { s.modelWidth = 641; }},
    {"ImageWidth7", [](ModelFileLayout& s) { s.modelWidth = 7; }},
    {"ImageHeight7", [](ModelFileLayout& s) { s.modelHeight = 7; }},
    {"NoTrackingPoints", [](ModelFileLayout& s) { s.numTrackingPoints = 0; }},
    {"TrackingPoints1025", [](ModelFileLayout& s) { s.numTrackingPoints = 1025; }},
    {"Extra1025", [](ModelFileLayout& s) { s.extraInfoSize = 1025; }},
    {"NoGridLevels", [](ModelFileLayout& s) { s.numGridLevels = 0; }},
    {"FourGridLevels", [](ModelFileLayout& s) { s.numGridLevels = 4; }},
    {"Version8WithTwoGridLevels",
     [](ModelFileLayout& s) {
         s.major = 8;
         s.gridCounts.clear();
         s.syncCounts();
         // Set after syncCounts, which would otherwise replace it with a count that fits the
         // sections.
         s.numGridLevels = 2;
     }},
    {"ZeroDetectionWidth", [](ModelFileLayout& s) { s.detWidth = 0; }},
    {"ZeroDetectionHeight", [](ModelFileLayout& s) { s.detHeight = 0; }},
    {"PayloadOneLonger", [](ModelFileLayout& s) { s.payloadSizeDelta = 1; }},
    {"PayloadOneShorter", [](ModelFileLayout& s) { s.payloadSizeDelta = -1; }},
    {"PayloadOf4GiB", [](ModelFileLayout& s) { s.payloadSizeDelta = 0xFFFFFF00; }},
    {"Compressed", [](ModelFileLayout& s) { s.flags = 1; }},
    {"UnsupportedFlag", [](ModelFileLayout& s) { s.flags = 2; }},
    {"LeafNumAboveK",
     [](ModelFileLayout& s) {
         // There are 2 keypoints, so a count of 3 is too high. The class indices 0, 1 and 0 are
         // all valid, which leaves the count as the only ground for refusal.
         s.leaves[0] = {3, 0, {0, 1, 1, 1, 0, 1}, 0, 0};
     }},
    {"LeafClassIndexAtK",
     [](ModelFileLayout& s) {
         // With 2 keypoints the valid class indices are 0 and 1, so 2 is the first one out of
         // range.
         s.leaves[0].entries = {2, 5};
     }},
    {"LeafClassIndex255",
     [](ModelFileLayout& s) {
         s.leaves[0].entries = {255, 5};
     }},
    {"LeafRunsPastThePayload",
     [](ModelFileLayout& s) {
         // A leaf that claims 200 entries and holds none reaches past the end of the payload.
         s.keypoints.assign(200, {1, 1, 0, 1, 0});
         // With the keypoints raised to 200, a count of 200 passes the limit set by their number.
         // The refusal then has to come from the 400 bytes that the entries would need.
         s.leaves[0] = {200, 0, {}, 0, 0};
         s.syncCounts();
     }},
    {"PayloadShorterThanItsSections",
     [](ModelFileLayout& s) {
         s.image.clear();
         s.syncCounts();
     }},
    {"ComparisonOutsideThePatch", [](ModelFileLayout& s) { s.second = {25}; }},
    {"GridCountsAboveT",
     [](ModelFileLayout& s) {
         // 3 + 1 = 4, one more than the 3 tracking points.
         s.gridCounts = {3, 1};
     }},
    {"GridCountsWrapping",
     [](ModelFileLayout& s) {
         // In 32 bits 0xFFFFFFFF + 4 wraps to 3, just the number of tracking points, so a check
         // that adds up in 32 bits would accept these counts.
         s.gridCounts = {0xFFFFFFFF, 4};
     }},
    {"Truncated", [](ModelFileLayout& s) { s.extra.pop_back(); }},
};

INSTANTIATE_TEST_SUITE_P(Refused, DamagedModelFile, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelFile, BadMarkerOrEmptyStreamIsRefused) {
    for (const std::vector<uint8_t>& file :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{0xFE, 0xFF, 0, 0}}) {
        ModelData model;
        DataStream stream;
        EXPECT_FALSE(load(file, model, &stream));
        EXPECT_TRUE(streamHasError(&stream));
    }
}

TEST(ModelFile, AHugePayloadSizeIsRefusedBeforeAnythingIsAllocatedForIt) {
    ModelFileLayout layout;
    layout.payloadSizeDelta = 0xFFFFFF00;
    CountingAllocator allocator;
    ModelData model;
    EXPECT_FALSE(load(layout.bytes(), model));
    // The last request has to be a small one. Had the claimed size been used for a buffer before
    // it was checked, a request of nearly 4 GiB would show here.
    EXPECT_LT(allocator.lastSize(), 4096u);
}

TEST(ModelFile, NullArgumentsTouchNothing) {
    ModelData model;
    fixture::MemoryReader reader(ModelFileLayout().bytes());
    DataStream& stream = reader.stream;
    EXPECT_FALSE(modelDataLoad(nullptr, &model));
    EXPECT_FALSE(modelDataLoad(&stream, nullptr));
    // Arguments are checked before the first read, so the stream keeps its position and its clear
    // flag and can still be used.
    EXPECT_EQ(reader.consumed(), 0u);
    EXPECT_FALSE(streamHasError(&stream));
}

TEST(ModelFile, EveryFailedAllocationLeavesTheFlagClearAndNothingAllocated) {
    const std::vector<uint8_t> file = ModelFileLayout().bytes();
    bool loaded = false;
    // Fails the first allocation, then the second, and so on, until k exceeds the number a load
    // makes and the load succeeds. The limit of 100 ends the loop if that never happens, and the
    // check after it then fails.
    for (uint64_t k = 1; !loaded && k < 100; ++k) {
        CountingAllocator allocator;
        allocator.failAllocation(k);
        {
            ModelData model;
            DataStream stream;
            loaded = load(file, model, &stream);
            if (!loaded) {
                // Running out of memory says nothing about the file, so the load returns false
                // with the flag clear, unlike for damaged data.
                EXPECT_FALSE(streamHasError(&stream)) << k;
                EXPECT_FALSE(model.header_) << k;
            }
        }
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
    }
    EXPECT_TRUE(loaded);
}

TEST(ModelFile, LoadingReplacesWhatTheModelHeld) {
    ModelFileLayout withExtra;
    ModelFileLayout without;
    without.extra.clear();
    without.syncCounts();
    ModelData model;
    ASSERT_TRUE(load(withExtra.bytes(), model));
    // The second file has no extra section. The one from the first load must be dropped, or it
    // would turn up in the saved bytes.
    ASSERT_TRUE(load(without.bytes(), model));
    EXPECT_FALSE(model.extraInfo_);
    EXPECT_EQ(save(model), without.bytes());
}

TEST(ModelFile, SaveRefusesOptionsMissingSectionsAndUnknownVersions) {
    ModelData model;
    ASSERT_TRUE(load(ModelFileLayout().bytes(), model));
    fixture::MemoryWriter sink;
    DataStream& stream = sink.stream;
    EXPECT_FALSE(modelDataSave(&model, &stream, true, false));
    EXPECT_FALSE(modelDataSave(&model, &stream, false, true));
    // The options are checked before any output, so the same sink can serve the next case, whose
    // byte count starts from zero.
    EXPECT_TRUE(sink.bytes.empty());

    model.header_->versionMajor_ = 10;
    // An unknown version is noticed only after the marker has gone out, so a caller has to discard
    // the output of a failed save.
    EXPECT_FALSE(modelDataSave(&model, &stream, false, false));
    EXPECT_EQ(sink.bytes.size(), 2u);  // the marker only
    // Restored so that the next refusal comes from the missing section and not from the version.
    model.header_->versionMajor_ = 9;

    model.gridLevelCounts_.reset();
    EXPECT_FALSE(modelDataSave(&model, &stream, false, false));
    model.distributions_.reset();
    uint64_t size = 0;
    EXPECT_FALSE(modelDataPayloadSize(&model, &size));
    ModelData empty;
    EXPECT_FALSE(modelDataPayloadSize(&empty, &size));
}

TEST(ModelFile, SaveClearsTheFlagsItCannotHonourAndReserved2) {
    ModelFileLayout layout;
    layout.flags = kModelFlagHasScore;
    layout.score = 0.75f;
    layout.reserved2 = 0;
    ModelData model;
    ASSERT_TRUE(load(layout.bytes(), model));
    // Neither value is in the layout. Equal bytes after saving therefore show that the saver
    // cleared both, while the score flag and its 0.75 were kept.
    model.header_->reserved2_ = 5;
    model.header_->flags_ |= kModelFlagCompressed;
    EXPECT_EQ(save(model), layout.bytes());
}

TEST(ModelHeader, InitSetsEveryDefaultAndZeroesTheRest) {
    ModelHeader header;
    // Fills the header with a nonzero pattern first, so that a byte init forgets to set cannot
    // pass for a zero.
    std::memset(&header, 0xCD, sizeof(header));
    ModelHeader::init(&header);
    uint32_t version;
    // The version word is the four bytes that start at the major version; memcpy reads them
    // without an aliasing cast.
    std::memcpy(&version, &header.versionMajor_, 4);
    EXPECT_EQ(version, currentModelVersion());
    EXPECT_EQ(header.numKeypoints_, 1024u);
    EXPECT_EQ(header.reserved0_, 3u);
    EXPECT_EQ(header.numGridLevels_, 3u);
    EXPECT_EQ(header.detectThreshold_, 50u);
    EXPECT_EQ(header.regionThreshold_, -1.0f);
    EXPECT_EQ(header.score_, 0.0f);
    for (uint8_t byte : header.reserved_) ASSERT_EQ(byte, 0);
}

TEST(ModelData, IdentifierPartsAndSizeReport) {
    ModelData model;
    ASSERT_TRUE(load(ModelFileLayout().bytes(), model));
    // Each part is cut to its own width: 32, 16, 8 and 8 bits from the bottom up. 0xABCDEF is
    // reduced to 0xCDEF and 0x1FF to 0xFF; parts 1 and 2 together are bits 32 to 55.
    model.setIdPart0(0x12345678);
    model.setIdPart1(0xABCDEF);
    model.setIdPart2(0x1FF);
    model.setIdPart3(0x9A);
    EXPECT_EQ(model.header_->id_, 0x9AFFCDEF12345678ull);
    EXPECT_EQ(model.idParts12(), 0xFFCDEFu);

    // Starts at 1 so that the zero expected below can only have been written by the failing call.
    uint64_t total = 1;
    EXPECT_FALSE(modelDataReportSize(nullptr, &total, false));
    EXPECT_EQ(total, 0u);
    ASSERT_TRUE(modelDataReportSize(&model, &total, false));
    // header 600, comppos 8+16, sparse hist 2*(3+2)+16+8, keypoint 40+8, image 64+8,
    // pyramid 20+32+4*18+16+4+1+8, tracking points 24+8, grid levels 8+8, extra 3+8.
    EXPECT_EQ(total, 600u + 24 + 34 + 48 + 72 + 153 + 32 + 16 + 11);
}

// Files that pass every check of the loader but carry values no builder writes: each must load,
// attach and go through detection and tracking of real frames without touching memory outside
// its sections.
class OddButLoadableModel : public ::testing::TestWithParam<Damage> {};

// Four classes, one leaf each, so that frame keypoints are classified and reach the pose.
ModelFileLayout fourClassSpec() {
    ModelFileLayout layout;
    layout.physicalWidth = 1.0f;
    // A depth of 2 takes two comparisons, hence two values each in first and second, and gives 2^2
    // = 4 leaves, one per class.
    layout.fernDepth = 2;
    layout.first = {0, 5};
    layout.second = {24, 12};
    layout.keypoints = {{2, 2, 0, 1, 0}, {12, 2, 0, 1, 1}, {12, 9, 0, 1, 2}, {2, 9, 0, 1, 3}};
    layout.leaves = {{1, 0, {0, 10}, 0, 0.0f},
                     {1, 0, {1, 10}, 0, 0.0f},
                     {1, 0, {2, 10}, 0, 0.0f},
                     {1, 0, {3, 10}, 0, 0.0f}};
    layout.modelWidth = 16;
    layout.modelHeight = 12;
    layout.image.resize(16 * 12);
    // The product is cut to a byte: i = 7 gives 259, stored as 3. Since 37 is odd and there are
    // only 192 pixels, no two of them are equal.
    for (size_t i = 0; i < layout.image.size(); ++i) layout.image[i] = uint8_t(i * 37);
    layout.syncCounts();
    return layout;
}

TEST_P(OddButLoadableModel, LoadsAndSurvivesFrames) {
    ModelFileLayout layout = fourClassSpec();
    // Runs after the counts were synced and is not followed by another sync, so an edit must keep
    // every section's length: four keypoints and six tracking coordinates.
    GetParam().apply(layout);
    const std::vector<uint8_t> file = layout.bytes();
    {
        ModelData model;
        // A direct load first, so that a file the loader refuses is reported here and not as a
        // failure of the tracker calls below.
        ASSERT_TRUE(load(file, model));
    }
    testing::BytesReader data(file);
    ASSERT_EQ(tarvoInitialize(nullptr), 0);
    // The camera size has to match the 320 x 240 frames made in the loop.
    const TarvoCameraConfig config = {320, 240, 0.8f, 0, nullptr};
    ASSERT_EQ(tarvoTrackerSetCameraConfig(&config), 0);
    const TarvoReader reader = data.reader();
    uint32_t id = 0;
    ASSERT_EQ(tarvoLoadTarget(&id, &reader), 0);
    ASSERT_EQ(tarvoTrackerAddTarget(id), 0);
    ASSERT_EQ(tarvoTrackerStart(1), 0);
    uint64_t stamp = 0;
    // Runs the same four frames with full resolution detection off and then on. The stamp keeps
    // rising across both passes, so time never goes backwards for the tracker.
    for (const bool full : {false, true}) {
        ASSERT_EQ(tarvoTrackerSetFullResolutionDetection(full ? 1 : 0), 0);
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const testing::Picture frame = testing::makePicture(320, 240, seed);
            const TarvoFrame record = {0, 0, 0, ++stamp, frame.pixels.data()};
            // Any result that is not negative will do: the test asks that odd values do no harm,
            // not that the target is found.
            EXPECT_GE(tarvoTrackerProcessFrame(&record), 0);
            TarvoTrackingResult result;
            EXPECT_EQ(tarvoTrackerGetResult(&result, id), 0);
        }
    }
    // Takes down in the reverse order of the setup: stop, remove, unload, terminate.
    EXPECT_EQ(tarvoTrackerStop(), 0);
    EXPECT_EQ(tarvoTrackerRemoveTarget(id), 0);
    EXPECT_EQ(tarvoUnloadTarget(id), 0);
    EXPECT_EQ(tarvoTerminate(), 0);
}

const Damage kOddValues[] = {
    {"Plain", [](ModelFileLayout&) {}},
    {"NonFiniteKeypoints",
     [](ModelFileLayout& s) {
         const float nan = std::numeric_limits<float>::quiet_NaN();
         const float inf = std::numeric_limits<float>::infinity();
         // 3e9 is finite but above INT32_MAX, 2147483647, so converting it to a 32-bit integer
         // without a range check is undefined, as it is for NaN and infinity.
         s.keypoints = {
             {nan, 2, 0, 1, 0}, {inf, -inf, 0, 1, 1}, {3e9f, -3e9f, 0, 1, 2}, {2, 9, nan, 1, 3}};
     }},
    {"KeypointLevelsFarAboveThePyramid",
     [](ModelFileLayout& s) {
         // The third value is the level, and the pyramid has only levels 0 to 3. The last keypoint
         // also carries a negative index, -5.
         s.keypoints = {
             {2, 2, 40, 1, 0}, {12, 2, -7, 1, 1}, {12, 9, 1e20f, 1, 2}, {2, 9, 31, 1, -5}};
     }},
    {"TrackingPointsOutsideTheImage",
     [](ModelFileLayout& s) { s.tracking = {INT32_MIN, INT32_MAX, -100000, 5, 100000, 100000}; }},
    {"RegionOutsideTheImage",
     [](ModelFileLayout& s) {
         // Starts at the image corner but reaches far beyond its 16 x 12 pixels; read as a signed
         // number, 0xFFFFFFFF is -1.
         s.regionRect[0] = 0;
         s.regionRect[1] = 0;
         s.regionRect[2] = 0xFFFFFFFF;
         s.regionRect[3] = 100000;
     }},
    {"RegionInverted",
     [](ModelFileLayout& s) {
         // The second pair lies above and left of the first. An unsigned 1 - 15 would wrap to
         // 4294967282.
         s.regionRect[0] = 15;
         s.regionRect[1] = 11;
         s.regionRect[2] = 1;
         s.regionRect[3] = 1;
     }},
    {"NonFinitePhysicalWidth",
     [](ModelFileLayout& s) { s.physicalWidth = std::numeric_limits<float>::quiet_NaN(); }},
    {"HugeDetectionSize",
     [](ModelFileLayout& s) {
         // Passes the loader, which refuses only zero sizes here, and leaves an extreme aspect for
         // detection to cope with.
         s.detWidth = 0xFFFFFFFF;
         s.detHeight = 1;
     }},
};

INSTANTIATE_TEST_SUITE_P(Odd, OddButLoadableModel, ::testing::ValuesIn(kOddValues),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo
