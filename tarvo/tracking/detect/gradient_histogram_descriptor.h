// GradientHistogramDescriptor: a 32-float description of the neighbourhood of a corner that is
// stable under rotation and brightness change.
//
// The dominant gradient orientation is found in a 36-bin histogram around the point; a grid of
// 2 x 2 cells is turned by it, and each cell histograms the gradient orientations relative to
// it in 8 bins, with trilinear weights. The result is normalised, clipped at 0.2 and normalised
// again, and compared by mean squared distance. Image targets describe the corners of their
// region and of every frame with it.
//
// Gradients: gx = I(x+1, y) - I(x-1, y), gy = I(x, y-1) - I(x, y+1) (positive upward); angle
// atan2(gy, gx) in (-pi, pi]. Magnitudes and angles come from two 256 x 256 tables of sqrt and
// atan2 for integer arguments, shared by every instance.
//
// One instance serves one thread at a time: each call overwrites its histograms and patch.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/core/image.h"

namespace tarvo {

inline constexpr int32_t kDescriptorLength = 32;

class GradientHistogramDescriptor {
public:
    // sigma 1.6. Throws std::bad_alloc when the patch arrays cannot be had.
    GradientHistogramDescriptor();
    virtual ~GradientHistogramDescriptor() = default;

    // Stores sigma and the radii and cell size derived from it; re-allocates the patch arrays.
    void setSigma(float sigma);

    // Writes 32 floats to `out`. False, with nothing written, unless
    // borderRadius < x <= width - borderRadius - 2 (and the same for y), or when the square
    // holds no gradient at all.
    bool describe(const Image* image, int32_t x, int32_t y, float* out, bool rootL1);

    // The steps of describe; they do not check the border.
    void sampleGradients(const Image* image, int32_t x, int32_t y);
    float dominantOrientation(const Image* image, int32_t x, int32_t y);
    void accumulateRotated(float angle);
    void addSample(const float* u, const float* v, const float* o, const float* weight);
    bool writeDescriptor(float* out, bool rootL1);

    // Offline use: the last sampled square at a given angle; accumulation without rotation.
    bool describeAtOrientation(float angle, float* out, bool rootL1);
    void accumulateUpright(const Image* image, int32_t x, int32_t y);

    static void gradientAt(const uint8_t* pixels, int32_t width, int32_t x, int32_t y,
                           float* magnitude, float* angle);
    static void polarFromDifferences(int32_t gx, int32_t gy, float* magnitude, float* angle);
    void smoothHistogram();
    // The interpolated peak position of the orientation histogram, in bins (0 <= p < 36).
    float histogramPeak() const;
    static void normalizeL1(float* v, int32_t n);
    static void normalizeL2(float* v, int32_t n);

    float sigma() const { return sigma_; }
    int32_t borderRadius() const { return borderRadius_; }
    int32_t sampleRadius() const { return sampleRadius_; }
    int32_t orientationRadius() const { return orientationRadius_; }
    const float* orientationHistogram() const { return orientationHistogram_; }

private:
    int32_t side() const { return 2 * sampleRadius_ + 1; }

    float sigma_ = 0.0f;
    float orientationHistogram_[36] = {};
    float descriptorBins_[kDescriptorLength] = {};
    int32_t borderRadius_ = 0;
    int32_t sampleRadius_ = 0;
    int32_t orientationRadius_ = 0;
    float cellSize_ = 0.0f;
    float binsPerRadian_ = 1.2732395f;  // 4 / pi
    int32_t rowStride_ = 16;
    float cellOffset_ = 0.5f;
    AllocArray<float> cellCoordinates_;  // entry k + R = k / cellSize + 0.5
    AllocArray<float> patchMagnitudes_;  // (2R+1)^2, row by row
    AllocArray<float> patchAngles_;
};

}  // namespace tarvo
