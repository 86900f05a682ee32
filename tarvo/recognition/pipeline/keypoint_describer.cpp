/*
 * Describes corners in a fixed sequence: gradient planes for each scale layer, a smoothed
 * orientation histogram for each corner, one oriented keypoint for each strong peak, then a
 * rotated, normalised descriptor for each of those. `describe` runs the steps in order, and each
 * reads what the one before left in the members, so a step called on its own needs its
 * predecessors' results in place. Histograms, tables and planes are shared scratch, so one
 * describer can serve only one call at a time. Tables and planes are kept between calls and
 * replaced when a larger one is needed.
 */
#include "tarvo/recognition/pipeline/keypoint_describer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "tarvo/imgproc/derivatives.h"

namespace tarvo {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kBinsPerRadian = 5.729578f;  // 36 bins over 2 pi
constexpr float kPeakRatio = 0.8f;
constexpr float kClamp = 0.2f;
// Orientation windows of radius below this take their weights from a table on the stack.
constexpr int32_t kWeightSide = 16;

}  // namespace

KeypointDescriber::KeypointDescriber(int32_t capacity_)
    : oriented(size_t(capacity_)),
      capacity(capacity_),
      records(size_t(capacity_)),
      descriptorBlock(size_t(capacity_) * kDimension) {
    for (int32_t j = 0; j < capacity; ++j) {
        // Record j takes the 128 floats from 128 * j, so record 2 starts at float 256. The records
        // keep raw pointers, so `descriptorBlock` must not be reallocated while they are in use.
        records[size_t(j)].borrow(descriptorBlock.data() + size_t(j) * kDimension, kDimension);
    }
}

void KeypointDescriber::computeGradientPlanes(const Volume<uint8_t>* layers, int32_t layerCount,
                                              bool tabled) {
    if (gradientCapacity < layerCount) {
        orientationPlanes.reset();
        magnitudePlanes.reset();
        // The capacity is zero while the arrays are replaced. If an allocation throws, the next
        // call sees no capacity and allocates again instead of indexing missing planes.
        gradientCapacity = 0;
        orientationPlanes = AllocArray<Volume<float>>(size_t(layerCount));
        magnitudePlanes = AllocArray<Volume<float>>(size_t(layerCount));
        gradientCapacity = layerCount;
    }
    AllocArray<float> asFloat;
    for (int32_t l = 1; l < layerCount; ++l) {
        const Volume<uint8_t>& layer = layers[l];
        const uint32_t w = layer.width(), h = layer.height();
        Volume<float>& angle = orientationPlanes[size_t(l)];
        Volume<float>& magnitude = magnitudePlanes[size_t(l)];
        // Planes are cleared only when the size changes, so a pixel that the gradient step does
        // not write keeps its earlier value. Both histograms leave out the outer two pixels on
        // each side.
        if (angle.width() != w || angle.height() != h) {
            angle.resize(w, h, 1);
            magnitude.resize(w, h, 1);
            std::fill(angle.data(), angle.data() + size_t(w) * h, 0.0f);
            std::fill(magnitude.data(), magnitude.data() + size_t(w) * h, 0.0f);
        }
        if (tabled) {
            computeGradients(layer.data(), int(w), int(h), angle.data(), magnitude.data());
        } else {
            asFloat = AllocArray<float>(size_t(w) * h);
            for (size_t i = 0; i < size_t(w) * h; ++i) asFloat[i] = float(layer.data()[i]);
            computeGradientsFloat(asFloat.data(), int(w), int(h), angle.data(), magnitude.data());
        }
    }
}

void KeypointDescriber::orientationHistogram(const DetectedKeypoint& k) {
    std::fill(std::begin(orientationBins), std::end(orientationBins), 0.0f);
    const float sigma = 1.5f * k.layerScale;
    // The radius is three sigma rounded to the nearest integer: a layer scale of 2 gives sigma 3
    // and r = floor(9.5) = 9. A scale of -1 gives r = -4, and the histogram stays empty.
    const auto r = int32_t(std::floor(4.5f * k.layerScale + 0.5f));
    if (r < 0) return;
    // The table holds the negated squared distance for one quadrant, so offset (2, 3) gives -13,
    // and it does not depend on sigma. A smaller radius reuses a larger table, which is why
    // lookups go through `gaussStride` and not r + 1.
    if ((r + 1) * (r + 1) > gaussCapacity) {
        gaussTable.reset();
        gaussCapacity = 0;
        gaussTable = AllocArray<float>((uint64_t(r) + 1) * (uint64_t(r) + 1));
        gaussCapacity = (r + 1) * (r + 1);
        gaussStride = r + 1;
        for (int32_t i = 0; i <= r; ++i) {
            for (int32_t j = 0; j <= r; ++j) {
                gaussTable[i * gaussStride + j] = -float(i * i + j * j);
            }
        }
    }
    const Volume<float>& angle = orientationPlanes[size_t(k.layer)];
    const Volume<float>& magnitude = magnitudePlanes[size_t(k.layer)];
    const auto W = int32_t(angle.width()), H = int32_t(angle.height());
    const float denominator = 2.0f * sigma * sigma;
    // The weight depends only on |dx| and |dy|: worked out once per offset of one quadrant from
    // the same table entry and denominator, so each pixel gets the same float as its own exp.
    float weights[kWeightSide * kWeightSide];
    const bool tabled = r < kWeightSide;
    if (tabled) {
        for (int32_t i = 0; i <= r; ++i) {
            for (int32_t j = 0; j <= r; ++j) {
                weights[i * kWeightSide + j] =
                    std::exp(gaussTable[i * gaussStride + j] / denominator);
            }
        }
    }
    for (int32_t dy = -r; dy <= r; ++dy) {
        const int32_t y = k.layerY + dy;
        // Together with the test on x this keeps samples at least two pixels inside the plane, so
        // a window may hang over the edge and simply collects fewer pixels.
        if (!(1 < y && y < H - 2)) continue;
        for (int32_t dx = -r; dx <= r; ++dx) {
            const int32_t x = k.layerX + dx;
            if (!(1 < x && x < W - 2)) continue;
            const size_t at = size_t(y) * size_t(W) + size_t(x);
            // Adding 0.5 before the floor centres bin i on i * 10 - 180 degrees. An angle of pi
            // comes out as bin 36 and wraps to 0, the same direction as -pi.
            auto bin = int32_t(std::floor((angle.data()[at] + kPi) * kBinsPerRadian + 0.5f));
            if (bin > kBins - 1) bin = 0;
            const int32_t ay = std::abs(dy), ax = std::abs(dx);
            const float weight = tabled ? weights[ay * kWeightSide + ax]
                                        : std::exp(gaussTable[ay * gaussStride + ax] / denominator);
            orientationBins[bin] += magnitude.data()[at] * weight;
        }
    }
}

void KeypointDescriber::smoothOrientationHistogram() {
    // The copy lets each bin be averaged from unsmoothed neighbours; in place, bin i would see the
    // new value of bin i - 1. The ends join up, and a lone 4 becomes 1, 2, 1.
    float before[kBins];
    std::copy(std::begin(orientationBins), std::end(orientationBins), before);
    for (int32_t i = 0; i < kBins; ++i) {
        const float prev = before[(i + kBins - 1) % kBins], next = before[(i + 1) % kBins];
        orientationBins[i] = 0.25f * prev + 0.5f * before[i] + 0.25f * next;
    }
}

float KeypointDescriber::orientationHistogramMax() const {
    return *std::max_element(std::begin(orientationBins), std::end(orientationBins));
}

