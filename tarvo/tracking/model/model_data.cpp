/*
 * Releases a model's sections, computes how many bytes they take, and prints them for inspection.
 * The counts come from the header while the data sits in separate arrays that may be missing or
 * shorter. The payload size therefore refuses a model whose arrays fall short, and the contents
 * dump shortens its loops to what is held. Leaf records each carry their own count, so both size
 * functions have to walk the records to size that part.
 */
#include "tarvo/tracking/model/model_data.h"

#include <cstdio>

namespace tarvo {

namespace {

// Leaf records of a model: F * 2^D, or 0 when D could not index a leaf.
uint64_t leafCount(const ModelHeader& header) {
    // Shifting a 64-bit value by 64 or more is undefined, and leaves are addressed with 32-bit
    // indices. For a usable depth, 30 ferns of depth 8 give 30 * 256 = 7680 leaves.
    if (header.fernDepth_ >= 32) return 0;
    return uint64_t{header.numFerns_} << header.fernDepth_;
}

// The header holds no total for these counts, so every record is visited; each extra level of fern
// depth doubles the work.
uint64_t sumOfNums(const ModelData& model, uint64_t leaves) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < leaves; ++i) sum += model.leaf(static_cast<uint32_t>(i)).num();
    return sum;
}

}  // namespace

// The ModelData object itself stays usable as an empty model: without a header both size functions
// return false and both print methods stop after one message.
void modelDataRelease(ModelData* model) {
    model->modelPyramid_.reset();
    model->header_.reset();
    model->compPosFirst_.reset();
    model->compPosSecond_.reset();
    model->distributions_.reset();
    model->leafBlock_.reset();
    model->keypoints_.reset();
    model->modelImage_.reset();
    model->trackingPositions_.reset();
    model->gridLevelCounts_.reset();
    model->extraInfo_.reset();
}

// Gives the size of the sections without the header, and writes *size only on success. The six
// sections tested together must be present even if the header counts nothing in them, whereas grid
// level counts and extra info are compared by size alone and may be absent when their count is 0.
bool modelDataPayloadSize(const ModelData* model, uint64_t* size) {
    if (model == nullptr || size == nullptr || !model->header_) return false;
    const ModelHeader& h = *model->header_;
    const uint64_t k = h.numKeypoints_;
    const uint64_t comparisons = uint64_t{h.numFerns_} * h.fernDepth_;
    const uint64_t leaves = leafCount(h);
    const uint64_t imageBytes = uint64_t{h.modelImageWidth_} * h.modelImageHeight_;
    const uint64_t t = h.numTrackingPoints_;
    const bool version8 = h.versionMajor_ == 8;
    // Each section the size counts must be there and hold what the header says, since the
    // writer copies exactly that much of it.
    if (model->keypoints_.size() < k || model->compPosFirst_.size() < comparisons ||
        model->compPosSecond_.size() < comparisons || model->modelImage_.size() < imageBytes ||
        model->trackingPositions_.size() < 2 * t || model->distributions_.size() < leaves ||
        !model->keypoints_ || !model->compPosFirst_ || !model->compPosSecond_ ||
        !model->distributions_ || !model->modelImage_ || !model->trackingPositions_) {
        return false;
    }
    // Version 8 has no grid level section in its size, so a model of that version passes without
    // the counts.
    if (!version8 && model->gridLevelCounts_.size() < h.numGridLevels_) return false;
    if (model->extraInfo_.size() < h.extraInfoSize_) return false;

    // The leaf header is the other difference between versions. For 2 ferns of depth 3 there are
    // 16 leaves; if their counts add up to 40, the leaf part is 16 * 2 + 2 * 40 = 112 bytes, or 16
    // * 8 + 80 = 208 in version 8.
    const uint64_t leafHeaderBytes = version8 ? 8 : 2;
    const uint64_t leafBytes = leaves * leafHeaderBytes + 2 * sumOfNums(*model, leaves);
    *size = 20 * k + 8 * comparisons + leafBytes + imageBytes + 8 * t +
            (version8 ? 0 : 4 * uint64_t{h.numGridLevels_}) + h.extraInfoSize_;
    return true;
}

// Reports sizes from the header's counts without requiring the sections, so a partly filled model
// gets a report too. It includes the header and the pyramid, which the payload size leaves out, so
// the two totals differ. On failure *total is 0.
bool modelDataReportSize(const ModelData* model, uint64_t* total, bool print) {
    *total = 0;
    if (model == nullptr || !model->header_) return false;
    const ModelHeader& h = *model->header_;
    const uint64_t leaves = leafCount(h);
    // With no distributions there are no records to walk, so their counts enter the table as 0.
    const uint64_t nums = model->distributions_ ? sumOfNums(*model, leaves) : 0;
    uint64_t pyramidBytes = 0;
    if (model->modelPyramid_) model->modelPyramid_->serializedSize(pyramidBytes);
    pyramidBytes += 8;

    struct Line {
        const char* heading;
        const char* name;
        uint64_t bytes;
    };
    // A null heading means the line belongs to the group above it. With 16 leaves whose counts add
    // up to 40, the sparse hist line is 2 * 56 + 128 + 8 = 248 bytes.
    const Line lines[] = {
        {"[HEADER]", "header", 600},
        {"[DETECTION]", "comppos", 8 * uint64_t{h.numFerns_} * h.fernDepth_ + 16},
        {nullptr, "sparse hist", 2 * (nums + leaves) + 8 * leaves + 8},
        {nullptr, "keypoint", 20 * uint64_t{h.numKeypoints_} + 8},
        {"[TRACKING]", "model image", uint64_t{h.modelImageWidth_} * h.modelImageHeight_ + 8},
        {nullptr, "model pyramid", pyramidBytes},
        {nullptr, "keypont", 8 * uint64_t{h.numTrackingPoints_} + 8},
        {nullptr, "grid level", 4 * uint64_t{h.numGridLevels_} + 8},
        {"[EXTRA]", "extra info", uint64_t{h.extraInfoSize_} + 8},
    };
    uint64_t sum = 0;
    for (const Line& line : lines) {
        // Added before the print test, so the total is the same whether or not the table is
        // printed.
        sum += line.bytes;
        if (!print) continue;
        if (line.heading != nullptr) std::puts(line.heading);
        std::printf("%15s : %zd\n", line.name, static_cast<size_t>(line.bytes));
    }
    if (print) {
        std::puts("[RF DICT]");
        std::printf("%15s : %zd\n", "all", static_cast<size_t>(sum));
    }
    *total = sum;
    return true;
}

