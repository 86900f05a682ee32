/*
 * Turns an image into a set of described corners and pairs two such sets by descriptor distance.
 * Detection runs in stages that feed each other: corners go cell by cell into the scratch of
 * GridFeatureWork, are optionally ordered and cut, and are then described on a blurred copy
 * instead of the input. Matching is an exhaustive search over both sets and needs no scratch.
 * Successive calls may share one scratch object whatever their image sizes, but it holds the data
 * of one call at a time.
 */
#include "tarvo/tracking/detect/grid_features.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

#include "tarvo/base/float_to_int.h"
#include "tarvo/imgproc/matching/vector_distances.h"
#include "tarvo/imgproc/smoothing/blur.h"
#include "tarvo/tracking/detect/corner_detector.h"

namespace tarvo {

namespace {

constexpr float kGridCornerThreshold = 10.0f;
constexpr int32_t kGridMargin = 10;
constexpr float kMatchBound = 0.0064f;
constexpr float kRatioLimit = 0.9f;
constexpr float kNearSecond = 0.003f;

// A block that is too small is replaced, not extended: its old contents are lost and earlier
// pointers into it dangle, so sizes are settled before anything is written.
template <typename T>
void ensure(AllocArray<T>& array, uint64_t count) {
    if (array.size() < count) array = AllocArray<T>(count);
}

// Array::resize empties the array when its block cannot be had.
template <typename T>
void resizeOrThrow(Array<T>& array, uint32_t n) {
    array.resize(n);
    if (array.size() != n) throw std::bad_alloc();
}

}  // namespace

int32_t detectGridFeatures(const uint8_t* pixels, int32_t width, int32_t height, int32_t cellWidth,
                           int32_t cellHeight, int32_t perCell,
                           GradientHistogramDescriptor* descriptor, GridFeatureWork* work,
                           DescriptorSet* out, int32_t maxCount) {
    out->resize(0);
    // The cell count is the inner size over the cell size, rounded to nearest: 640 x 480 with 18 x
    // 18 cells gives 620 / 18 = 34.4, so 34 columns, and 460 / 18 = 25.6, so 26 rows. At 8 per
    // cell the capacity is then 7072.
    const int32_t cellsX = truncToInt(
        static_cast<float>(width - 2 * kGridMargin) / static_cast<float>(cellWidth) + 0.5f);
    const int32_t cellsY = truncToInt(
        static_cast<float>(height - 2 * kGridMargin) / static_cast<float>(cellHeight) + 0.5f);
    if (cellsX < 1 || cellsY < 1 || perCell < 1) return -1;
    const int32_t capacity = cellsX * perCell * cellsY;

    const uint64_t tileBytes =
        std::max<uint64_t>(uint64_t(12 * (width / cellsX) + 120) * uint64_t(height / cellsY + 10),
                           cornerGridWorkBytes(cellWidth, cellHeight));
    ensure(work->tiles, tileBytes);
    ensure(work->corners, static_cast<uint64_t>(capacity));
    const float threshold = kGridCornerThreshold;
    int32_t n = detectCornersAlloc(pixels, width, height, &threshold, cellWidth, cellHeight, cellsX,
                                   cellsY, perCell, work->corners.data(), capacity,
                                   work->tiles.data(), kGridMargin, nullptr, nullptr);
    if (n < kMinGridCorners) return -1;
    CornerPoint* corners = work->corners.data();
    // A negative maxCount keeps the corners in detection order, zero sorts them but cuts none, and
    // a positive value sorts and then cuts.
    if (maxCount >= 0) {
        std::sort(corners, corners + n, [](const CornerPoint& a, const CornerPoint& b) {
            return compareCornerScore(a, b);
        });
        if (maxCount > 0) n = std::min(n, maxCount);
    }

    // The blur leaves a border of two pixels; it holds the input so that every call sees the
    // same bytes there.
    const uint64_t pixelCount = uint64_t(width) * uint64_t(height);
    ensure(work->blurred, pixelCount);
    ensure(work->blurScratch, pixelCount);
    std::memcpy(work->blurred.data(), pixels, pixelCount);
    blurImage5(pixels, work->blurred.data(), work->blurScratch.data(), width, height);
    Image blurred;
    blurred.wrap(work->blurred.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                 1);

    // Features are built in place, so the set first takes its largest possible size and shrinks to
    // the real count afterwards. A corner the descriptor refuses does not advance count, and the
    // next one reuses its slot.
    resizeOrThrow(*out, static_cast<uint32_t>(capacity));
    int32_t count = 0;
    for (int32_t i = 0; i < n && count < capacity; ++i) {
        const int32_t px = truncToInt(corners[i].x + 0.5f);
        const int32_t py = truncToInt(corners[i].y + 0.5f);
        GridFeature& feature = (*out)[static_cast<uint32_t>(count)];
        if (!descriptor->describe(&blurred, px, py, feature.descriptor, false)) continue;
        feature.x = static_cast<float>(px);
        feature.y = static_cast<float>(py);
        ++count;
    }
    out->resize(static_cast<uint32_t>(count));
    return count;
}

int32_t detectFrameFeatures(const uint8_t* pixels, int32_t width, int32_t height,
                            GradientHistogramDescriptor* descriptor, GridFeatureWork* work,
                            DescriptorSet* out) {
    return detectGridFeatures(pixels, width, height, 18, 18, 8, descriptor, work, out, 2048);
}

int32_t matchDescriptorSets(const DescriptorSet* query, const DescriptorSet* model,
                            Array<FeatureMatch>* out, bool rejectNearSecond) {
    resizeOrThrow(*out, query->size());
    uint32_t matches = 0;
    for (uint32_t q = 0; q < query->size(); ++q) {
        const float* a = (*query)[q].descriptor;
        float best = FLT_MAX;
        float second = FLT_MAX;
        int32_t bestIndex = -1;
        for (uint32_t m = 0; m < model->size(); ++m) {
            const float d = meanSquaredDistance32(a, (*model)[m].descriptor);
            if (d < kMatchBound && d < best) {
                best = d;  // a displaced best is not kept as the second
                bestIndex = static_cast<int32_t>(m);
            } else if (best < d && d < second) {
                second = d;
            }
        }
        // Without a runner-up second is still FLT_MAX, the ratio is practically zero and the match
        // passes. Otherwise 0.0040 against 0.0050 gives 0.8 and passes, while 0.0045 against
        // 0.0048 gives 0.94 and is dropped.
        if (bestIndex < 0 || best / second > kRatioLimit) continue;
        // A best of 0.001 with a second of 0.002 passes the ratio test at 0.5 but is dropped here,
        // because the runner-up is itself close.
        if (rejectNearSecond && second < kNearSecond) continue;
        (*out)[matches++] = {static_cast<int32_t>(q), bestIndex, -best};
    }
    out->resize(matches);
    return static_cast<int32_t>(matches);
}

}  // namespace tarvo
