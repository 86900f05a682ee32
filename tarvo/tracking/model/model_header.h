// ModelHeader: the header of a target model, in memory and in the model file.
//
// The in-memory block is always the full 592 bytes; a file of major version 8 stores only its
// first 72. The layout is the file layout (little-endian, as is the host), so every offset below
// is part of the format and is pinned by a static_assert. Files are never read by casting a
// pointer to this record: the loader copies bytes into it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo {

inline constexpr uint32_t kCurrentModelVersion = 0x209;  // major 9, minor 2, flags 0
inline constexpr uint8_t kCurrentModelVersionMajor = 9;
inline constexpr uint8_t kCurrentModelVersionMinor = 2;
inline constexpr uint32_t kDefaultKeypointCount = 1024;

inline constexpr uint8_t kModelFlagCompressed = 0x01;
inline constexpr uint8_t kModelFlagUnsupported = 0x02;
inline constexpr uint8_t kModelFlagHasScore = 0x04;

// Bytes of the header that a version 8 file holds, and the whole header.
inline constexpr size_t kModelHeaderShortBytes = 72;
inline constexpr size_t kModelHeaderBytes = 592;

struct ModelHeader {
    uint32_t payloadSize_;        // payload bytes that follow the header in the file
    uint8_t versionMajor_;        // 8 or 9
    uint8_t versionMinor_;        // the region fields are honoured from minor 2 on
    uint8_t flags_;               // kModelFlag* bits; other bits are carried, not interpreted
    uint8_t unused7_;             // not interpreted
    uint64_t id_;                 // target identifier in four parts (ModelData::idPart*)
    uint32_t reserved0_;          // a parameter of the offline builder; not interpreted
    uint32_t detModelWidth_;      // pixels of the detection model image (keypoint coordinates)
    uint32_t detModelHeight_;     //
    float physicalWidth_;         // target width in the application's unit; poses use it
    uint32_t reserved1_;          // not interpreted
    uint32_t numKeypoints_;       // K: model keypoints, which are also the fern classes
    uint32_t numFerns_;           // F
    uint32_t fernDepth_;          // D: comparisons per fern; a fern has 2^D leaves
    uint32_t patchRadius_;        // r: comparisons read a (2r+1) x (2r+1) patch
    uint32_t modelImageWidth_;    // Wm: tracking model image
    uint32_t modelImageHeight_;   // Hm
    uint32_t numGridLevels_;      // L: grid levels of the tracking points
    uint32_t numTrackingPoints_;  // T
    uint32_t extraInfoSize_;      // E: bytes of extra info, carried and written back
    // The fields below exist in version 9 files only.
    uint32_t reserved2_;        // written as 0
    uint32_t detectThreshold_;  // detector threshold reached by the builder; informative
    uint32_t regionCheck_;      // 1: a detection is verified by correlating regionRect_
    float regionThreshold_;     // least correlation of that verification
    uint32_t regionRect_[4];    // x0, y0, x1, y1 in model-image pixels
    float score_;               // meaningful only with kModelFlagHasScore
    uint8_t reserved_[484];     // zero

    // Every default of the format, score_ included (the writer emits all 592 bytes).
    static void init(ModelHeader* header);
    // The same defaults for the first 72 bytes only.
    static void initShort(ModelHeader* header);
};

static_assert(sizeof(ModelHeader) == kModelHeaderBytes);
static_assert(offsetof(ModelHeader, versionMajor_) == 4);
static_assert(offsetof(ModelHeader, flags_) == 6);
static_assert(offsetof(ModelHeader, id_) == 8);
static_assert(offsetof(ModelHeader, reserved0_) == 16);
static_assert(offsetof(ModelHeader, detModelWidth_) == 20);
static_assert(offsetof(ModelHeader, physicalWidth_) == 28);
static_assert(offsetof(ModelHeader, numKeypoints_) == 36);
static_assert(offsetof(ModelHeader, patchRadius_) == 48);
static_assert(offsetof(ModelHeader, numGridLevels_) == 60);
static_assert(offsetof(ModelHeader, extraInfoSize_) == 68);
static_assert(offsetof(ModelHeader, reserved2_) == kModelHeaderShortBytes);
static_assert(offsetof(ModelHeader, regionThreshold_) == 84);
static_assert(offsetof(ModelHeader, regionRect_) == 88);
static_assert(offsetof(ModelHeader, score_) == 104);
static_assert(offsetof(ModelHeader, reserved_) == 108);

inline uint32_t currentModelVersion() {
    return kCurrentModelVersion;
}
inline uint8_t currentModelVersionMajor() {
    return kCurrentModelVersionMajor;
}
inline uint8_t currentModelVersionMinor() {
    return kCurrentModelVersionMinor;
}
inline uint8_t modelHeaderVersionMajor(const ModelHeader* header) {
    return header->versionMajor_;
}
inline uint8_t modelHeaderVersionMinor(const ModelHeader* header) {
    return header->versionMinor_;
}

// Dump of the first 72 bytes to standard output.
void printShortHeader(const ModelHeader* header);

}  // namespace tarvo
