/*
 * Keeps the correspondences whose predicted centres gather enough votes. The public selections
 * differ in input layout, weights and what they write, and all run through select(). Its first
 * pass stores each prediction in predicted and adds its votes to accumulator; its second tests the
 * stored predictions against the marked cells. init() must succeed first, because it allocates
 * predicted. The buffers are members reused from call to call, so one object can serve only one
 * selection at a time.
 */
#include "tarvo/recognition/retrieval/hough_verifier.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <utility>

#include "tarvo/base/float_to_int.h"

namespace tarvo {

namespace {

// Accepted centres run from kBorder to size - kBorder inclusive: 5 to 95 for a width of 100. An
// image under 10 pixels in either direction accepts none.
constexpr int32_t kBorder = 5;

// Degrees as the product in single precision, divided in double and rounded back to single.
float degrees(float radians) {
    return float(double(radians * 180.0f) / std::numbers::pi);
}

}  // namespace

float largestValue(const float* values, size_t n) {
    // Each lane keeps max(value, lane), which passes over NaN as std::max(lane, value) does. A
    // value replaces a lane only when greater, so every lane holds +0 or a positive value and the
    // lanes meet in any order to the same maximum.
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The lane is the second operand because _mm_max_ps returns the second when either is NaN;
        // swapped, a NaN would enter the lane.
        low = _mm_max_ps(_mm_loadu_ps(values + i), low);
        high = _mm_max_ps(_mm_loadu_ps(values + i + 4), high);
    }
    float lanes[8];
    _mm_storeu_ps(lanes, low);
    _mm_storeu_ps(lanes + 4, high);
    float peak = 0.0f;
    for (const float v : lanes) peak = std::max(peak, v);
    // Takes the up to 7 values left over: for n = 19 the vector loop stops at 16.
    for (; i < n; ++i) peak = std::max(peak, values[i]);
    return peak;
}

HoughCell predictCentre(const KeypointGeometry& image, const KeypointGeometry& model, int32_t width,
                        int32_t height) {
    const int32_t px = truncToInt(image.m_srcX);
    const int32_t py = truncToInt(image.m_srcY);
    // Subtracts from the image orientation the angle between the model keypoint's orientation and
    // its centre direction. With both orientations at 90 degrees and m_center_ori at 0, a is 0;
    // with m_scl 2 in the model, 1 in the image and an offset of 20, r is 40, so a keypoint at
    // (100, 80) predicts (140, 80).
    const float a = degrees(image.m_ori) - (degrees(model.m_ori) - degrees(model.m_center_ori));
    const auto theta = float(double(a) * std::numbers::pi / 180.0);
    const float r = model.m_scl / image.m_scl * model.m_center_offset;
    const float fx = float(px) + r * std::cos(theta);
    const float fy = float(py) - r * std::sin(theta);
    // File values may make the prediction NaN or huge; such a keypoint does not vote.
    if (!std::isfinite(fx) || !std::isfinite(fy)) return {};
    const int32_t cx = truncToInt(fx), cy = truncToInt(fy);
    // The default cell has x = -1, which select() reads as "no vote" in both passes.
    if (cx < kBorder || cx > width - kBorder || cy < kBorder || cy > height - kBorder) return {};
    return {cx, cy};
}

