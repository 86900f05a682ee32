#include "tarvo/tracking/model/model_file.h"

#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <qel/tarvo.h>

#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/memory_stream.h"
#include "support/tarvo/model_file_bytes.h"
#include "support/tarvo/picture.h"

namespace tarvo {
namespace {

using testing::CountingAllocator;
using testing::MemoryReader;
using testing::MemorySink;
using testing::ModelFileSpec;

bool load(const std::vector<uint8_t>& bytes, ModelData& model, DataStream* used = nullptr) {
    MemoryReader reader(bytes);
    DataStream stream = reader.stream();
    const bool ok = modelDataLoad(&stream, &model);
    if (used != nullptr) *used = stream;
    return ok;
}

std::vector<uint8_t> save(const ModelData& model) {
    MemorySink sink;
    DataStream stream = sink.stream();
    EXPECT_TRUE(modelDataSave(&model, &stream, false, false));
    return sink.bytes();
}

TEST(ModelFile, Version9LoadsEverySectionAndSavesBackIdentically) {
    ModelFileSpec spec;
    spec.image[9] = 200;
    spec.image[63] = 17;
    const std::vector<uint8_t> file = spec.bytes();

    ModelData model;
    ASSERT_TRUE(load(file, model));
    const ModelHeader& h = *model.header_;
    EXPECT_EQ(h.versionMajor_, 9);
    EXPECT_EQ(h.payloadSize_, spec.payloadSize());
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
    EXPECT_EQ(model.modelPyramid_->levels(), 4);
    EXPECT_EQ(model.modelPyramid_->level(0).pixels(), model.modelImage_.data());
    EXPECT_EQ(model.modelPyramid_->level(3).width(), 1u);

    EXPECT_EQ(save(model), file);
}

TEST(ModelFile, Version8LoadsItsOwnLeafFormAndIsWrittenBackAsVersion8) {
    ModelFileSpec spec;
    spec.major = 8;
    spec.gridCounts.clear();
    spec.leaves[0].base = -1.5f;
    spec.leaves[1].base = 0.0625f;  // trunc(-1) has the low byte 255
    spec.syncCounts();
    const std::vector<uint8_t> file = spec.bytes();

    ModelData model;
    ASSERT_TRUE(load(file, model));
    EXPECT_EQ(model.versionMajor(), 8);
    EXPECT_EQ(model.leaf(0).offset(), 24);
    EXPECT_EQ(model.leaf(1).offset(), 255);
    // The fields a version 8 file lacks keep their defaults.
    EXPECT_EQ(model.header_->detectThreshold_, 50u);
    EXPECT_EQ(model.header_->regionCheck_, 0u);
    ASSERT_EQ(model.gridLevelCounts_.size(), 1u);
    EXPECT_EQ(model.gridLevelCounts_[0], 3u);

    std::vector<uint8_t> saved = save(model);
    spec.leaves[1].base = 255 * -0.0625f;
    EXPECT_EQ(saved, spec.bytes());
}

TEST(ModelFile, Version8CountWordIsReadByItsLowByte) {
    ModelFileSpec spec;
    spec.major = 8;
    spec.gridCounts.clear();
    spec.leaves[1].countWordHigh = 0xABCDEF;
    spec.syncCounts();
    ModelData model;
    ASSERT_TRUE(load(spec.bytes(), model));
    EXPECT_EQ(model.leaf(1).num(), 2);
}

TEST(ModelFile, MinorVersionsBelow2DropTheRegionCheck) {
    for (uint8_t minor : {0, 1, 2}) {
        ModelFileSpec spec;
        spec.minor = minor;
        ModelData model;
        ASSERT_TRUE(load(spec.bytes(), model));
        EXPECT_EQ(model.header_->regionCheck_, minor >= 2 ? 1u : 0u) << int(minor);
    }
}

TEST(ModelFile, FieldsAtTheirLimitsLoad) {
    ModelFileSpec spec;
    spec.numFerns = 64;
    spec.fernDepth = 12;
    spec.patchRadius = 12;
    spec.keypoints.assign(1024, {1, 1, 0, 1, 0});
    spec.first.assign(64 * 12, 624);
    spec.second.assign(64 * 12, 0);
    spec.leaves.assign(64 * 4096, {});
    spec.leaves.back() = {255, 0, std::vector<uint8_t>(510, 3), 1, 0.0f};
    spec.modelWidth = spec.modelHeight = 640;
    spec.image.assign(640 * 640, 1);
    spec.tracking.assign(2 * 1024, 5);
    spec.gridCounts = {1000, 20, 4};
    spec.extra.assign(1024, 6);
    spec.syncCounts();
    ModelData model;
    EXPECT_TRUE(load(spec.bytes(), model));
    EXPECT_EQ(model.leaf(64 * 4096 - 1).num(), 255);
}

TEST(ModelFile, LargeRadiusLoadsWithAnyComparisonPosition) {
    ModelFileSpec spec;
    spec.patchRadius = 13;
    spec.first = {0xFFFFFFFF};
    ModelData model;
    EXPECT_TRUE(load(spec.bytes(), model));
}

TEST(ModelFile, GridCountsBelowTheTrackingPointCountLoad) {
    ModelFileSpec spec;
    spec.gridCounts = {1, 1};
    ModelData model;
    EXPECT_TRUE(load(spec.bytes(), model));
}

struct Damage {
    const char* name;
    std::function<void(ModelFileSpec&)> apply;
};

class DamagedModelFile : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedModelFile, IsRefusedWithTheErrorFlagAndLeavesNothing) {
    ModelFileSpec spec;
    GetParam().apply(spec);
    const std::vector<uint8_t> file = spec.bytes();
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
    {"Major7", [](ModelFileSpec& s) { s.major = 7; }},
    {"Major10", [](ModelFileSpec& s) { s.major = 10; }},
    {"NoKeypoints", [](ModelFileSpec& s) { s.numKeypoints = 0; }},
    {"Keypoints1025", [](ModelFileSpec& s) { s.numKeypoints = 1025; }},
    {"Ferns65", [](ModelFileSpec& s) { s.numFerns = 65; }},
    {"NoFerns", [](ModelFileSpec& s) { s.numFerns = 0; }},
    {"Depth13", [](ModelFileSpec& s) { s.fernDepth = 13; }},
    {"ImageWidth641", [](ModelFileSpec& s) { s.modelWidth = 641; }},
    {"ImageWidth7", [](ModelFileSpec& s) { s.modelWidth = 7; }},
    {"ImageHeight7", [](ModelFileSpec& s) { s.modelHeight = 7; }},
    {"NoTrackingPoints", [](ModelFileSpec& s) { s.numTrackingPoints = 0; }},
    {"TrackingPoints1025", [](ModelFileSpec& s) { s.numTrackingPoints = 1025; }},
    {"Extra1025", [](ModelFileSpec& s) { s.extraInfoSize = 1025; }},
    {"NoGridLevels", [](ModelFileSpec& s) { s.numGridLevels = 0; }},
    {"FourGridLevels", [](ModelFileSpec& s) { s.numGridLevels = 4; }},
    {"Version8WithTwoGridLevels",
     [](ModelFileSpec& s) {
         s.major = 8;
         s.gridCounts.clear();
         s.syncCounts();
         s.numGridLevels = 2;
     }},
    {"ZeroDetectionWidth", [](ModelFileSpec& s) { s.detWidth = 0; }},
    {"ZeroDetectionHeight", [](ModelFileSpec& s) { s.detHeight = 0; }},
    {"PayloadOneLonger", [](ModelFileSpec& s) { s.payloadSizeDelta = 1; }},
    {"PayloadOneShorter", [](ModelFileSpec& s) { s.payloadSizeDelta = -1; }},
    {"PayloadOf4GiB", [](ModelFileSpec& s) { s.payloadSizeDelta = 0xFFFFFF00; }},
    {"Compressed", [](ModelFileSpec& s) { s.flags = 1; }},
    {"UnsupportedFlag", [](ModelFileSpec& s) { s.flags = 2; }},
    {"LeafNumAboveK",
     [](ModelFileSpec& s) {
         s.leaves[0] = {3, 0, {0, 1, 1, 1, 0, 1}, 0, 0};
     }},
    {"LeafClassIndexAtK",
     [](ModelFileSpec& s) {
         s.leaves[0].entries = {2, 5};
     }},
    {"LeafClassIndex255",
     [](ModelFileSpec& s) {
         s.leaves[0].entries = {255, 5};
     }},
    {"LeafRunsPastThePayload",
     [](ModelFileSpec& s) {
         // A leaf that claims 200 entries and holds none reaches past the end of the payload.
         s.keypoints.assign(200, {1, 1, 0, 1, 0});
         s.leaves[0] = {200, 0, {}, 0, 0};
         s.syncCounts();
     }},
    {"PayloadShorterThanItsSections",
     [](ModelFileSpec& s) {
         s.image.clear();
         s.syncCounts();
     }},
    {"ComparisonOutsideThePatch", [](ModelFileSpec& s) { s.second = {25}; }},
    {"GridCountsAboveT",
     [](ModelFileSpec& s) {
         s.gridCounts = {3, 1};
     }},
    {"GridCountsWrapping",
     [](ModelFileSpec& s) {
         s.gridCounts = {0xFFFFFFFF, 4};
     }},
    {"Truncated", [](ModelFileSpec& s) { s.extra.pop_back(); }},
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
    ModelFileSpec spec;
    spec.payloadSizeDelta = 0xFFFFFF00;
    CountingAllocator allocator;
    ModelData model;
    EXPECT_FALSE(load(spec.bytes(), model));
    EXPECT_LT(allocator.lastSize(), 4096u);
}

TEST(ModelFile, NullArgumentsTouchNothing) {
    ModelData model;
    MemoryReader reader(ModelFileSpec().bytes());
    DataStream stream = reader.stream();
    EXPECT_FALSE(modelDataLoad(nullptr, &model));
    EXPECT_FALSE(modelDataLoad(&stream, nullptr));
    EXPECT_EQ(reader.consumed(), 0u);
    EXPECT_FALSE(streamHasError(&stream));
}

TEST(ModelFile, EveryFailedAllocationLeavesTheFlagClearAndNothingAllocated) {
    const std::vector<uint8_t> file = ModelFileSpec().bytes();
    bool loaded = false;
    for (uint64_t k = 1; !loaded && k < 100; ++k) {
        CountingAllocator allocator;
        allocator.failAllocation(k);
        {
            ModelData model;
            DataStream stream;
            loaded = load(file, model, &stream);
            if (!loaded) {
                EXPECT_FALSE(streamHasError(&stream)) << k;
                EXPECT_FALSE(model.header_) << k;
            }
        }
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
    }
    EXPECT_TRUE(loaded);
}

TEST(ModelFile, LoadingReplacesWhatTheModelHeld) {
    ModelFileSpec withExtra;
    ModelFileSpec without;
    without.extra.clear();
    without.syncCounts();
    ModelData model;
    ASSERT_TRUE(load(withExtra.bytes(), model));
    ASSERT_TRUE(load(without.bytes(), model));
    EXPECT_FALSE(model.extraInfo_);
    EXPECT_EQ(save(model), without.bytes());
}

TEST(ModelFile, SaveRefusesOptionsMissingSectionsAndUnknownVersions) {
    ModelData model;
    ASSERT_TRUE(load(ModelFileSpec().bytes(), model));
    MemorySink sink;
    DataStream stream = sink.stream();
    EXPECT_FALSE(modelDataSave(&model, &stream, true, false));
    EXPECT_FALSE(modelDataSave(&model, &stream, false, true));
    EXPECT_TRUE(sink.bytes().empty());

    model.header_->versionMajor_ = 10;
    EXPECT_FALSE(modelDataSave(&model, &stream, false, false));
    EXPECT_EQ(sink.bytes().size(), 2u);  // the marker only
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
    ModelFileSpec spec;
    spec.flags = kModelFlagHasScore;
    spec.score = 0.75f;
    spec.reserved2 = 0;
    ModelData model;
    ASSERT_TRUE(load(spec.bytes(), model));
    model.header_->reserved2_ = 5;
    model.header_->flags_ |= kModelFlagCompressed;
    EXPECT_EQ(save(model), spec.bytes());
}

TEST(ModelHeader, InitSetsEveryDefaultAndZeroesTheRest) {
    ModelHeader header;
    std::memset(&header, 0xCD, sizeof(header));
    ModelHeader::init(&header);
    uint32_t version;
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
    ASSERT_TRUE(load(ModelFileSpec().bytes(), model));
    model.setIdPart0(0x12345678);
    model.setIdPart1(0xABCDEF);
    model.setIdPart2(0x1FF);
    model.setIdPart3(0x9A);
    EXPECT_EQ(model.header_->id_, 0x9AFFCDEF12345678ull);
    EXPECT_EQ(model.idParts12(), 0xFFCDEFu);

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
ModelFileSpec fourClassSpec() {
    ModelFileSpec spec;
    spec.physicalWidth = 1.0f;
    spec.fernDepth = 2;
    spec.first = {0, 5};
    spec.second = {24, 12};
    spec.keypoints = {{2, 2, 0, 1, 0}, {12, 2, 0, 1, 1}, {12, 9, 0, 1, 2}, {2, 9, 0, 1, 3}};
    spec.leaves = {{1, 0, {0, 10}, 0, 0.0f},
                   {1, 0, {1, 10}, 0, 0.0f},
                   {1, 0, {2, 10}, 0, 0.0f},
                   {1, 0, {3, 10}, 0, 0.0f}};
    spec.modelWidth = 16;
    spec.modelHeight = 12;
    spec.image.resize(16 * 12);
    for (size_t i = 0; i < spec.image.size(); ++i) spec.image[i] = uint8_t(i * 37);
    spec.syncCounts();
    return spec;
}

TEST_P(OddButLoadableModel, LoadsAndSurvivesFrames) {
    ModelFileSpec spec = fourClassSpec();
    GetParam().apply(spec);
    const std::vector<uint8_t> file = spec.bytes();
    {
        ModelData model;
        ASSERT_TRUE(load(file, model));
    }
    struct Reader {
        const std::vector<uint8_t>* bytes;
        size_t at = 0;
        static uint64_t read(void* c, void* buffer, uint64_t n) {
            auto* self = static_cast<Reader*>(c);
            const uint64_t m = std::min<uint64_t>(n, self->bytes->size() - self->at);
            if (m > 0) std::memcpy(buffer, self->bytes->data() + self->at, m);
            self->at += m;
            return m;
        }
    } data{&file};
    ASSERT_EQ(tarvoInitialize(nullptr), 0);
    const TarvoCameraConfig config = {320, 240, 0.8f, 0, nullptr};
    ASSERT_EQ(tarvoTrackerSetCameraConfig(&config), 0);
    const TarvoReader reader{&data, &Reader::read};
    uint32_t id = 0;
    ASSERT_EQ(tarvoLoadTarget(&id, &reader), 0);
    ASSERT_EQ(tarvoTrackerAddTarget(id), 0);
    ASSERT_EQ(tarvoTrackerStart(1), 0);
    uint64_t stamp = 0;
    for (const bool full : {false, true}) {
        ASSERT_EQ(tarvoTrackerSetFullResolutionDetection(full ? 1 : 0), 0);
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const testing::Picture frame = testing::makePicture(320, 240, seed);
            const TarvoFrame record = {0, 0, 0, ++stamp, frame.pixels.data()};
            EXPECT_GE(tarvoTrackerProcessFrame(&record), 0);
            TarvoTrackingResult result;
            EXPECT_EQ(tarvoTrackerGetResult(&result, id), 0);
        }
    }
    EXPECT_EQ(tarvoTrackerStop(), 0);
    EXPECT_EQ(tarvoTrackerRemoveTarget(id), 0);
    EXPECT_EQ(tarvoUnloadTarget(id), 0);
    EXPECT_EQ(tarvoTerminate(), 0);
}

const Damage kOddValues[] = {
    {"Plain", [](ModelFileSpec&) {}},
    {"NonFiniteKeypoints",
     [](ModelFileSpec& s) {
         const float nan = std::numeric_limits<float>::quiet_NaN();
         const float inf = std::numeric_limits<float>::infinity();
         s.keypoints = {
             {nan, 2, 0, 1, 0}, {inf, -inf, 0, 1, 1}, {3e9f, -3e9f, 0, 1, 2}, {2, 9, nan, 1, 3}};
     }},
    {"KeypointLevelsFarAboveThePyramid",
     [](ModelFileSpec& s) {
         s.keypoints = {
             {2, 2, 40, 1, 0}, {12, 2, -7, 1, 1}, {12, 9, 1e20f, 1, 2}, {2, 9, 31, 1, -5}};
     }},
    {"TrackingPointsOutsideTheImage",
     [](ModelFileSpec& s) { s.tracking = {INT32_MIN, INT32_MAX, -100000, 5, 100000, 100000}; }},
    {"RegionOutsideTheImage",
     [](ModelFileSpec& s) {
         s.regionRect[0] = 0;
         s.regionRect[1] = 0;
         s.regionRect[2] = 0xFFFFFFFF;
         s.regionRect[3] = 100000;
     }},
    {"RegionInverted",
     [](ModelFileSpec& s) {
         s.regionRect[0] = 15;
         s.regionRect[1] = 11;
         s.regionRect[2] = 1;
         s.regionRect[3] = 1;
     }},
    {"NonFinitePhysicalWidth",
     [](ModelFileSpec& s) { s.physicalWidth = std::numeric_limits<float>::quiet_NaN(); }},
    {"HugeDetectionSize",
     [](ModelFileSpec& s) {
         s.detWidth = 0xFFFFFFFF;
         s.detHeight = 1;
     }},
};

INSTANTIATE_TEST_SUITE_P(Odd, OddButLoadableModel, ::testing::ValuesIn(kOddValues),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo
