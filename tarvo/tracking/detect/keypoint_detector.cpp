/*
 * Finds blob-like keypoints as strict local extrema of a Laplacian plane, scores them from the
 * image's second differences and drops those that lie on edges. One scan routine does this for a
 * rectangle or under a mask, screening eight pixels at a time before the full test.
 * KeypointDetector runs it over the levels of a pyramid with a score threshold taken from a
 * ladder, and moves one rung after each call to steer the next count towards the wanted one. Its
 * buffers come from init(), which has to run before detect() can find anything.
 */
#include "tarvo/tracking/detect/keypoint_detector.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "tarvo/base/float_to_int.h"
#include "tarvo/imgproc/derivatives.h"

namespace tarvo {

namespace {

constexpr float kEdgeRatio = 10.0f;

int32_t roundHalfUp(float v) {
    return truncToInt(v + 0.5f);
}

// Hessian of a plane at a point by second differences: xx and yy over r, xy over the s
// diagonals, divided by 4 with truncation toward zero.
template <typename T>
void hessianAt(const T* at, const int32_t offsets[4], int32_t* xx, int32_t* yy, int32_t* xy) {
    // The samples are widened to 32 bits first, so sums and differences of 8-bit or 16-bit values
    // cannot overflow.
    const int32_t c = at[0];
    *xx = int32_t{at[offsets[0]]} - 2 * c + int32_t{at[-offsets[0]]};
    *yy = int32_t{at[offsets[1]]} - 2 * c + int32_t{at[-offsets[1]]};
    *xy = (int32_t{at[offsets[2]]} + int32_t{at[-offsets[2]]} - int32_t{at[offsets[3]]} -
           int32_t{at[-offsets[3]]}) /
          4;
}

// The centre must beat all eight neighbours strictly, so a plateau of equal values gives no
// extremum. The threshold is strict as well: at 1, a centre of 1 or -1 is refused and one of 2 or
// -2 can pass.
bool isStrictExtremum(const int16_t* at, int32_t width, int32_t laplacianThreshold) {
    const int32_t l = at[0];
    const int32_t neighbours[8] = {at[-width - 1], at[-width],    at[-width + 1], at[-1],
                                   at[1],          at[width - 1], at[width],      at[width + 1]};
    if (l < -laplacianThreshold) {
        for (int32_t n : neighbours) {
            if (!(l < n)) return false;
        }
        return true;
    }
    if (l > laplacianThreshold) {
        for (int32_t n : neighbours) {
            if (!(l > n)) return false;
        }
        return true;
    }
    return false;
}

// Bit k set when pixel at + k may pass isStrictExtremum: below -threshold and below all eight
// neighbours, or above threshold and above all of them. For 0 <= threshold < 32767 this is
// exactly the scalar test, eight pixels wide; reads at - width - 1 .. at + width + 8.
uint32_t extremumCandidates8(const int16_t* at, int32_t width, int32_t laplacianThreshold) {
    const auto load = [at](ptrdiff_t offset) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset));
    };
    const __m128i l = load(0);
    const ptrdiff_t up = -static_cast<ptrdiff_t>(width);
    const ptrdiff_t down = width;
    const __m128i n[8] = {load(up - 1), load(up),       load(up + 1), load(-1),
                          load(1),      load(down - 1), load(down),   load(down + 1)};
    // Both lane masks start from the threshold test and are narrowed by each neighbour, so a lane
    // that survives has passed all nine comparisons.
    __m128i below = _mm_cmplt_epi16(l, _mm_set1_epi16(static_cast<int16_t>(-laplacianThreshold)));
    __m128i above = _mm_cmpgt_epi16(l, _mm_set1_epi16(static_cast<int16_t>(laplacianThreshold)));
    for (const __m128i& neighbour : n) {
        below = _mm_and_si128(below, _mm_cmplt_epi16(l, neighbour));
        above = _mm_and_si128(above, _mm_cmpgt_epi16(l, neighbour));
    }
    // Lanes are all ones or all zeros here. The signed pack turns -1 into a byte of 0xFF, and the
    // zero operand fills the upper half, so the bits above the eighth stay clear.
    const __m128i any = _mm_or_si128(below, above);
    // One bit per 16-bit lane.
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(any, _mm_setzero_si128())));
}

