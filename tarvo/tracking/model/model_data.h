// ModelData: the complete model of one planar target.
//
// Detection reads the keypoints and the random-fern classifier (comparison positions and the
// compact leaf records); tracking reads the grey model image and the tracking points chosen on
// it. A ModelData is filled by the loader, by the offline builder, or (header and tracking part
// only) by image targets and their trackers. Once loaded nothing changes it: detection and
// tracking jobs read it concurrently while its handle's busy count keeps it registered.
//
// Every member is owned and comes from gAllocator; an absent member is empty.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/imgproc/pyramid/scaled_image_pyramid.h"
#include "tarvo/tracking/model/model_header.h"
#include "tarvo/tracking/model/model_keypoint.h"

namespace tarvo {

// One entry of a fern leaf: a class whose quantised score passed the training cut.
struct LeafEntry {
    uint8_t classIndex;
    uint8_t weight;
};
static_assert(sizeof(LeafEntry) == 2);

// A view of one compact leaf record in the leaf block: u8 num, u8 offset, then num entries.
// offset is the leaf's quantised base value; a class's vote is the sum of its weights minus
// 1/16 of the summed offsets over the ferns.
class CompactDistribution {
public:
    static constexpr uint32_t kHeaderBytes = 2;
    static constexpr uint32_t kMaxEntries = 255;  // num is one byte
    static constexpr uint32_t bytesFor(uint32_t num) { return kHeaderBytes + 2 * num; }

    explicit CompactDistribution(const uint8_t* record) : record_(record) {}
    uint8_t num() const { return record_[0]; }
    uint8_t offset() const { return record_[1]; }
    LeafEntry entry(uint32_t i) const { return {record_[2 + 2 * i], record_[3 + 2 * i]}; }

private:
    const uint8_t* record_;
};

class ModelData {
public:
    ModelData() = default;
    virtual ~ModelData() = default;
    ModelData(const ModelData&) = delete;
    ModelData& operator=(const ModelData&) = delete;

    uint8_t versionMajor() const { return header_->versionMajor_; }
    uint8_t versionMinor() const { return header_->versionMinor_; }
    bool isSupportedVersion() const { return (versionMajor() & 0xF8) != 0; }

    bool isCompressed() const { return (header_->flags_ & kModelFlagCompressed) != 0; }
    bool hasUnsupportedFlag() const { return (header_->flags_ & kModelFlagUnsupported) != 0; }
    bool hasScore() const { return (header_->flags_ & kModelFlagHasScore) != 0; }
    void setScore(const float* score) {
        header_->score_ = *score;
        header_->flags_ |= kModelFlagHasScore;
    }

    // Parts of id_: bits 0-31, 32-47, 48-55, 56-63. The setters OR the value in, so id_ must be
    // zero before the parts are set.
    uint32_t idPart0() const { return static_cast<uint32_t>(header_->id_); }
    uint32_t idPart1() const { return static_cast<uint32_t>(header_->id_ >> 32) & 0xFFFF; }
    uint32_t idPart2() const { return static_cast<uint32_t>(header_->id_ >> 48) & 0xFF; }
    uint32_t idPart3() const { return static_cast<uint32_t>(header_->id_ >> 56); }
    uint32_t idParts12() const { return static_cast<uint32_t>(header_->id_ >> 32) & 0xFFFFFF; }
    void setIdPart0(uint32_t value) { header_->id_ |= uint64_t{value}; }
    void setIdPart1(uint32_t value) { header_->id_ |= uint64_t{value & 0xFFFF} << 32; }
    void setIdPart2(uint32_t value) { header_->id_ |= uint64_t{value & 0xFF} << 48; }
    void setIdPart3(uint32_t value) { header_->id_ |= uint64_t{value} << 56; }

    // The compact record of leaf `index` (fern * 2^D + leaf).
    CompactDistribution leaf(uint32_t index) const {
        return CompactDistribution(distributions_[index]);
    }

    // Dumps to standard output, for offline use.
    void printHeader() const;
    void printContents() const;

    Owned<ModelHeader> header_;
    AllocArray<uint32_t> compPosFirst_;   // F*D patch indices; entry f*D + d
    AllocArray<uint32_t> compPosSecond_;  //
    AllocArray<uint8_t*> distributions_;  // F*2^D record addresses inside leafBlock_
    AllocArray<uint8_t> leafBlock_;       // the records, back to back, fern-major
    AllocArray<ModelKeypoint> keypoints_;
    AllocArray<uint8_t> modelImage_;  // Wm*Hm grey bytes, row-major
    // Four levels over modelImage_, whose pixels its level 0 views; declared after the image so
    // that it goes first.
    Owned<ScaledImagePyramid> modelPyramid_;
    AllocArray<int32_t> trackingPositions_;  // 2*T: (x, y) in model-image pixels
    AllocArray<uint32_t> gridLevelCounts_;   // L: tracking points per grid level
    AllocArray<uint8_t> extraInfo_;          // E bytes, absent when E is 0
};

// Frees every member; the model is then empty.
void modelDataRelease(ModelData* model);

// The payload size of the model file for the header's major version, from the header and the
// in-memory leaf records. False when a section it needs is missing.
bool modelDataPayloadSize(const ModelData* model, uint64_t* size);

// Section sizes of the model; with `print` set also a report on standard output. False, with
// *total 0, for a null model.
bool modelDataReportSize(const ModelData* model, uint64_t* total, bool print);

}  // namespace tarvo
