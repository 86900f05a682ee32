/*
 * Turns the square of pixels around a point into 32 floats measured relative to the point's main
 * gradient direction. The full path checks the border, samples gradients into the patch arrays and
 * the orientation histogram, smooths the histogram, takes its peak as the angle, accumulates the
 * turned patch into the descriptor bins and writes them out normalised. The steps communicate
 * through member arrays, so their order matters: accumulating at an angle relies on the patch
 * sampled last. The radii and the patch size all follow from sigma.
 */
#include "tarvo/tracking/detect/gradient_histogram_descriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarvo/base/float_to_int.h"

namespace tarvo {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kBinsPerRadian36 = 5.7295780f;  // 36 / (2 pi)
constexpr int32_t kOrientationBins = 36;

// sqrt(a^2 + b^2) and atan2(a, b) for a, b in 0..255, entry a * 256 + b.
struct PolarTables {
    float magnitude[256 * 256];
    float angle[256 * 256];

    // Both arguments are non-negative, so the angles lie in 0 to pi/2; polarFromDifferences adds
    // the quadrant.
    PolarTables() {
        for (int32_t a = 0; a < 256; ++a) {
            for (int32_t b = 0; b < 256; ++b) {
                magnitude[a * 256 + b] = std::sqrt(static_cast<float>(a * a + b * b));
                angle[a * 256 + b] = std::atan2(static_cast<float>(a), static_cast<float>(b));
            }
        }
    }
};

// Built on first use; C++ guarantees that concurrent first calls initialise a local static only
// once.
const PolarTables& polarTables() {
    static const PolarTables tables;
    return tables;
}

}  // namespace

GradientHistogramDescriptor::GradientHistogramDescriptor() {
    // Builds the shared tables now, so that the first gradient does not have to.
    polarTables();
    setSigma(1.6f);
}

void GradientHistogramDescriptor::setSigma(float sigma) {
    sigma_ = sigma;
    // The bins reach 1.5 cells from the centre: one cell of grid plus half a cell of
    // interpolation. The factor sqrt(2) covers the diagonal once the grid is turned. For sigma 1.6
    // the cell is 4.8 pixels, the sample radius trunc(10.68) = 10 and the orientation radius
    // trunc(8.18) = 8.
    const float spread = 3.0f * sigma * std::sqrt(2.0f);
    sampleRadius_ = truncToInt(1.5 * static_cast<double>(spread) + 0.5);
    orientationRadius_ = truncToInt(3.0f * sigma * sigma + 0.5f);
    borderRadius_ = std::max(sampleRadius_, orientationRadius_);
    cellSize_ = 3.0f * sigma;
    const int32_t n = side();
    cellCoordinates_ = AllocArray<float>(static_cast<uint64_t>(n));
    for (int32_t k = -sampleRadius_; k <= sampleRadius_; ++k) {
        const int32_t index = k + sampleRadius_;
        cellCoordinates_[static_cast<size_t>(index)] = static_cast<float>(k) / cellSize_ + 0.5f;
    }
    // The new arrays hold no sampled patch: sample again before calling accumulateRotated or
    // describeAtOrientation.
    patchMagnitudes_ = AllocArray<float>(static_cast<uint64_t>(n) * n);
    patchAngles_ = AllocArray<float>(static_cast<uint64_t>(n) * n);
}

// The differences must lie in -255..255, as those of two bytes do, or the table index runs out of
// range.
void GradientHistogramDescriptor::polarFromDifferences(int32_t gx, int32_t gy, float* magnitude,
                                                       float* angle) {
    const PolarTables& t = polarTables();
    const int32_t a = gy < 0 ? -gy : gy;
    const int32_t b = gx < 0 ? -gx : gx;
    *magnitude = t.magnitude[a * 256 + b];
    float theta;
    if (gx >= 0 && gy >= 0) {
        // For mixed signs the arguments are swapped, because the angle is then measured from the
        // vertical axis. With gx = -3 and gy = 4 the table gives atan2(3, 4) = 0.644, and adding
        // pi/2 gives 2.214, which is atan2(4, -3).
        theta = t.angle[a * 256 + b];
    } else if (gx < 0 && gy >= 0) {
        theta = t.angle[b * 256 + a] + 0.5f * kPi;
    } else if (gx >= 0) {
        theta = t.angle[b * 256 + a] + 1.5f * kPi;
    } else {
        theta = t.angle[a * 256 + b] + kPi;
    }
    if (theta > kPi) theta -= kTwoPi;
    *angle = theta;
}