// The scan shared by the region and mask forms; `skip(x, y)` excludes a pixel.
template <typename Skip>
int32_t scanBlobs(const uint8_t* pixels, int32_t width, int32_t height, int32_t r,
                  int32_t laplacianThreshold, int32_t scoreThreshold, int16_t* plane,
                  ModelKeypoint* out, int32_t maxCount, int32_t x0, int32_t x1, int32_t y0,
                  int32_t y1, Skip skip) {
    // The plane is reused from level to level. Clearing it makes any border cell that the
    // Laplacian leaves unwritten read as 0 and not as a value of the preceding image.
    std::memset(plane, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 2);
    laplacian16(pixels, plane, width, height, r);
    const int32_t s = r / 2 + 1;
    // Steps to the right, down, down-right and up-right. For r = 3 and width 640, s is 2 and the
    // steps are 3, 1920, 1282 and -1278. As s never exceeds r for r >= 1, a margin of r keeps all
    // these samples inside the image.
    const int32_t offsets[4] = {r, r * width, s * width + s, s - s * width};
    int32_t count = 0;
    // Tests one pixel; true when it became a keypoint.
    const auto examine = [&](int32_t x, int32_t y) {
        if (skip(x, y)) return false;
        const size_t index = static_cast<size_t>(y) * width + x;
        const int16_t* at = plane + index;
        if (!isStrictExtremum(at, width, laplacianThreshold)) return false;
        int32_t score = 0;
        // The plane has the image's width, so the same offsets serve both.
        if (!blobScore(pixels + index, at, at[0], &score, offsets, offsets, kEdgeRatio,
                       scoreThreshold)) {
            return false;
        }
        // Both loops test count against maxCount before they call this, which keeps the write
        // inside the caller's array.
        out[count].u = static_cast<float>(x);
        out[count].v = static_cast<float>(y);
        out[count].score = static_cast<float>(score);
        ++count;
        return true;
    };
    // Eight pixels at a time are screened with the extremum test, which nearly all fail; the
    // few that pass are examined in x order as the plain scan would. A keypoint skips the next
    // pixel of its row, which cannot be an extremum too. The neighbours of every pixel scanned
    // lie in the plane, since the scan keeps at least r >= 1 pixels from each side.
    const bool screen = laplacianThreshold >= 0 && laplacianThreshold < 32767 && r >= 1;
    for (int32_t y = y0; y < y1 && count < maxCount; ++y) {
        const int16_t* row = plane + static_cast<size_t>(y) * width;
        int32_t x = x0;
        while (x < x1 && count < maxCount) {
            // Only full blocks are screened; the last pixels of a row, up to seven, take the
            // scalar path below.
            if (screen && x + 8 <= x1) {
                uint32_t candidates = extremumCandidates8(row + x, width, laplacianThreshold);
                int32_t firstTested = x;
                while (candidates != 0 && count < maxCount) {
                    const int32_t at = x + std::countr_zero(candidates);
                    // Clears the lowest set bit, so candidates come out from left to right.
                    candidates &= candidates - 1;
                    if (at >= firstTested && examine(at, y)) firstTested = at + 2;
                }
                // A keypoint in the last lane carries its skip into the next block: with x = 100
                // and a keypoint at 107, firstTested is 109 and the scan resumes there instead of
                // at 108.
                x = std::max(x + 8, firstTested);
                continue;
            }
            x += examine(x, y) ? 2 : 1;
        }
    }
    return count;
}

}  // namespace

// Follows the qsort convention with the signs arranged for descending order: the result is
// positive when b has the higher score.
int compareKeypointScore(const void* a, const void* b) {
    const float sa = static_cast<const ModelKeypoint*>(a)->score;
    const float sb = static_cast<const ModelKeypoint*>(b)->score;
    if (sb > sa) return 1;
    if (sb == sa) return 0;
    return -1;
}

// For a positive determinant the result is the distance between the two eigenvalues of the
// Hessian, sqrt((xx - yy)^2 + 4 xy^2), truncated: 30, 10 and 5 give sqrt(500), so 22. A saddle or
// a flat spot yields 0.
bool imageHessianAt(const uint8_t* pixelAt, const int32_t offsets[4], int32_t* eigenGap) {
    int32_t xx, yy, xy;
    hessianAt(pixelAt, offsets, &xx, &yy, &xy);
    if (int64_t{xx} * yy > int64_t{xy} * xy) {
        const double d = double(xx - yy) * double(xx - yy) + 4.0 * double(xy) * double(xy);
        *eigenGap = static_cast<int32_t>(std::sqrt(d));
    } else {
        *eigenGap = 0;
    }
    return true;
}