void KeypointDescriber::addOrientationPeaks(const DetectedKeypoint& k, float threshold) {
    for (int32_t i = 0; i < kBins && orientedCount < capacity; ++i) {
        const float h = orientationBins[i];
        const float prev = orientationBins[(i + kBins - 1) % kBins];
        const float next = orientationBins[(i + 1) % kBins];
        // The strict comparisons mean that two equal neighbouring bins yield no peak, and that an
        // empty histogram yields none even though its threshold is 0.
        if (!(h > prev && h > next && h >= threshold)) continue;
        // Vertex of the parabola through the three bins. With 4, 6, 5 the shift is 0.5 * -1 / -3,
        // about 0.17 bins towards the larger neighbour. The divisor cannot be zero, because h
        // exceeds both neighbours.
        float p = float(i) + 0.5f * (prev - next) / (prev - 2.0f * h + next);
        if (p < 0.0f) p += float(kBins);
        // Needed although the shift stays within half a bin: a tiny negative p plus 36 can round
        // to exactly 36, which must become 0.
        if (p >= float(kBins)) p -= float(kBins);
        DetectedKeypoint& o = oriented[orientedCount++];
        o.score = k.score;
        o.layerX = k.layerX;
        o.layerY = k.layerY;
        o.x = k.x;
        o.y = k.y;
        o.layer = k.layer;
        o.spareInt = k.spareInt;
        o.spareFloat = k.spareFloat;
        o.scale = k.scale;
        o.layerScale = k.layerScale;
        // Undoes the binning, so position 18 gives angle 0 and 27 gives pi / 2. The centre fields
        // of `o` are not set here; computeCentrePolar fills those of the record.
        o.orientation = p * kTwoPi / float(kBins) - kPi;
    }
}

void KeypointDescriber::computeOrientations(const DetectedKeypoint* keypoints, int32_t n,
                                            int32_t layerCount) {
    orientedCount = 0;
    // Once `capacity` is reached the remaining corners are dropped, so the order of the input
    // decides which ones are described.
    for (int32_t i = 0; i < n && orientedCount < capacity; ++i) {
        const DetectedKeypoint& k = keypoints[i];
        // Layer 0 has no gradient planes, and a layer outside the range would index past them.
        if (k.layer < 1 || k.layer >= layerCount) continue;
        orientationHistogram(k);
        smoothOrientationHistogram();
        smoothOrientationHistogram();
        // The threshold is relative to the histogram after both smoothing passes, the same values
        // that the peaks are tested on.
        addOrientationPeaks(k, kPeakRatio * orientationHistogramMax());
    }
}

// Splits one sample over up to eight neighbouring bins by its distance to their centres. For xb =
// 1.25, yb = 2 and ob = 7.5, cell x = 1 gets 0.75 and x = 2 gets 0.25, halved between orientations
// 7 and 0; entry 32 * 2 + 8 * 1 + 7 = 79 receives 0.375 of the weight. Shares that fall outside
// the 4 x 4 cells are lost, while orientation wraps round.
void KeypointDescriber::accumulateTrilinear(float xb, float yb, float ob, float weight) {
    const auto x0 = int32_t(std::floor(xb)), y0 = int32_t(std::floor(yb));
    const auto o0 = int32_t(std::floor(ob));
    const float fx = xb - float(x0), fy = yb - float(y0), fo = ob - float(o0);
    for (int32_t dy = 0; dy < 2; ++dy) {
        const int32_t y = y0 + dy;
        if (y < 0 || y > 3) continue;
        const float wy = dy == 0 ? 1.0f - fy : fy;
        for (int32_t dx = 0; dx < 2; ++dx) {
            const int32_t x = x0 + dx;
            if (x < 0 || x > 3) continue;
            const float wx = dx == 0 ? 1.0f - fx : fx;
            for (int32_t d = 0; d < 2; ++d) {
                // The bin modulo 8, also for negative bins: the low three bits.
                const int32_t o = (o0 + d) & 7;
                const float wo = d == 0 ? 1.0f - fo : fo;
                rawDescriptor[32 * y + 8 * x + o] += weight * wy * wx * wo;
            }
        }
    }
}

