/*
 * Finds corners in an 8-bit image by turning its gradients into a smoothed structure tensor, then
 * a response plane, then strict local maxima. The staged function runs that chain, or one step of
 * it, on planes the caller supplies; the other two detectors run it whole and add the sort. The
 * grid form repeats it per tile on the same planes and packs each cell's survivors one after
 * another into the output.
 */
#include "tarvo/tracking/detect/corner_detector.h"

#include <algorithm>
#include <new>

#include "tarvo/base/alloc_array.h"
#include "tarvo/imgproc/derivatives.h"
#include "tarvo/imgproc/smoothing/blur.h"

namespace tarvo {

namespace {

// A tile narrower or lower than this holds no pixel that the suppression examines.
constexpr int32_t kMinTileSide = 2 * kCornerMargin + 1;

void sortCorners(CornerPoint* first, int32_t count) {
    std::sort(first, first + count,
              [](const CornerPoint& a, const CornerPoint& b) { return compareCornerScore(a, b); });
}

}  // namespace

void cornerResponse(float* response, const int16_t* ixx, const int16_t* iyy, const int16_t* ixy,
                    int32_t width, int32_t height) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; ++i) {
        const int32_t xx = ixx[i];
        const int32_t yy = iyy[i];
        const int32_t xy = ixy[i];
        // The determinant fits int32 for any int16 input, as each product is at most 2^30 in size.
        // With xx = 100, yy = 50 and xy = 20, R is 4600 / 150, about 30.7. In a flat area the
        // small constant gives 0 instead of 0 / 0.
        response[i] =
            static_cast<float>(xx * yy - xy * xy) / (static_cast<float>(xx + yy) + 1.1920929e-7f);
    }
}

int32_t suppressNonMaxima5x5(CornerPoint* out, int32_t maxCount, const float* response,
                             int32_t width, int32_t height, const float* threshold,
                             int32_t margin) {
    int32_t count = 0;
    // Scanning ends once maxCount corners are written, so a full buffer holds the topmost ones
    // whatever their strength.
    for (int32_t y = margin; y < height - margin && count < maxCount; ++y) {
        const float* row = response + static_cast<size_t>(y) * width;
        for (int32_t x = margin; x < width - margin && count < maxCount; ++x) {
            const float r = row[x];
            if (!(r > *threshold)) continue;
            // Beating both right neighbours also justifies the jump below: after x = 10 the next
            // pixel tested is 13, whether or not the full window test succeeds.
            if (!(r > row[x + 1] && r > row[x + 2])) continue;
            bool isMax = true;
            for (int32_t dy = -2; dy <= 2 && isMax; ++dy) {
                const float* other = row + static_cast<ptrdiff_t>(dy) * width;
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    if ((dx != 0 || dy != 0) && !(r > other[x + dx])) {
                        isMax = false;
                        break;
                    }
                }
            }
            if (isMax) out[count++] = {static_cast<float>(x), static_cast<float>(y), r};
            x += 2;  // both right neighbours lie below this pixel: neither is a maximum
        }
    }
    return count;
}

// Run singly, stages 1 to 5 have to follow in that order on the same work and response, because
// they read planes left there by earlier ones.
int32_t detectCornersStaged(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                            const float* threshold, CornerPoint* out, int32_t maxCount,
                            int16_t* work, float* response, int32_t stage) {
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    int16_t* a = work;
    int16_t* b = work + plane;
    int16_t* c = work + 2 * plane;
    int16_t* d = work + 3 * plane;
    if (stage == 0 || stage == 1) {
        structureTensorProducts(pixels, a, c, b, stride, width, height);
        blurRows5S16(a, d, width, height);
        if (stage == 1) return -1;
    }
    if (stage == 0 || stage == 2) {
        // The row pass of Ix Ix waits in d from the step before, so its column pass has to finish
        // before d is reused for Ix Iy.
        blurColumns5S16(d, a, width, height);
        blurRows5S16(b, d, width, height);
        blurColumns5S16(d, b, width, height);
        if (stage == 2) return -1;
    }
    if (stage == 0 || stage == 3) {
        blurRows5S16(c, d, width, height);
        blurColumns5S16(d, c, width, height);
        if (stage == 3) return -1;
    }
    if (stage == 0 || stage == 4) {
        cornerResponse(response, a, c, b, width, height);
        if (stage == 4) return -1;
    }
    if (stage == 0 || stage == 5) {
        return suppressNonMaxima5x5(out, maxCount, response, width, height, threshold,
                                    kCornerMargin);
    }
    return -1;
}