bool laplacianHessianAt(const int16_t* at, const int32_t offsets[4], int32_t* trace,
                        int32_t* determinant) {
    int32_t xx, yy, xy;
    hessianAt(at, offsets, &xx, &yy, &xy);
    *trace = xx + yy;
    *determinant = xx * yy - xy * xy;
    return true;
}

bool blobScore(const uint8_t* pixelAt, const int16_t* laplacianAt, int32_t laplacian,
               int32_t* score, const int32_t imageOffsets[4], const int32_t planeOffsets[4],
               float edgeRatio, int32_t scoreThreshold) {
    // Since the gap is never negative, the score equals the distance between it and the magnitude
    // of the Laplacian. A Laplacian of -40 with a gap of 12 scores 28, the smaller of 28 and 52,
    // so uneven curvature lowers the score.
    int32_t gap = 0;
    imageHessianAt(pixelAt, imageOffsets, &gap);
    *score = std::min(std::abs(gap - laplacian), std::abs(gap + laplacian));
    // A score equal to the threshold is refused too. The test comes before the plane's Hessian,
    // which is then computed only for pixels that can still pass.
    if (*score <= scoreThreshold) return false;
    int32_t trace = 0;
    int32_t det = 0;
    laplacianHessianAt(laplacianAt, planeOffsets, &trace, &det);
    // A determinant of zero or less means curvatures of opposite sign or a flat direction; leaving
    // here also keeps the division below away from zero.
    if (det <= 0) return false;
    // The quotient is 4 for equal curvatures and grows as they differ: 40 and 10 give 2500 / 400 =
    // 6.25 and pass a limit of 10, while 90 and 10 give 10000 / 900 = 11.1 and fail as an edge.
    return edgeRatio >
           static_cast<float>(trace) * static_cast<float>(trace) / static_cast<float>(det);
}

int32_t detectBlobs(const uint8_t* pixels, int32_t width, int32_t height, int32_t margin, int32_t r,
                    int32_t laplacianThreshold, int32_t scoreThreshold, int16_t* laplacianPlane,
                    ModelKeypoint* out, int32_t maxCount, const float* region) {
    // The margin is never less than r, the reach of the second differences, even when the caller
    // passes 0.
    const int32_t m = std::max(margin, r);
    int32_t x0 = m, x1 = width - m, y0 = m, y1 = height - m;
    if (region != nullptr) {
        // The region lists left, right, top and bottom, and m is added to each before clamping.
        // With m = 3 a span from 10 to 50 scans x = 13 to 52, as the upper bound is exclusive. An
        // empty span finds nothing.
        x0 = std::max(m, roundHalfUp(region[0]) + m);
        x1 = std::min(width - m, roundHalfUp(region[1]) + m);
        y0 = std::max(m, roundHalfUp(region[2]) + m);
        y1 = std::min(height - m, roundHalfUp(region[3]) + m);
    }
    return scanBlobs(pixels, width, height, r, laplacianThreshold, scoreThreshold, laplacianPlane,
                     out, maxCount, x0, x1, y0, y1, [](int32_t, int32_t) { return false; });
}

int32_t detectBlobsMasked(const uint8_t* pixels, int32_t width, int32_t height, int32_t margin,
                          int32_t r, int32_t laplacianThreshold, int32_t scoreThreshold,
                          int16_t* laplacianPlane, ModelKeypoint* out, int32_t maxCount,
                          const Image& mask) {
    const int32_t m = std::max(margin, r);
    const uint8_t* maskPixels = mask.pixels();
    const uint32_t channels = mask.channels();
    return scanBlobs(pixels, width, height, r, laplacianThreshold, scoreThreshold, laplacianPlane,
                     out, maxCount, m, width - m, m, height - m, [&](int32_t x, int32_t y) {
                         // The image's width is used to index the mask, so both must have the same
                         // size. Only the first channel is read, and a nonzero value excludes the
                         // pixel.
                         const size_t index = (static_cast<size_t>(y) * width + x) * channels;
                         return maskPixels[index] != 0;
                     });
}

