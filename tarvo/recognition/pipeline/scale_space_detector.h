// Corners of a frame for recognition, over seven 8-bit scale layers whose sampling steps
// alternate between 4/3 and 3/2 (relative scales 4/3, 1, 2/3, 1/2, 1/3, 1/4, 1/6).
//
// A corner has 10 contiguous pixels of the 16 on the circle of radius 3 all brighter than the
// centre by more than the threshold, or all darker (the segment test of Rosten and Drummond,
// "Machine learning for high-speed corner detection", ECCV 2006). Corners are scored, thinned
// against their 8 neighbours within one cell or layer, and kept only when they are also maxima
// against the layers above and below. Layer 0 only serves that scale test. In cell mode every
// cell of the frame contributes only its best corners.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/core/volume.h"
#include "tarvo/recognition/matching/keypoint_records.h"

namespace tarvo {

// Ring offsets of the circle of radius 3 for one row stride, and the row table of the thinning.
struct DetectorWorkRecord {
    int32_t stride = 0;  // 0 until the offsets are computed
    int32_t ringOffsets[16] = {};
    AllocArray<int32_t> rowStart;
    int32_t rowCapacity = 0;
};

// Recomputes the offsets when the stride changes.
void fastRingOffsets(DetectorWorkRecord& work, int32_t stride);

// Segment test over the tile (x0, y0, tileWidth x tileHeight) of a width x height layer, 3
// pixels from its borders; writes `x` and `y` (layer pixels) of at most `capacity` corners.
bool fastDetect(DetectorWorkRecord& work, const uint8_t* image, int32_t x0, int32_t y0,
                int32_t width, int32_t height, int32_t tileWidth, int32_t tileHeight,
                DetectedKeypoint* out, int32_t& count, int32_t capacity, float t);
// Scores the corners (in scan order) and keeps those that no 8-neighbour corner beats; fewer
// than 5 corners give none. False when the row table cannot be had.
bool fastScoreSuppress(DetectorWorkRecord& work, const uint8_t* image, int32_t width,
                       int32_t height, DetectedKeypoint* corners, int32_t n, float t,
                       DetectedKeypoint* out, int32_t& count, int32_t capacity);
// max(B, D): the summed excess of the brighter and of the darker circle pixels over p +- t.
float fastCornerScore(const uint8_t* pixel, const int32_t* ringOffsets, float t);
// By score, highest first; equal scores in no defined order.
void sortKeypointsByScore(DetectedKeypoint* k, int32_t n);

class ScaleSpaceDetector {
public:
    static constexpr int32_t kLayerCount = 7;
    static constexpr int32_t kCapacity = 10000;

    ScaleSpaceDetector();  // throws std::bad_alloc
    virtual ~ScaleSpaceDetector() = default;

    // 0 when either side is below 1; otherwise cell mode with cells of that many input pixels.
    int32_t setCellSize(int32_t width, int32_t height);
    bool clearCellSize();

    // Writes at most maxCount keypoints to `out`, strongest first, and their number to `count`.
    // False (count 0) only when memory runs out.
    bool detect(const uint8_t* image, int32_t width, int32_t height, int32_t channels,
                DetectedKeypoint* out, int32_t& count, int32_t maxCount);

    // The scale test of the n corners of `suppressed` on `layer`, appending to `accepted`.
    void keepScaleMaxima(int32_t layer, int32_t n, int32_t& total);

    const Volume<uint8_t>* scaleLayers() const { return layers.data(); }
    int32_t builtLayers() const { return layerCount; }

    AllocArray<DetectedKeypoint> corners;
    AllocArray<DetectedKeypoint> suppressed;
    AllocArray<DetectedKeypoint> accepted;
    AllocArray<DetectedKeypoint> layerBest;
    AllocArray<DetectedKeypoint> allBest;
    int32_t capacity = kCapacity;
    DetectorWorkRecord work;
    AllocArray<Volume<uint8_t>> layers;
    int32_t layerCount = 0;  // layers usable for the current frame, from layer 0 up
    float threshold = 10.0f;
    int32_t bufferCapacity = 0;
    AllocArray<uint8_t> greyBuffer;
    AllocArray<uint8_t> smoothBuffer;
    uint32_t filterScratchSize = 0;
    AllocArray<uint8_t> filterScratch;
    bool cellMode = false;
    int32_t cellWidth = 0;
    int32_t cellHeight = 0;

private:
    void buildLayers(const uint8_t* image, int32_t width, int32_t height, int32_t channels);
    int32_t detectLayer(int32_t layer, int32_t total);
    int32_t detectLayerByCells(int32_t layer, int32_t width, int32_t height, int32_t maxCount,
                               int32_t total);
    float scoreAt(int32_t layer, int32_t x, int32_t y);
};

}  // namespace tarvo
