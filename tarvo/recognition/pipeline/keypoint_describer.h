// Turns the corners of the scale-space detector into recognition keypoints: one record per
// dominant gradient orientation of a corner, with a 128-float gradient-histogram descriptor of
// 4 x 4 cells of 8 orientation bins (after Lowe, "Distinctive image features from scale-invariant
// keypoints", IJCV 2004) computed on the corner's own scale layer, and the keypoint's polar
// position relative to the image centre. Dictionary keypoints were made the same way.
//
// Records and oriented keypoints live in the describer until the next call.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/core/volume.h"
#include "tarvo/recognition/matching/keypoint_records.h"

namespace tarvo {

class KeypointDescriber {
public:
    static constexpr int32_t kBins = 36;
    static constexpr int32_t kDimension = 128;

    explicit KeypointDescriber(int32_t capacity);  // throws std::bad_alloc
    virtual ~KeypointDescriber() = default;

    // Describes n keypoints of the detector on its scale layers (layerCount of them, layer 0
    // unused), for an image of width x height. rootMode 0 normalises by the Euclidean norm;
    // otherwise by the sum, then takes square roots. Results: records[0 .. recordCount), and
    // oriented[j] is the keypoint that record j came from. False only when memory runs out.
    virtual bool describeKeypoints(const DetectedKeypoint* keypoints, int32_t n,
                                   const Volume<uint8_t>* layers, int32_t layerCount, int32_t width,
                                   int32_t height, uint8_t rootMode);
    // The same with the gradients read from tables, as the recognition engine uses it.
    virtual bool describeKeypointsTabled(const DetectedKeypoint* keypoints, int32_t n,
                                         const Volume<uint8_t>* layers, int32_t layerCount,
                                         int32_t width, int32_t height, uint8_t rootMode);

    AllocArray<DetectedKeypoint> oriented;
    int32_t orientedCount = 0;
    int32_t capacity = 0;
    AllocArray<KeypointRecord> records;
    AllocArray<float> descriptorBlock;
    int32_t recordCount = 0;
    int32_t bins = kBins;
    int32_t dimension = kDimension;
    float orientationBins[kBins] = {};
    float rawDescriptor[kDimension] = {};
    float descriptor[kDimension] = {};
    int32_t rotationCapacity = 0;
    AllocArray<float> cosTable;
    AllocArray<float> sinTable;
    int32_t gaussCapacity = 0;
    int32_t gaussStride = 0;
    AllocArray<float> gaussTable;
    int32_t gradientCapacity = 0;
    AllocArray<Volume<float>> orientationPlanes;
    AllocArray<Volume<float>> magnitudePlanes;

    // The steps, each on its own.
    void computeGradientPlanes(const Volume<uint8_t>* layers, int32_t layerCount, bool tabled);
    void computeOrientations(const DetectedKeypoint* keypoints, int32_t n, int32_t layerCount);
    void orientationHistogram(const DetectedKeypoint& k);
    void smoothOrientationHistogram();
    float orientationHistogramMax() const;
    void addOrientationPeaks(const DetectedKeypoint& k, float threshold);
    void describeOriented(uint8_t rootMode);
    float descriptorHistogram(float orientation, float layerScale, int32_t layerX, int32_t layerY,
                              int32_t layer);
    void accumulateTrilinear(float xb, float yb, float ob, float weight);
    void normalizeDescriptor(uint8_t rootMode);
    void normalizeDescriptorL1();
    void normalizeDescriptorL2();
    void computeCentrePolar(int32_t width, int32_t height);

private:
    bool describe(const DetectedKeypoint* keypoints, int32_t n, const Volume<uint8_t>* layers,
                  int32_t layerCount, int32_t width, int32_t height, uint8_t rootMode, bool tabled);
};

}  // namespace tarvo
