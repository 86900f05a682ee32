// The records that carry keypoints between the stages of recognition: a keypoint's geometry,
// a keypoint with its float descriptor, the corner detector's richer keypoint and the pairs
// that tie a model keypoint to a frame keypoint.
//
// A record owns its descriptor unless `borrowed` is set: a borrowed record points into a block
// of its owner (a keypoint set, the describer), never frees or resizes it, and keeps its length.
// Descriptor allocation throws std::bad_alloc; a failed allocation leaves the record as it was.
#pragma once

#include <cstdint>
#include <span>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

// Position, scale and angles of a keypoint. Angles are in radians; `m_center_ori` and
// `m_center_offset` give the direction and distance of the keypoint from the image centre.
struct KeypointGeometry {
    float m_srcX = -1.0f;
    float m_srcY = -1.0f;
    float m_scl = -1.0f;
    float m_ori = -1.0f;
    float m_center_ori = -1.0f;
    float m_center_offset = -1.0f;
};
static_assert(sizeof(KeypointGeometry) == 24);

void keypointGeometryInit(KeypointGeometry& g);
// A geometry holds no storage: its release leaves it as it is.
void keypointGeometryRelease(KeypointGeometry& g);
// Prints the six fields, one a line, to standard output.
void keypointGeometryDump(const KeypointGeometry& g);

// A keypoint with its descriptor: a dictionary's model keypoint or a described frame keypoint.
struct KeypointRecord {
    KeypointGeometry geometry;
    uint32_t descriptorLength = 0;
    float* descriptor = nullptr;  // owned storage or a borrowed slice, descriptorLength floats
    float supportRadius = 0.0f;   // radius in pixels of the descriptor window
    bool borrowed = false;

    KeypointRecord() = default;
    KeypointRecord(const KeypointRecord& src);             // own storage, equal values
    KeypointRecord& operator=(const KeypointRecord& src);  // the copy rules below
    ~KeypointRecord();

    // Points the record at `length` floats of its owner's block for the rest of its life.
    void borrow(float* storage, uint32_t length);

    AllocArray<float> owned_;
};

void keypointRecordInit(KeypointRecord& r);
// Frees an owned descriptor and forgets a borrowed one's pointer.
void keypointRecordRelease(KeypointRecord& r);
// False when borrowed. Keeps a descriptor of length n as it is (not cleared); otherwise the
// record gets n zeroed floats.
bool keypointRecordAllocDescriptor(KeypointRecord& r, int32_t n);
// Copies geometry, length, radius and floats. A borrowed destination of another length is left
// unchanged (false).
bool keypointRecordCopy(KeypointRecord& dst, const KeypointRecord& src);
// Makes `dst`, a new or released record, an owning copy of `src` (never borrowed, even when
// `src` is). Throws std::bad_alloc, leaving `dst` new.
void keypointRecordCopyConstruct(KeypointRecord& dst, const KeypointRecord& src);
// Sizes an owned descriptor to n (a borrowed one must already have length n) and copies n floats.
bool keypointRecordSetDescriptor(KeypointRecord& r, const float* data, int32_t n);

// The corner detector's keypoint. Coordinates `x`, `y` are in the input image; `layerX`,
// `layerY` in the pixel grid of scale layer `layer`.
class DetectedKeypoint {
public:
    virtual ~DetectedKeypoint() = default;

    float score = 0.0f;
    int32_t layerX = -1;
    int32_t layerY = -1;
    float x = -1.0f;
    float y = -1.0f;
    int32_t layer = -1;
    int32_t spareInt = -1;
    float spareFloat = -1.0f;
    float scale = -1.0f;       // inverse size of the keypoint relative to the input image
    float layerScale = -1.0f;  // size of the keypoint relative to its layer's sampling
    float orientation = -1.0f;
    float centreAngle = -1.0f;
    float centreOffset = -1.0f;
};

// The geometry of a detected keypoint: {x, y, scale, orientation, centreAngle, centreOffset}.
void copyKeypointGeometry(const DetectedKeypoint& k, KeypointGeometry& g);
void copyKeypointGeometry(const KeypointGeometry& g, DetectedKeypoint& k);

// A detected keypoint with a descriptor, under the storage rules of KeypointRecord.
class DetectedFeature : public DetectedKeypoint {
public:
    DetectedFeature() = default;
    DetectedFeature(const DetectedFeature& src);
    DetectedFeature& operator=(const DetectedFeature& src);
    ~DetectedFeature() override;

    // Copies every keypoint field and the descriptor; false (nothing copied) when borrowed and
    // the lengths differ.
    bool assign(const DetectedFeature& src);
    bool setDescriptor(const float* data, int32_t n);
    bool resizeDescriptor(int32_t n);
    bool toRecord(KeypointRecord& r) const;
    bool fromRecord(const KeypointRecord& r);

    uint32_t descriptorLength = 0;
    float* descriptor = nullptr;
    float supportRadius = 0.0f;
    bool borrowed = false;
    AllocArray<float> owned_;
};

// A correspondence of two records. The descriptor matcher puts the model keypoint in `first`
// and the frame keypoint in `second`; the tree matcher the other way round.
struct KeypointPair {
    int32_t index = 0;
    float distance = 0.0f;
    KeypointRecord first;
    KeypointRecord second;
    int32_t extra0 = 0;
    int32_t extra1 = 0;
};

struct FeaturePair {
    int32_t index = 0;
    float distance = 0.0f;
    DetectedFeature first;
    DetectedFeature second;
    int32_t extra0 = 0;
    int32_t extra1 = 0;
};

// The light pair of the tree matcher: `query` is the frame keypoint, `model` the leaf's.
struct GeometryPair {
    int32_t queryIndex = 0;
    float distance = 0.0f;
    KeypointGeometry query;
    KeypointGeometry model;
    int32_t leafNode = 0;
    int32_t modelIndex = -1;
};

}  // namespace tarvo
