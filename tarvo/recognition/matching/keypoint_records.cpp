/*
 * Carries out the storage rules of keypoint records: copying, sizing, borrowing and releasing a
 * descriptor, and moving values between the detector's keypoints and the plain records. Both
 * record types go through the same templates, so a change to `copyDescriptor` or
 * `sizeOwnedDescriptor` reaches every copy and conversion here. The copying functions settle the
 * descriptor first, because it is the step that can refuse or throw; geometry and radius follow
 * once it has succeeded.
 */
#include "tarvo/recognition/matching/keypoint_records.h"

#include <cstdio>
#include <cstring>

namespace tarvo {

void keypointGeometryInit(KeypointGeometry& g) {
    g = KeypointGeometry{};
}

void keypointGeometryRelease(KeypointGeometry&) {}

void keypointGeometryDump(const KeypointGeometry& g) {
    std::printf("m_srcX          : %f\n", double(g.m_srcX));
    std::printf("m_srcY          : %f\n", double(g.m_srcY));
    std::printf("m_scl           : %f\n", double(g.m_scl));
    std::printf("m_ori           : %f\n", double(g.m_ori));
    std::printf("m_center_ori    : %f\n", double(g.m_center_ori));
    std::printf("m_center_offset : %f\n", double(g.m_center_offset));
}

namespace {

// Gives an owning descriptor n floats: kept when it already has length n, else a fresh zeroed
// block. The new block is made before the old one is let go, so a failure changes nothing.
template <typename R>
void sizeOwnedDescriptor(R& r, uint32_t n) {
    if (r.descriptor != nullptr && r.descriptorLength == n) return;
    AllocArray<float> block(n);
    r.owned_ = std::move(block);
    r.descriptor = r.owned_.data();
    r.descriptorLength = n;
}

// The descriptor rules shared by KeypointRecord and DetectedFeature. An owned descriptor is
// sized to n; a borrowed one must already hold n floats, else nothing changes (false).
template <typename R>
bool copyDescriptor(R& r, const float* data, uint32_t n) {
    if (r.borrowed) {
        if (r.descriptorLength != n) return false;
    } else {
        sizeOwnedDescriptor(r, n);
    }
    // `data` must not overlap r's own floats, as memcpy needs separate ranges. The test for zero
    // is needed because an empty source may have a null pointer, which memcpy does not allow even
    // for zero bytes.
    if (n != 0) std::memcpy(r.descriptor, data, size_t(n) * sizeof(float));
    return true;
}

// A borrowed descriptor keeps its length (false).
template <typename R>
bool resizeOwnedDescriptor(R& r, int32_t n) {
    // The sign is tested before the cast, since -1 would turn into a length of 4294967295.
    if (r.borrowed || n < 0) return false;
    sizeOwnedDescriptor(r, uint32_t(n));
    return true;
}

}  // namespace

KeypointRecord::KeypointRecord(const KeypointRecord& src) {
    keypointRecordCopyConstruct(*this, src);
}

KeypointRecord& KeypointRecord::operator=(const KeypointRecord& src) {
    // Assignment has no way to report a refusal: a borrowed destination of another length silently
    // keeps its old contents. Call keypointRecordCopy where the outcome matters.
    if (this != &src) keypointRecordCopy(*this, src);
    return *this;
}

KeypointRecord::~KeypointRecord() {
    keypointRecordRelease(*this);
}

// `storage` must outlive the record's use of it and must not lie in the record's own block, which
// is given up first.
void KeypointRecord::borrow(float* storage, uint32_t length) {
    owned_.reset();
    descriptor = storage;
    descriptorLength = length;
    borrowed = true;
}

void keypointRecordInit(KeypointRecord& r) {
    r.owned_.reset();
    r.geometry = KeypointGeometry{};
    r.descriptorLength = 0;
    r.descriptor = nullptr;
    r.supportRadius = 0.0f;
    r.borrowed = false;
}

// Geometry, radius and the `borrowed` flag stay as they are. A released borrowed record therefore
// has length 0 and refuses any non-empty copy until `borrow` or keypointRecordInit is called.
void keypointRecordRelease(KeypointRecord& r) {
    if (!r.borrowed) r.owned_.reset();
    r.descriptor = nullptr;
    r.descriptorLength = 0;
    keypointGeometryRelease(r.geometry);
}

bool keypointRecordAllocDescriptor(KeypointRecord& r, int32_t n) {
    return resizeOwnedDescriptor(r, n);
}

bool keypointRecordCopy(KeypointRecord& dst, const KeypointRecord& src) {
    if (&dst == &src) return true;
    if (!copyDescriptor(dst, src.descriptor, src.descriptorLength)) return false;
    dst.geometry = src.geometry;
    dst.supportRadius = src.supportRadius;
    return true;
}

void keypointRecordCopyConstruct(KeypointRecord& dst, const KeypointRecord& src) {
    keypointRecordInit(dst);
    // The result can be ignored: init has cleared `borrowed`, so a length mismatch cannot occur
    // here.
    copyDescriptor(dst, src.descriptor, src.descriptorLength);
    dst.geometry = src.geometry;
    dst.supportRadius = src.supportRadius;
}

bool keypointRecordSetDescriptor(KeypointRecord& r, const float* data, int32_t n) {
    return n >= 0 && copyDescriptor(r, data, uint32_t(n));
}

void copyKeypointGeometry(const DetectedKeypoint& k, KeypointGeometry& g) {
    // The list is positional and must follow the field order of KeypointGeometry; since all six
    // are floats, a reordering there would compile and swap values.
    g = {k.x, k.y, k.scale, k.orientation, k.centreAngle, k.centreOffset};
}

// Score, layer, layer position and layer scale have no counterpart in a geometry and keep their
// values in `k`.
void copyKeypointGeometry(const KeypointGeometry& g, DetectedKeypoint& k) {
    k.x = g.m_srcX;
    k.y = g.m_srcY;
    k.scale = g.m_scl;
    k.orientation = g.m_ori;
    k.centreAngle = g.m_center_ori;
    k.centreOffset = g.m_center_offset;
}

DetectedFeature::DetectedFeature(const DetectedFeature& src)
    : DetectedKeypoint(src), supportRadius(src.supportRadius) {
    copyDescriptor(*this, src.descriptor, src.descriptorLength);
}

DetectedFeature& DetectedFeature::operator=(const DetectedFeature& src) {
    if (this != &src) assign(src);
    return *this;
}

DetectedFeature::~DetectedFeature() {
    if (!borrowed) owned_.reset();
    descriptor = nullptr;
}

bool DetectedFeature::assign(const DetectedFeature& src) {
    if (this == &src) return true;
    if (!copyDescriptor(*this, src.descriptor, src.descriptorLength)) return false;
    // The cast limits the assignment to the base fields. Without it this would call operator=,
    // which calls `assign` again without end, and the descriptor pointer must stay this object's
    // own.
    static_cast<DetectedKeypoint&>(*this) = src;
    supportRadius = src.supportRadius;
    return true;
}

bool DetectedFeature::setDescriptor(const float* data, int32_t n) {
    return n >= 0 && copyDescriptor(*this, data, uint32_t(n));
}

bool DetectedFeature::resizeDescriptor(int32_t n) {
    return resizeOwnedDescriptor(*this, n);
}

bool DetectedFeature::toRecord(KeypointRecord& r) const {
    // When `r` is borrowed its length must match; otherwise it is left untouched and the result is
    // false.
    if (!keypointRecordSetDescriptor(r, descriptor, int32_t(descriptorLength))) return false;
    r.supportRadius = supportRadius;
    copyKeypointGeometry(*this, r.geometry);
    return true;
}

bool DetectedFeature::fromRecord(const KeypointRecord& r) {
    if (!setDescriptor(r.descriptor, int32_t(r.descriptorLength))) return false;
    supportRadius = r.supportRadius;
    copyKeypointGeometry(r.geometry, *this);
    return true;
}

}  // namespace tarvo