float KeypointDescriber::descriptorHistogram(float orientation, float layerScale, int32_t layerX,
                                             int32_t layerY, int32_t layer) {
    const float c = std::cos(orientation), s = std::sin(orientation);
    const float b = 3.0f * layerScale;
    // A cell is b pixels wide. The four cells and the half cell of interpolation on each side make
    // a square five cells wide, and R is half its diagonal, so that it fits at any rotation. A
    // layer scale of 1 gives floor(10.6 + 0.5) = 11.
    const auto R = int32_t(std::floor(b * std::numbers::sqrt2_v<float> * 5.0f * 0.5f + 0.5f));
    std::fill(std::begin(rawDescriptor), std::end(rawDescriptor), 0.0f);
    if (R < 0) return float(R);
    if (2 * R + 1 > rotationCapacity) {
        cosTable.reset();
        sinTable.reset();
        rotationCapacity = 0;
        cosTable = AllocArray<float>(2 * uint64_t(R) + 1);
        sinTable = AllocArray<float>(2 * uint64_t(R) + 1);
        rotationCapacity = 2 * R + 1;
    }
    for (int32_t i = -R; i <= R; ++i) {
        // Offsets are rotated and scaled to cell units beforehand, which leaves one subtraction
        // and one addition per pixel below. The tables depend on orientation and scale, so they
        // are refilled on every call even when they do not grow.
        cosTable[i + R] = c * float(i) / b;
        sinTable[i + R] = s * float(i) / b;
    }
    const Volume<float>& angle = orientationPlanes[size_t(layer)];
    const Volume<float>& magnitude = magnitudePlanes[size_t(layer)];
    const auto W = int32_t(angle.width()), H = int32_t(angle.height());
    for (int32_t j = -R; j <= R; ++j) {
        const int32_t y = layerY + j;
        if (y < 2 || y > H - 3) continue;
        for (int32_t i = -R; i <= R; ++i) {
            const int32_t x = layerX + i;
            if (x < 2 || x > W - 3) continue;
            const float rx = cosTable[i + R] - sinTable[j + R];
            const float ry = sinTable[i + R] + cosTable[j + R];
            // The shift by 1.5 puts cell centres on the integers 0 to 3 and the keypoint midway
            // between cells 1 and 2. Samples at or beyond -1 or 4 would reach no cell.
            const float xb = rx + 1.5f, yb = ry + 1.5f;
            if (!(-1.0f < xb && xb < 4.0f && -1.0f < yb && yb < 4.0f)) continue;
            const size_t at = size_t(y) * size_t(W) + size_t(x);
            // Measuring angles from the keypoint's orientation makes the descriptor follow the
            // image when it turns. Both angles lie within one turn, so a single correction brings
            // the difference into range.
            float a = angle.data()[at] - orientation;
            if (a < 0.0f) a += kTwoPi;
            if (a >= kTwoPi) a -= kTwoPi;
            const float ob = a * 8.0f / kTwoPi;
            // The Gaussian has a sigma of two cells, half the width of the grid, hence the divisor
            // 2 * 2 * 2 = 8.
            const float weight = std::exp(-(rx * rx + ry * ry) / 8.0f) * magnitude.data()[at];
            accumulateTrilinear(xb, yb, ob, weight);
        }
    }
    return float(R);
}

void KeypointDescriber::normalizeDescriptorL2() {
    float sum = 0.0f;
    for (float v : descriptor) sum += v * v;
    const float norm = std::sqrt(sum);
    // A window without gradient keeps its zeros.
    if (norm == 0.0f) return;
    for (float& v : descriptor) v /= norm;
}

void KeypointDescriber::normalizeDescriptorL1() {
    // The plain sum serves as the L1 norm because the entries are not negative.
    float sum = 0.0f;
    for (float v : descriptor) sum += v;
    if (sum == 0.0f) return;
    for (float& v : descriptor) v /= sum;
}