bool KeypointDetector::init(KeypointDetector* d) {
    d->release();
    d->laplacianThreshold_ = 1;
    d->capacity_ = kCapacity;
    d->radius_ = 3;
    d->found_ = 0;
    // Running out of memory is not reported: buffer_ stays empty, init() still returns true and
    // detect() returns 0.
    try {
        d->buffer_ = AllocArray<ModelKeypoint>(kCapacity);
        for (ModelKeypoint& kp : d->buffer_) kp.idx = -1;
    } catch (const std::bad_alloc&) {
        d->buffer_.reset();
    }
    // Without a ladder (no memory) the detector finds nothing.
    d->setThresholds(50, 10, 9);
    return true;
}

bool KeypointDetector::setThresholds(int32_t maxThreshold, int32_t minThreshold, int32_t steps) {
    if (maxThreshold < minThreshold || steps < 1) return false;
    // The new ladder is built in a local and moved in last, so a refused or failed call leaves the
    // previous thresholds in force.
    AllocArray<int32_t> ladder;
    try {
        ladder = AllocArray<int32_t>(static_cast<uint64_t>(steps));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The step is a whole number: 10 to 50 in 9 steps gives 10, 15 and so on up to 50, but in 8
    // steps it is 40 / 7 = 5 and the top rung is 45. A single step would divide by zero and is
    // handled apart.
    const int32_t step = steps == 1 ? 0 : (maxThreshold - minThreshold) / (steps - 1);
    for (int32_t i = 0; i < steps; ++i) ladder[static_cast<size_t>(i)] = minThreshold + i * step;
    maxThreshold_ = maxThreshold;
    minThreshold_ = minThreshold;
    steps_ = steps;
    ladder_ = std::move(ladder);
    // Detection starts at the highest threshold and works its way down while too few keypoints are
    // found.
    rung_ = topRung_ = steps - 1;
    return true;
}

void KeypointDetector::getThresholds(int32_t* maxThreshold, int32_t* minThreshold,
                                     int32_t* steps) const {
    *maxThreshold = maxThreshold_;
    *minThreshold = minThreshold_;
    *steps = steps_;
}

void KeypointDetector::release() {
    scratch_.reset();
    buffer_.reset();
    ladder_.reset();
}

int32_t KeypointDetector::detect(const ImagePyramid* pyramid, ModelKeypoint* out, int32_t wanted) {
    if (!buffer_ || !ladder_ || pyramid->levels() < 1) return 0;
    const Image& base = pyramid->level(0);
    // The plane is sized for level 0 and serves all levels, which relies on no later level being
    // larger.
    const uint64_t planeSize = uint64_t{base.width()} * base.height();
    if (scratch_.size() < planeSize) {
        try {
            scratch_ = AllocArray<int16_t>(planeSize);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    // One threshold holds for the whole pyramid; the rung changed further down takes effect in the
    // next call.
    const int32_t threshold = ladder_[static_cast<size_t>(rung_)];
    found_ = 0;
    // Levels share one buffer in order, so once level 0 or a later one fills it, the remaining
    // levels are not scanned.
    for (int32_t l = 0; l < pyramid->levels() && found_ < capacity_; ++l) {
        const Image& level = pyramid->level(l);
        const int32_t n = detectBlobs(level.pixels(), static_cast<int32_t>(level.width()),
                                      static_cast<int32_t>(level.height()), 0, radius_,
                                      laplacianThreshold_, threshold, scratch_.data(),
                                      buffer_.data() + found_, capacity_ - found_, nullptr);
        ModelKeypoint* added = buffer_.data() + found_;
        // Positions stay in the pixels of their own level, so level is needed to relate them to
        // the base image.
        for (int32_t i = 0; i < n; ++i) added[i].level = float(l);
        found_ += n;
    }
    // The rung moves by at most one per call. With 300 wanted, finding 420 raises the threshold,
    // while exactly 300 or fewer lowers it; both ends of the ladder hold.
    if (found_ > wanted) {
        if (rung_ < topRung_) ++rung_;
    } else if (rung_ > 0) {
        --rung_;
    }
    ModelKeypoint* first = buffer_.data();
    std::sort(first, first + found_, [](const ModelKeypoint& a, const ModelKeypoint& b) {
        return compareKeypointScore(a, b);
    });
    // A negative wanted counts as 0. Otherwise out needs room for up to wanted entries, which
    // receive the strongest keypoints of all levels together.
    const int32_t n = std::min(found_, std::max(wanted, 0));
    std::copy(first, first + n, out);
    return n;
}

}  // namespace tarvo