void ModelData::printHeader() const {
    if (!header_) {
        std::puts("header information is not created.");
        return;
    }
    const ModelHeader& h = *header_;
    std::printf("version        : %d.%d \n", h.versionMajor_, h.versionMinor_);
    std::printf("detModelWidth_ : %d \n", static_cast<int>(h.detModelWidth_));
    std::printf("detModelHeight_: %d \n", static_cast<int>(h.detModelHeight_));
    std::printf("physicalWidth_ : %f \n", static_cast<double>(h.physicalWidth_));
    // The parts of the id are printed from the highest index down, followed by the whole value in
    // brackets.
    std::printf("id_            : %d-%d-%d (%lld)\n", static_cast<int>(idPart2()),
                static_cast<int>(idPart1()), static_cast<int>(idPart0()),
                static_cast<long long>(h.id_));
    // These two lines appear only when they apply; a missing score line means the model has none.
    if (isCompressed()) std::puts("compressed     : y");
    if (hasScore()) std::printf("score          : %5.2f \n", static_cast<double>(h.score_));
}

// All the sections are checked before the first one is printed, so a model lacking any of them
// yields one message and no partial dump.
void ModelData::printContents() const {
    if (!header_) {
        std::puts("header information is not created.");
        return;
    }
    if (!keypoints_) {
        std::puts("detection-keypoints are not created.");
        return;
    }
    if (!compPosFirst_ || !compPosSecond_) {
        std::puts("comparison-positions are not created.");
        return;
    }
    if (!distributions_) {
        std::puts("sparse histograms are not created.");
        return;
    }
    if (!trackingPositions_) {
        std::puts("tracking-positions are not created.");
        return;
    }
    const ModelHeader& h = *header_;
    // Counts beyond what the arrays hold would read past them; the dump shows what is there.
    const auto clamp = [](uint64_t wanted, uint64_t held) { return wanted < held ? wanted : held; };

    // The printed number is the clamped one: a header count of 300 with 250 keypoints held shows
    // 250.
    const uint64_t k = clamp(h.numKeypoints_, keypoints_.size());
    std::puts("[keypoints]");
    std::printf("number of keypoints : %d\n", static_cast<int>(k));
    for (uint64_t i = 0; i < k; ++i) {
        const ModelKeypoint& kp = keypoints_[i];
        std::printf("(u, v, scl, scr, idx) - (%f, %f, %f, %f, %d)\n", static_cast<double>(kp.u),
                    static_cast<double>(kp.v), static_cast<double>(kp.level),
                    static_cast<double>(kp.score), kp.idx);
    }
    std::putchar('\n');

    // The loop reads both position arrays at the same index, so the shorter of the two sets the
    // limit.
    const uint64_t comparisons = clamp(uint64_t{h.numFerns_} * h.fernDepth_,
                                       clamp(compPosFirst_.size(), compPosSecond_.size()));
    std::puts("[comparison position]");
    std::printf("number of comparison position : %d\n", static_cast<int>(comparisons));
    for (uint64_t i = 0; i < comparisons; ++i) {
        std::printf("(%d, %d)\n", static_cast<int>(compPosFirst_[i]),
                    static_cast<int>(compPosSecond_[i]));
    }
    std::putchar('\n');

    const uint64_t leaves = clamp(leafCount(h), distributions_.size());
    std::puts("[distribution]");
    std::printf("number of compact distribution : %d\n", static_cast<int>(leaves));
    for (uint64_t i = 0; i < leaves; ++i) {
        // Only the count and offset of each record are shown; the entries in leafBlock_ are not
        // read, so that block is not among the checks above.
        const CompactDistribution record = leaf(static_cast<uint32_t>(i));
        std::printf("num : %d, offset : %d\n", record.num(), record.offset());
    }
    std::putchar('\n');

    // Two integers make one position, so the array holds half as many points as entries, and an
    // odd last entry is ignored: 7 integers give 3 points.
    const uint64_t t = clamp(h.numTrackingPoints_, trackingPositions_.size() / 2);
    std::puts("[tracking position]");
    std::printf("number of tracking position : %d\n", static_cast<int>(t));
    for (uint64_t i = 0; i < t; ++i) {
        std::printf("(%d, %d)\n", trackingPositions_[2 * i], trackingPositions_[2 * i + 1]);
    }
    std::putchar('\n');
}

}  // namespace tarvo