bool HoughVerifier::init() {
    release();
    maxCorrespondences = kMaxCorrespondences;
    try {
        predicted = AllocArray<HoughCell>(kMaxCorrespondences);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void HoughVerifier::release() {
    accumulator.reset();
    marks.reset();
    predicted.reset();
    cellCapacity = 0;
    maxCorrespondences = 0;
}

bool HoughVerifier::reserve(uint64_t cells) {
    if (cellCapacity >= cells) return true;
    // Frees the old arrays before allocating, so their contents are lost; select() clears the
    // cells it uses. The capacity is 0 meanwhile, so a failure leaves no claim to memory that is
    // gone.
    accumulator.reset();
    marks.reset();
    cellCapacity = 0;
    if (cells > UINT32_MAX) return false;
    try {
        accumulator = AllocArray<float>(cells);
        marks = AllocArray<uint8_t>(cells);
    } catch (const std::bad_alloc&) {
        accumulator.reset();
        return false;
    }
    cellCapacity = uint32_t(cells);
    return true;
}

template <typename Geometry, typename Keep>
bool HoughVerifier::select(const HoughOptions& o, int32_t count, Geometry geometry,
                           const float* weights, bool haveOutput, int32_t capacity,
                           int32_t& keptCount, float& peak, Keep keep) {
    keptCount = 0;
    if (!haveOutput || capacity == 0 || o.width <= 0 || o.height <= 0) return false;
    // 64-bit sides keep w * h from overflowing: 65536 x 65536 is 2^32, which reserve() then
    // refuses.
    const auto w = int64_t(o.width), h = int64_t(o.height);
    if (!reserve(uint64_t(w * h))) return false;
    if (count < 0 || uint32_t(count) > maxCorrespondences || !predicted) return false;
    const auto cells = size_t(w * h);
    std::fill(accumulator.data(), accumulator.data() + cells, 0.0f);
    peak = 0.0f;
    const int32_t r = o.radius;

    for (int32_t k = 0; k < count; ++k) {
        const auto [image, model] = geometry(k);
        const HoughCell c = predictCentre(image, model, o.width, o.height);
        predicted[size_t(k)] = c;
        if (c.x < 0) continue;
        const float vote = weights != nullptr ? weights[k] : 1.0f;
        // Clipping keeps the square inside the array: with width 100, radius 10 and c.x = 90 it
        // covers 80 to 95. On the low side votes may land in columns 0 to 4, which count towards
        // the peak but are not read back in the second pass.
        const int32_t x0 = std::max(c.x - r, 0), x1 = std::min(c.x + r, o.width - kBorder);
        const int32_t y0 = std::max(c.y - r, 0), y1 = std::min(c.y + r, o.height - kBorder);
        for (int32_t y = y0; y <= y1; ++y) {
            float* row = accumulator.data() + size_t(y) * size_t(w);
            for (int32_t x = x0; x <= x1; ++x) row[x] += vote;
        }
    }

    peak = largestValue(accumulator.data(), cells);
    // With a peak of 7 and a ratio of 0.5 the bar is 3.5, so unit votes must number 4 in a cell.
    // If all weights are 0, peak and bar are 0, every cell is marked and every correspondence with
    // a valid prediction is kept.
    const float bar = peak * o.ratio;
    const float* votes = accumulator.data();
    uint8_t* marked = marks.data();
    for (size_t i = 0; i < cells; ++i) marked[i] = votes[i] >= bar;

    for (int32_t k = 0; k < count; ++k) {
        // Tested before the correspondence is looked at, so a full output with input left over
        // fails even if nothing more would be kept. A capacity of at least count rules this out.
        if (keptCount == capacity) return false;
        const HoughCell c = predicted[size_t(k)];
        if (c.x < 0) continue;
        const int32_t x0 = std::max(c.x - r, kBorder), x1 = std::min(c.x + r, o.width - kBorder);
        const int32_t y0 = std::max(c.y - r, kBorder), y1 = std::min(c.y + r, o.height - kBorder);
        bool marked = false;
        for (int32_t x = x0; x <= x1 && !marked; ++x) {
            for (int32_t y = y0; y <= y1 && !marked; ++y) {
                marked = marks[size_t(y) * size_t(w) + size_t(x)] != 0;
            }
        }
        if (marked) keep(k, keptCount++);
    }
    return true;
}

namespace {

using GeometryRefs = std::pair<const KeypointGeometry&, const KeypointGeometry&>;

// This adapter and the next let select() read two record layouts without copying; the references
// they return point into the caller's array.
struct GeometryOfPairs {
    const GeometryPair* pairs;
    GeometryRefs operator()(int32_t k) const { return {pairs[k].query, pairs[k].model}; }
};

struct GeometryOfRecords {
    const KeypointPair* pairs;
    GeometryRefs operator()(int32_t k) const {
        return {pairs[k].first.geometry, pairs[k].second.geometry};
    }
};

}  // namespace

bool HoughVerifier::selectIndices(const HoughOptions& o, const GeometryPair* pairs,
                                  const float* weights, int32_t count, int32_t* keptOut,
                                  int32_t capacity, int32_t& keptCount, float& peak) {
    return select(o, count, GeometryOfPairs{pairs}, weights, keptOut != nullptr, capacity,
                  keptCount, peak, [&](int32_t k, int32_t at) { keptOut[at] = k; });
}

bool HoughVerifier::selectIndicesUnweighted(const HoughOptions& o, const GeometryPair* pairs,
                                            int32_t count, int32_t* keptOut, int32_t capacity,
                                            int32_t& keptCount, float& peak) {
    return selectIndices(o, pairs, nullptr, count, keptOut, capacity, keptCount, peak);
}

bool HoughVerifier::selectPairs(const HoughOptions& o, const KeypointPair* pairs,
                                const float* weights, int32_t count, KeypointPair* keptOut,
                                int32_t capacity, int32_t& keptCount, float& peak) {
    try {
        return select(o, count, GeometryOfRecords{pairs}, weights, keptOut != nullptr, capacity,
                      keptCount, peak, [&](int32_t k, int32_t at) { keptOut[at] = pairs[k]; });
    } catch (const std::bad_alloc&) {
        // reserve() handles its own allocation failures, so this one comes from copying pairs. The
        // zero count disowns slots already written.
        keptCount = 0;
        return false;
    }
}

bool HoughVerifier::selectPairsUnweighted(const HoughOptions& o, const KeypointPair* pairs,
                                          int32_t count, KeypointPair* keptOut, int32_t capacity,
                                          int32_t& keptCount, float& peak) {
    return selectPairs(o, pairs, nullptr, count, keptOut, capacity, keptCount, peak);
}

}  // namespace tarvo