// Reads the four direct neighbours, so the point must not lie on the image edge. The width doubles
// as the row stride: rows must be contiguous, with one byte per pixel.
void GradientHistogramDescriptor::gradientAt(const uint8_t* pixels, int32_t width, int32_t x,
                                             int32_t y, float* magnitude, float* angle) {
    const uint8_t* at = pixels + static_cast<ptrdiff_t>(y) * width + x;
    const int32_t gx = int32_t{at[1]} - int32_t{at[-1]};
    const int32_t gy = int32_t{at[-width]} - int32_t{at[width]};
    polarFromDifferences(gx, gy, magnitude, angle);
}

void GradientHistogramDescriptor::sampleGradients(const Image* image, int32_t x, int32_t y) {
    std::memset(orientationHistogram_, 0, sizeof(orientationHistogram_));
    const int32_t r = sampleRadius_;
    const int32_t width = static_cast<int32_t>(image->width());
    size_t index = 0;
    for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx, ++index) {
            float magnitude;
            float angle;
            gradientAt(image->pixels(), width, x + dx, y + dy, &magnitude, &angle);
            patchMagnitudes_[index] = magnitude;
            patchAngles_[index] = angle;
            if (std::abs(dx) <= orientationRadius_ && std::abs(dy) <= orientationRadius_) {
                // Rounds to the nearest bin, so bin i is centred on i * 10 - 180 degrees. An angle
                // of pi rounds to 36 and wraps to bin 0, the same direction as -pi.
                int32_t bin = truncToInt((angle + kPi) * kBinsPerRadian36 + 0.5f);
                if (bin >= kOrientationBins) bin = 0;
                orientationHistogram_[bin] += magnitude;
            }
        }
    }
}

// A circular 1/4, 1/2, 1/4 filter. It needs the copy, since each bin reads a neighbour that was
// already overwritten; the histogram's sum is kept.
void GradientHistogramDescriptor::smoothHistogram() {
    float old[kOrientationBins];
    std::memcpy(old, orientationHistogram_, sizeof(old));
    for (int32_t i = 0; i < kOrientationBins; ++i) {
        const float before = old[(i + kOrientationBins - 1) % kOrientationBins];
        const float after = old[(i + 1) % kOrientationBins];
        orientationHistogram_[i] = 0.25f * before + 0.5f * old[i] + 0.25f * after;
    }
}

float GradientHistogramDescriptor::histogramPeak() const {
    const float* h = orientationHistogram_;
    int32_t peak = 0;
    for (int32_t i = 1; i < kOrientationBins; ++i) {
        // The strict comparison keeps the lowest bin among equal peaks.
        if (h[i] > h[peak]) peak = i;
    }
    const int32_t left = peak == 0 ? kOrientationBins - 1 : peak - 1;
    const int32_t right = (peak + 1) % kOrientationBins;
    const double curvature =
        static_cast<double>(h[left]) - 2.0 * static_cast<double>(h[peak]) + h[right];
    // Three equal bins (a flat histogram) have no curvature: the peak bin itself.
    const double offset =
        curvature == 0.0 ? 0.0 : 0.5 * (static_cast<double>(h[left]) - h[right]) / curvature;
    double position = peak + offset;
    // An offset can leave the circle at either end: peak 0 with offset -0.2 becomes 35.8.
    if (position < 0.0) position += kOrientationBins;
    if (position >= kOrientationBins) position -= kOrientationBins;
    return static_cast<float>(position);
}

