// Keeps the keypoint correspondences that agree on where the target's centre lies in the image.
//
// The model keypoint knows the direction and distance of its image's centre (`m_center_ori`,
// `m_center_offset`); rotated by the keypoint's change of orientation and scaled by its change
// of scale, that predicts a centre in the searched image. Every correspondence votes into the
// (2R + 1)^2 cells around its prediction, one cell per pixel; those whose square reaches a cell
// holding at least `ratio` of the strongest vote are kept.
//
// Angles are y-up while pixel rows grow downwards, hence cy = py - r sin(theta).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/recognition/matching/keypoint_records.h"

namespace tarvo {

struct HoughCell {
    int32_t x = -1;
    int32_t y = -1;
};

struct HoughOptions {
    int32_t width = 0;  // of the searched image
    int32_t height = 0;
    int32_t radius = 10;
    float ratio = 0.5f;
};

class HoughVerifier {
public:
    static constexpr uint32_t kMaxCorrespondences = 8192;

    // Zeroes everything and allocates the predicted cells; false when that fails, and then every
    // selection fails.
    bool init();
    void release();
    // Grows the accumulator and marks to `cells`; a larger capacity is kept.
    bool reserve(uint64_t cells);

    // Each writes the kept correspondences in input order (indices ascending, or copies of the
    // pairs) and their number to `keptCount`, and the strongest vote to `peak`. False for a null
    // output or zero capacity, a failed reservation, more than 8192 correspondences, or when the
    // kept ones would exceed the capacity. `weights` may be null: every vote is then 1.
    bool selectIndices(const HoughOptions& o, const GeometryPair* pairs, const float* weights,
                       int32_t count, int32_t* keptOut, int32_t capacity, int32_t& keptCount,
                       float& peak);
    bool selectIndicesUnweighted(const HoughOptions& o, const GeometryPair* pairs, int32_t count,
                                 int32_t* keptOut, int32_t capacity, int32_t& keptCount,
                                 float& peak);
    // The image keypoint is the geometry of `first`, the model keypoint that of `second`.
    bool selectPairs(const HoughOptions& o, const KeypointPair* pairs, const float* weights,
                     int32_t count, KeypointPair* keptOut, int32_t capacity, int32_t& keptCount,
                     float& peak);
    bool selectPairsUnweighted(const HoughOptions& o, const KeypointPair* pairs, int32_t count,
                               KeypointPair* keptOut, int32_t capacity, int32_t& keptCount,
                               float& peak);

    AllocArray<float> accumulator;
    AllocArray<uint8_t> marks;
    AllocArray<HoughCell> predicted;
    uint32_t cellCapacity = 0;
    uint32_t maxCorrespondences = 0;

private:
    template <typename Geometry, typename Keep>
    bool select(const HoughOptions& o, int32_t count, Geometry geometry, const float* weights,
                bool haveOutput, int32_t capacity, int32_t& keptCount, float& peak, Keep keep);
};

// The largest of n values, or 0 when none is greater; NaNs are passed over. The same value as
// folding std::max(peak, value) from 0 over the values in order.
float largestValue(const float* values, size_t n);

// The centre that model keypoint `model`, seen as image keypoint `image`, predicts; {-1, -1}
// when it falls within 5 pixels of a border of the width x height image or is not finite.
HoughCell predictCentre(const KeypointGeometry& image, const KeypointGeometry& model, int32_t width,
                        int32_t height);

}  // namespace tarvo