void KeypointDescriber::normalizeDescriptor(uint8_t rootMode) {
    std::copy(std::begin(rawDescriptor), std::end(rawDescriptor), descriptor);
    if (rootMode == 0) {
        normalizeDescriptorL2();
        // Clamping limits how far a few strong gradients can dominate. It shortens the vector,
        // hence the second normalisation, after which an entry may again exceed 0.2.
        for (float& v : descriptor) v = std::min(v, kClamp);
        normalizeDescriptorL2();
    } else {
        normalizeDescriptorL1();
        for (float& v : descriptor) v = std::min(v, kClamp);
        normalizeDescriptorL1();
        // The entries sum to 1 at this point, so their square roots have a Euclidean norm of 1.
        // Both modes thus give descriptors of unit length, or all zeros for a window without
        // gradient.
        for (float& v : descriptor) v = std::sqrt(v);
    }
}

void KeypointDescriber::describeOriented(uint8_t rootMode) {
    recordCount = orientedCount;
    for (int32_t j = 0; j < orientedCount; ++j) {
        const DetectedKeypoint& k = oriented[size_t(j)];
        KeypointRecord& r = records[size_t(j)];
        r.supportRadius =
            descriptorHistogram(k.orientation, k.layerScale, k.layerX, k.layerY, k.layer);
        normalizeDescriptor(rootMode);
        // Writes through the borrowed pointer into `descriptorBlock`. There is room for every j,
        // since `orientedCount` stops at `capacity`.
        std::copy(std::begin(descriptor), std::end(descriptor), r.descriptor);
        r.geometry.m_srcX = k.x;
        r.geometry.m_srcY = k.y;
        r.geometry.m_scl = k.scale;
        r.geometry.m_ori = k.orientation;
    }
}

void KeypointDescriber::computeCentrePolar(int32_t width, int32_t height) {
    for (int32_t j = 0; j < recordCount; ++j) {
        KeypointGeometry& g = records[size_t(j)].geometry;
        const float dx = float(width) / 2.0f - g.m_srcX;
        const float dy = float(height) / 2.0f - g.m_srcY;
        // The vector runs from the keypoint to the image centre, with y negated because rows count
        // downwards. In a 640 x 480 image a keypoint at (0, 0) gets an angle of about -0.64 and an
        // offset of 400.
        g.m_center_ori = std::atan2(-dy, dx);
        g.m_center_offset = std::sqrt(dx * dx + dy * dy);
    }
}

bool KeypointDescriber::describe(const DetectedKeypoint* keypoints, int32_t n,
                                 const Volume<uint8_t>* layers, int32_t layerCount, int32_t width,
                                 int32_t height, uint8_t rootMode, bool tabled) {
    orientedCount = 0;
    recordCount = 0;
    try {
        computeGradientPlanes(layers, layerCount, tabled);
        computeOrientations(keypoints, n, layerCount);
        describeOriented(rootMode);
    } catch (const std::bad_alloc&) {
        // Some records may already be written when memory runs out; zero counts keep callers from
        // reading a partial result.
        orientedCount = 0;
        recordCount = 0;
        return false;
    }
    // Needs the positions and `recordCount` that describeOriented sets. It allocates nothing, so
    // it can stand outside the try block.
    computeCentrePolar(width, height);
    return true;
}

bool KeypointDescriber::describeKeypoints(const DetectedKeypoint* keypoints, int32_t n,
                                          const Volume<uint8_t>* layers, int32_t layerCount,
                                          int32_t width, int32_t height, uint8_t rootMode) {
    return describe(keypoints, n, layers, layerCount, width, height, rootMode, false);
}

bool KeypointDescriber::describeKeypointsTabled(const DetectedKeypoint* keypoints, int32_t n,
                                                const Volume<uint8_t>* layers, int32_t layerCount,
                                                int32_t width, int32_t height, uint8_t rootMode) {
    return describe(keypoints, n, layers, layerCount, width, height, rootMode, true);
}

}  // namespace tarvo