float GradientHistogramDescriptor::dominantOrientation(const Image* image, int32_t x, int32_t y) {
    sampleGradients(image, x, y);
    // Two passes spread a single bin of 16 into 1, 4, 6, 4, 1, which steadies the peak against
    // noise in one bin.
    smoothHistogram();
    smoothHistogram();
    const double position = histogramPeak();
    // Undoes the bin mapping of sampleGradients: position 18 is angle 0 and 27 is pi/2.
    return static_cast<float>(position * 2.0 * M_PI / kOrientationBins - M_PI);
}

void GradientHistogramDescriptor::addSample(const float* u, const float* v, const float* o,
                                            const float* weight) {
    // Adding 3 before the cast makes truncation act as floor for values above -3. For u = -0.4 it
    // gives -1, where a plain cast would give 0 and a negative fraction.
    const int32_t uLow = static_cast<int32_t>(*u + 3.0f) - 3;
    const int32_t vLow = static_cast<int32_t>(*v + 3.0f) - 3;
    const int32_t oLow = static_cast<int32_t>(*o + 3.0f) - 3;
    const float du = *u - static_cast<float>(uLow);
    const float dv = *v - static_cast<float>(vLow);
    const float dd = *o - static_cast<float>(oLow);
    // Orientation wraps round while cells do not: o = 7.5 is split evenly between bins 7 and 0,
    // but a share that falls in a cell outside the grid is dropped.
    const int32_t bins[2] = {((oLow % 8) + 8) % 8, (((oLow + 1) % 8) + 8) % 8};
    const float binWeights[2] = {1.0f - dd, dd};
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t row = vLow + i;
        if (row < 0 || row > 1) continue;
        const float rowWeight = i == 0 ? 1.0f - dv : dv;
        for (int32_t j = 0; j < 2; ++j) {
            const int32_t col = uLow + j;
            if (col < 0 || col > 1) continue;
            const float colWeight = j == 0 ? 1.0f - du : du;
            for (int32_t k = 0; k < 2; ++k) {
                // Bins are laid out by row, column and orientation: row 1, column 0, bin 3 is
                // entry 19.
                descriptorBins_[row * rowStride_ + col * 8 + bins[k]] +=
                    *weight * rowWeight * colWeight * binWeights[k];
            }
        }
    }
}

void GradientHistogramDescriptor::accumulateRotated(float angle) {
    std::memset(descriptorBins_, 0, sizeof(descriptorBins_));
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const int32_t r = sampleRadius_;
    size_t index = 0;
    for (int32_t dy = -r; dy <= r; ++dy) {
        // The index advances in the loop header, so samples skipped by continue do not shift the
        // later ones against the patch arrays.
        for (int32_t dx = -r; dx <= r; ++dx, ++index) {
            const float ddx = static_cast<float>(dx) / cellSize_;
            const float ddy = static_cast<float>(dy) / cellSize_;
            // Image y points down while angles count upward; with these signs a point lying in the
            // direction of the angle lands on the positive u axis. The offset of 0.5 puts the
            // centre midway between cells 0 and 1.
            const float u = c * ddx - s * ddy + cellOffset_;
            const float v = c * ddy + s * ddx + cellOffset_;
            if (!(u > -1.0f && u < 2.0f && v > -1.0f && v < 2.0f)) continue;
            float relative = patchAngles_[index] - angle;
            while (relative < 0.0f) relative += kTwoPi;
            while (relative >= kTwoPi) relative -= kTwoPi;
            // The angle relative to the main direction, scaled to 8 bins per turn: a sample pi/4
            // beyond it gives o = 1.
            const float o = relative * binsPerRadian_;
            addSample(&u, &v, &o, &patchMagnitudes_[index]);
        }
    }
}

