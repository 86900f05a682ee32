/*
 * Searches for keypoints that survive changes of viewpoint by counting votes. Each attempt detects
 * on the plain image and then on random views, maps the hits back through the generator's current
 * inverse homography, and folds them into clusters in coordinates of their own level. The sorted
 * clusters go through a per-level quota into a selection, which the next attempt replaces rather
 * than extends. Attempts differ in the detector's top threshold, and the last one supplies the
 * result. Mapping back has to happen before the next view is generated, because the generator
 * holds one homography at a time.
 */
#include "tarvo/tracking/training/stable_keypoints.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tarvo/base/float_to_int.h"
#include "tarvo/imgproc/pyramid/image_pyramid.h"
#include "tarvo/tracking/detect/keypoint_detector.h"
#include "tarvo/tracking/training/random_view_generator.h"

namespace tarvo {

namespace {

// In level-0 pixels: with a width of 640, x is accepted from 10 up to but not including 630.
constexpr int32_t kBorder = 10;
// Squared distance in pixels of the cluster's own level, so hits less than 2 apart merge; at level
// 2 that is less than 8 level-0 pixels.
constexpr float kMergeDistanceSq = 4.0f;
constexpr int32_t kMaxAttempts = 5;

// Takes level-0 coordinates that must lie inside the mask, since there is no bounds check here;
// the first channel of the pixel decides.
bool allowed(const Image* mask, float x, float y) {
    if (mask == nullptr) return true;
    const size_t index =
        (static_cast<size_t>(truncToInt(y)) * mask->width() + static_cast<size_t>(truncToInt(x))) *
        mask->channels();
    return mask->pixels()[index] == 255;
}

}  // namespace

// Relies on the clusters being sorted by falling count: both passes stop at the first one below
// minCount. `out` needs room for `count` entries. The second pass appends what the quota held
// back, so the output as a whole need not be in order of count.
int32_t selectKeypointsPerLevel(ModelKeypoint* out, const KeypointCluster* clusters,
                                int32_t clusterCount, int32_t count, int32_t levels,
                                int32_t minCount) {
    const int32_t quota = levels > 0 ? count / levels : count;
    std::vector<int32_t> perLevel(static_cast<size_t>(std::max(levels, 1)) + 1, 0);
    std::vector<uint8_t> used(static_cast<size_t>(clusterCount), 0);
    int32_t selected = 0;
    const auto take = [&](int32_t i) {
        const KeypointCluster& c = clusters[i];
        out[selected] = {c.x, c.y, static_cast<float>(c.count), c.level, selected};
        used[static_cast<size_t>(i)] = 1;
        ++selected;
    };
    for (int32_t i = 0; i < clusterCount && selected < count; ++i) {
        if (clusters[i].count < minCount) break;
        // A level outside the table shares its first or last entry instead of indexing past it.
        const size_t level = static_cast<size_t>(std::clamp(
            truncToInt(clusters[i].level), 0, static_cast<int32_t>(perLevel.size()) - 1));
        // The test precedes the increment, hence the extra one: 100 keypoints over 4 levels give a
        // quota of 25 and up to 26 per level, with the loop condition still stopping at 100 in
        // total.
        if (perLevel[level] <= quota) {
            take(i);
            ++perLevel[level];
        }
    }
    for (int32_t i = 0; i < clusterCount && selected < count; ++i) {
        if (clusters[i].count < minCount) break;
        if (!used[static_cast<size_t>(i)]) take(i);
    }
    return selected;
}

int32_t selectStableKeypoints(const uint8_t* image, int32_t width, int32_t height, int32_t count,
                              int32_t views, int32_t levels, ModelKeypoint* out,
                              int32_t* outThreshold, const Image* mask) {
    KeypointDetector detector;
    KeypointDetector::init(&detector);
    // Releases the detector on every way out, including a std::bad_alloc from the vectors below.
    struct Release {
        KeypointDetector& d;
        ~Release() { d.release(); }
    } release{detector};
    int32_t maxThreshold, minThreshold, steps;
    detector.getThresholds(&maxThreshold, &minThreshold, &steps);
    // A tenth of the views, rounded down: 100 views ask for 10 hits, fewer than 10 views ask for
    // none.
    const int32_t minCount = truncToInt(static_cast<float>(views) * 0.1f);
    const int32_t enough = truncToInt(static_cast<double>(count) * 0.8);
    int32_t top = maxThreshold;
    std::vector<ModelKeypoint> selection(static_cast<size_t>(count));
    int32_t selected = 0;

    for (int32_t attempt = 1;; ++attempt) {
        detector.setThresholds(top, minThreshold, steps);
        RandomViewGenerator generator;
        generator.setSource(image, width, height);
        std::vector<KeypointCluster> clusters;
        std::vector<ModelKeypoint> found(2 * static_cast<size_t>(count));
        ImagePyramid pyramid;
        for (int32_t v = 0; v < views; ++v) {
            // The first view is the unwarped source with identity homographies, so hits in the
            // model image itself vote too.
            if (v == 0) {
                generator.reset();
            } else {
                generator.generate(0);
            }
            const Image& view = *generator.view;
            if (!pyramid.build(view.pixels(), static_cast<int32_t>(view.width()),
                               static_cast<int32_t>(view.height()), levels, 7)) {
                // A view whose pyramid fails adds no votes but still counts in the divisor of the
                // score.
                continue;
            }
            detector.setThresholds(top, minThreshold, steps);  // back to the top rung
            const int32_t n = detector.detect(&pyramid, found.data(), 2 * count);
            for (int32_t i = 0; i < n; ++i) {
                const ModelKeypoint& kp = found[static_cast<size_t>(i)];
                const int32_t l = truncToInt(kp.level);
                // Detections are in pixels of their level; the homography works on level-0 pixels,
                // so they are scaled up by 2^l, mapped, and brought back to level l.
                const float scale = std::ldexp(1.0f, l);
                const Point2 back = generator.mapFromView(kp.u * scale, kp.v * scale, nullptr);
                const float x = scaleBetweenLevels(0, l, back.x);
                const float y = scaleBetweenLevels(0, l, back.y);
                const float x0 = x * scale, y0 = y * scale;
                // Written as a negated range so that a NaN coordinate is rejected as well. The
                // border test comes first and keeps the mask lookup inside the image.
                if (!(x0 >= kBorder && x0 < width - kBorder && y0 >= kBorder &&
                      y0 < height - kBorder) ||
                    !allowed(mask, x0, y0)) {
                    continue;
                }
                // Takes the first cluster in range, not the nearest, so the result depends on the
                // order of detections.
                auto near = std::find_if(clusters.begin(), clusters.end(), [&](const auto& c) {
                    const float dx = c.x - x, dy = c.y - y;
                    return truncToInt(c.level) == l && dx * dx + dy * dy < kMergeDistanceSq;
                });
                if (near != clusters.end()) {
                    // The count is raised first, so count - 1 weighs the old mean: a third hit at
                    // 13 on a mean of 10 gives (10 * 2 + 13) / 3 = 11.
                    near->count += 1;
                    near->x = (near->x * static_cast<float>(near->count - 1) + x) /
                              static_cast<float>(near->count);
                    near->y = (near->y * static_cast<float>(near->count - 1) + y) /
                              static_cast<float>(near->count);
                } else {
                    clusters.push_back({x, y, 0.0f, static_cast<float>(l), -1, 1});
                }
            }
        }
        std::sort(clusters.begin(), clusters.end(),
                  [](const KeypointCluster& a, const KeypointCluster& b) {
                      return compareClusterCount(a, b);
                  });
        selected =
            selectKeypointsPerLevel(selection.data(), clusters.data(),
                                    static_cast<int32_t>(clusters.size()), count, levels, minCount);
        for (int32_t i = 0; i < selected; ++i) {
            selection[static_cast<size_t>(i)].score /= static_cast<float>(views);
        }
        *outThreshold = top;
        // A top of 60 goes to 48, then 38. The search ends with more than 80% of `count` selected,
        // after kMaxAttempts, or when the next top would fall below the detector's minimum.
        const int32_t next = truncToInt(static_cast<float>(top) * 0.8f);
        if (selected > enough || attempt >= kMaxAttempts || next < minThreshold) break;
        top = next;
    }

    int32_t written = 0;
    for (int32_t i = 0; i < selected; ++i) {
        const ModelKeypoint& kp = selection[static_cast<size_t>(i)];
        const float scale = std::ldexp(1.0f, truncToInt(kp.level));
        const float x = kp.u * scale, y = kp.v * scale;
        // Checks the level-0 position again; idx is renumbered afterwards so that dropped entries
        // leave no gaps.
        if (!(x > 0 && x < width && y > 0 && y < height)) continue;
        out[written] = kp;
        out[written].idx = written;
        ++written;
    }
    return written;
}

}  // namespace tarvo