int32_t detectCorners(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                      const float* threshold, CornerPoint* out, int32_t maxCount, int16_t* work,
                      float* response) {
    const int32_t n = detectCornersStaged(pixels, stride, width, height, threshold, out, maxCount,
                                          work, response, 0);
    sortCorners(out, n);
    return n;
}

uint64_t cornerGridWorkBytes(int32_t cellWidth, int32_t cellHeight) {
    // Four int16 planes and one float plane take 8 + 4 bytes per pixel: cells of 20 x 20 give
    // tiles of 30 x 30 and 10800 bytes.
    return 12 * uint64_t(cellWidth + 10) * uint64_t(cellHeight + 10);
}

int32_t detectCornersAlloc(const uint8_t* pixels, int32_t width, int32_t height,
                           const float* threshold, int32_t cellWidth, int32_t cellHeight,
                           int32_t cellsX, int32_t cellsY, int32_t perCell, CornerPoint* out,
                           int32_t maxCount, uint8_t* work, int32_t margin, const Image* mask,
                           const uint8_t* cellMask) {
    if (cellWidth + 10 < kMinTileSide || cellHeight + 10 < kMinTileSide) return 0;
    const uint64_t tilePixels = uint64_t(cellWidth + 10) * uint64_t(cellHeight + 10);
    AllocArray<uint8_t> ownWork;
    if (work == nullptr) {
        try {
            ownWork = AllocArray<uint8_t>(cornerGridWorkBytes(cellWidth, cellHeight));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        work = ownWork.data();
    }
    auto* planes = reinterpret_cast<int16_t*>(work);
    // The response starts behind four planes of a full tile; tiles cut at the image's edge pack
    // their planes tighter and still fit.
    auto* response = reinterpret_cast<float*>(work + 8 * tilePixels);

    int32_t kept = 0;
    for (int32_t cy = 0; cy < cellsY; ++cy) {
        for (int32_t cx = 0; cx < cellsX; ++cx) {
            if (cellMask != nullptr && cellMask[cy * cellsX + cx] == 0) continue;
            const int32_t x0 = cx * cellWidth + margin;
            const int32_t y0 = cy * cellHeight + margin;
            // The extra 10 pixels are the kCornerMargin that the suppression leaves out on both
            // sides, so neighbouring tiles test adjoining ranges and no corner is found twice.
            // With margin 0 and cells 20 wide, the first tile tests x from 5 to 24 and the second
            // from 25 to 44.
            const int32_t tileWidth = std::min(cellWidth + 10, width - margin - x0);
            const int32_t tileHeight = std::min(cellHeight + 10, height - margin - y0);
            // Rounded-up cell sizes can leave the last tiles too small for any corner.
            if (tileWidth < kMinTileSide || tileHeight < kMinTileSide) continue;
            CornerPoint* cell = out + kept;
            // The output itself holds the cell's unsorted candidates, so it needs room for
            // maxCount corners, not just for those finally kept.
            int32_t n = detectCornersStaged(pixels + static_cast<size_t>(y0) * width + x0, width,
                                            tileWidth, tileHeight, threshold, cell, maxCount - kept,
                                            planes, response, 0);
            sortCorners(cell, n);
            // The cut comes before the mask test: with perCell 4 and two of those four masked out,
            // the cell yields two and the fifth is not tried.
            n = std::min(n, perCell);
            int32_t packed = 0;
            for (int32_t i = 0; i < n; ++i) {
                CornerPoint corner = cell[i];
                corner.x += static_cast<float>(x0);
                corner.y += static_cast<float>(y0);
                if (mask != nullptr) {
                    const size_t index = (static_cast<size_t>(corner.y) * mask->width() +
                                          static_cast<size_t>(corner.x)) *
                                         mask->channels();
                    if (mask->pixels()[index] != 255) continue;
                }
                cell[packed++] = corner;
            }
            kept += packed;
        }
    }
    return kept;
}

}  // namespace tarvo