// Reads the image directly and leaves the patch arrays alone; writeDescriptor must follow to get
// the result.
void GradientHistogramDescriptor::accumulateUpright(const Image* image, int32_t x, int32_t y) {
    std::memset(descriptorBins_, 0, sizeof(descriptorBins_));
    const int32_t r = sampleRadius_;
    const int32_t width = static_cast<int32_t>(image->width());
    for (int32_t dy = -r; dy <= r; ++dy) {
        const int32_t row = dy + r;
        const float v = cellCoordinates_[static_cast<size_t>(row)];
        if (!(v > -1.0f && v < 2.0f)) continue;
        for (int32_t dx = -r; dx <= r; ++dx) {
            const int32_t col = dx + r;
            const float u = cellCoordinates_[static_cast<size_t>(col)];
            if (!(u > -1.0f && u < 2.0f)) continue;
            float magnitude;
            float angle;
            gradientAt(image->pixels(), width, x + dx, y + dy, &magnitude, &angle);
            // Bin 0 stands for -pi here, whereas accumulateRotated puts its reference angle there.
            // A gradient at angle 0 goes to bin 4, so the two kinds of descriptor are not
            // comparable.
            const float o = (angle + kPi) * binsPerRadian_;
            addSample(&u, &v, &o, &magnitude);
        }
    }
}

// Adds the entries without taking absolute values, so they must be non-negative and not all zero,
// which writeDescriptor ensures.
void GradientHistogramDescriptor::normalizeL1(float* v, int32_t n) {
    if (n <= 0) return;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum += v[i];
    for (int32_t i = 0; i < n; ++i) v[i] /= sum;
}

void GradientHistogramDescriptor::normalizeL2(float* v, int32_t n) {
    if (n <= 0) return;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum += v[i] * v[i];
    const float norm = std::sqrt(sum);
    for (int32_t i = 0; i < n; ++i) v[i] /= norm;
}

// Works on a copy, so the bins stay intact and can be written again in the other form.
bool GradientHistogramDescriptor::writeDescriptor(float* out, bool rootL1) {
    float v[kDescriptorLength];
    std::memcpy(v, descriptorBins_, sizeof(v));
    float sum = 0.0f;
    for (float x : v) sum += x;
    // A square without any gradient has nothing to normalise by.
    if (!(sum > 0.0f)) return false;
    const auto clip = [&v] {
        // Clipping limits how much a few strong edges can dominate. The second normalisation may
        // lift entries above 0.2 again: a single filled bin goes from 1 to 0.2 and back to 1.
        for (float& x : v) x = std::min(x, 0.2f);
    };
    if (rootL1) {
        normalizeL1(v, kDescriptorLength);
        clip();
        normalizeL1(v, kDescriptorLength);
        // The entries sum to 1 before the root, so the result has unit Euclidean length, like the
        // other branch.
        for (float& x : v) x = std::sqrt(x);
    } else {
        normalizeL2(v, kDescriptorLength);
        clip();
        normalizeL2(v, kDescriptorLength);
    }
    std::memcpy(out, v, sizeof(v));
    return true;
}

// The caller must have sampled a patch first, through sampleGradients, dominantOrientation or
// describe; several angles can then be tried without reading the image again.
bool GradientHistogramDescriptor::describeAtOrientation(float angle, float* out, bool rootL1) {
    accumulateRotated(angle);
    return writeDescriptor(out, rootL1);
}

bool GradientHistogramDescriptor::describe(const Image* image, int32_t x, int32_t y, float* out,
                                           bool rootL1) {
    const int32_t w = static_cast<int32_t>(image->width());
    const int32_t h = static_cast<int32_t>(image->height());
    // Gradients read one pixel beyond the sampled square. With a radius of 10 and a width of 640,
    // x runs from 11 to 628, and the columns read stay within 0 to 639.
    if (!(borderRadius_ < x && x <= w - borderRadius_ - 2 && borderRadius_ < y &&
          y <= h - borderRadius_ - 2)) {
        return false;
    }
    const float angle = dominantOrientation(image, x, y);
    accumulateRotated(angle);
    return writeDescriptor(out, rootL1);
}

}  // namespace tarvo
