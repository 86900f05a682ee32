/*
 * Follows one target from the previous frame to the next. trackTargetStep checks its input and
 * calls trackPoints, which projects the points with the last homography, samples some of them,
 * warps a template for each from the model image and searches for it coarse to fine in the new
 * frame. The matches that pass go to the pose update; too few of them end in the failed-frame
 * path. The previous record is only read, the current one also carries the motion history, and
 * TrackingWork holds the buffers through which the stages hand over their results, so the stages
 * must run in this order.
 */
#include "tarvo/tracking/follow/tracking_step.h"

#include <cmath>
#include <cstring>
#include <span>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/random_shuffle.h"
#include "tarvo/core/linalg.h"
#include "tarvo/geometry/homography/homography_basics.h"
#include "tarvo/geometry/pose/camera_pose.h"
#include "tarvo/geometry/rotation/quaternion_conversion.h"
#include "tarvo/imgproc/warp/warp.h"
#include "tarvo/tracking/follow/pose_update.h"
#include "tarvo/tracking/follow/target_outline.h"
#include "tarvo/tracking/follow/template_search.h"

namespace tarvo {

namespace {

// Below the start level the position is already known from the level above, so a small window is
// enough there.
constexpr int32_t kFineWindow = 5;
// Four point pairs are the least that determine a homography.
constexpr int32_t kMinPassedMatches = 4;

// The share of the model image's pixel count that its outline covers in the frame.
float projectedAreaRatio(const float H[9], uint32_t w, uint32_t h) {
    // A target seen at half the model image's side length gives 0.25, and one seen at full size
    // gives 1.
    return projectedQuadArea(w, h, H) / (static_cast<float>(w) * static_cast<float>(h));
}

// The coarsest model level whose resolution is not below that of the target at each frame
// level; never beyond the levels the point set has.
void mapFrameLevelsToModel(const TrackingPointSet& points, float areaRatio, TrackingWork& work) {
    for (int32_t k = 0; k < 4; ++k) {
        // A frame level k has a quarter of the pixels of the one before it, so the target's area
        // shrinks by 4^k.
        const float ratio = areaRatio / static_cast<float>(1u << (2 * k));
        work.levelAreaRatio[k] = ratio;
        int32_t level = 0;
        for (int32_t j = 0; j < 4; ++j) {
            // With an area ratio of 0.1, frame level 0 passes model scales 1 and 0.25 and stops at
            // 0.0625, so it uses model level 1. A ratio above 1 stops at once and leaves level 0.
            if (points.levelAreaScale[j] < ratio) break;
            level = j;
        }
        // Needed for a ratio of 0, which no entry is below, so that the scan runs through to level
        // 3 even when the set has fewer levels.
        level = std::min(level, points.levelCount - 1);
        work.levelModelLevel[k] = level;
        // The homography of frame level k is made for model level k, and this factor moves its
        // output to the level actually used. Frame level 2 with model level 1 gives 2; frame level
        // 0 with model level 1 gives 0.5.
        const int32_t exponent = k - level;
        work.levelScale[k] = exponent >= 0 ? static_cast<float>(1u << exponent)
                                           : 1.0f / static_cast<float>(1u << -exponent);
    }
}

// Uses one grid level only: the first with maxPoints points in view, or else the last. Inliers of
// the previous frame are taken first, and the remaining places are drawn at random from the other
// visible points. projectedPoints must already be filled from the previous homography.
bool sampleTrackingPoints(int32_t frameWidth, int32_t frameHeight, const TrackingPointSet& points,
                          const Matrix<float>& projected, const Array<uint8_t>& previousStatus,
                          int32_t maxPoints, TrackingWork& work) {
    if (points.gridLevelCount > kMaxGridLevels) return false;
    const uint32_t t = points.pointCount();
    uint8_t* selected = work.selectedFlags.data();
    uint8_t* visible = work.visibleFlags.data();
    if (t > 0) {
        std::memset(selected, 0, t);
        std::memset(visible, 0, t);
    }
    work.sampleCount = 0;
    if (points.gridLevelCount == 0) return true;

    const float fw = static_cast<float>(frameWidth), fh = static_cast<float>(frameHeight);
    int32_t g = 0;
    int32_t visibleCount = 0;
    // With maxPoints 25, a first level showing 18 points is passed over for a second one showing
    // 30. The visible flags of the skipped level stay set, but only the chosen index range is read
    // afterwards.
    for (g = 0; g < points.gridLevelCount; ++g) {
        visibleCount = 0;
        for (int32_t i = points.gridStart[g]; i < points.gridStart[g] + points.gridCount[g]; ++i) {
            const float x = projected[static_cast<uint32_t>(i)][0];
            const float y = projected[static_cast<uint32_t>(i)][1];
            if (x > 0.0f && x < fw && y > 0.0f && y < fh) {
                visible[i] = 1;
                ++visibleCount;
            }
        }
        if (visibleCount >= maxPoints || g == points.gridLevelCount - 1) break;
    }

    const int32_t begin = points.gridStart[g];
    const int32_t end = begin + points.gridCount[g];
    int32_t chosen = 0;
    for (int32_t i = begin; i < end && chosen < maxPoints; ++i) {
        // The status array may be shorter than the point list; points beyond its end count as not
        // having been inliers.
        const bool wasInlier =
            static_cast<uint32_t>(i) < previousStatus.size() && previousStatus[uint32_t(i)] != 0;
        if (visible[i] && wasInlier) {
            selected[i] = 1;
            ++chosen;
        }
    }
    if (chosen < visibleCount) {
        AllocArray<int32_t> rest(static_cast<uint64_t>(end - begin));
        size_t restCount = 0;
        for (int32_t i = begin; i < end; ++i) {
            if (visible[i] && !selected[i]) rest[restCount++] = i;
        }
        randomShuffle(rest.span().first(restCount));
        // With 40 points visible, 18 of them earlier inliers, and maxPoints 25, seven are drawn.
        // The result is 0 when the inliers already fill the quota, though the shuffle above has
        // then still run.
        const int32_t more = std::min(visibleCount, maxPoints) - chosen;
        for (int32_t j = 0; j < more && static_cast<size_t>(j) < restCount; ++j) {
            selected[rest[static_cast<size_t>(j)]] = 1;
        }
    }
    int32_t count = 0;
    // Samples come out in ascending point index, not in the order they were chosen. The cap
    // protects the sample buffers when maxPoints is larger than kMaxSamples.
    for (uint32_t i = 0; i < t && count < kMaxSamples; ++i) {
        if (!selected[i]) continue;
        work.sampleIndices[count] = static_cast<int32_t>(i);
        work.sampleModelPoints[static_cast<uint32_t>(count)][0] = points.positions[i][0];
        work.sampleModelPoints[static_cast<uint32_t>(count)][1] = points.positions[i][1];
        ++count;
    }
    work.sampleCount = count;
    return true;
}

// Constant-velocity prediction; the state lives in `current`.
void predictPose(const Mat3& K, const TrackRecord& previous, const TrackingPointSet& points,
                 TrackingWork& work, TrackRecord& current, float t) {
    const uint32_t n = points.pointCount();
    // With no older pose there is no velocity yet, so the previous pose itself is the prediction.
    if (current.historyCount == 0) {
        std::memcpy(current.predictedTranslation, previous.translation, 3 * sizeof(float));
        current.predictedRotation = previous.rotation;
    } else {
        for (int a = 0; a < 3; ++a) {
            // `last` is the pose stored by the preceding call, one step older than `previous`.
            // With t = 1, last = 1.0 and previous = 1.2 give a prediction of 1.2, which is the
            // previous pose, and an extrapolation of 1.4, which is one step further.
            const float last = current.lastTranslation[a];
            const float step = previous.translation[a] - last;
            current.predictedTranslation[a] = last + step * t;
            current.extrapolatedTranslation[a] = last + 2.0f * step * t;
        }
        current.predictedRotation =
            interpolateQuaternion(current.lastRotation, previous.rotation, t);
        current.extrapolatedRotation =
            interpolateQuaternion(current.lastRotation, previous.rotation, 2.0f * t);
    }
    // Must follow the extrapolation above, which still needs the older pose that is overwritten
    // here.
    std::memcpy(current.lastTranslation, previous.translation, 3 * sizeof(float));
    current.lastRotation = previous.rotation;
    current.historyCount += 1;

    // Cleared before the early return, so that a first frame searches at the plain projections and
    // not with offsets left over in the buffer.
    if (n > 0) std::memset(work.predictionOffsets.data(), 0, size_t{n} * 2 * sizeof(float));
    if (current.historyCount < 2) return;
    Matrix<float> projection;
    projection.resize(n, 2);
    zeroMatrix(projection);
    AllocArray<uint8_t> inFront(n);
    Mat3 R;
    quatToMat3Transposed(R, current.extrapolatedRotation);
    // The offset of a point is the distance between its projection under the extrapolated pose and
    // its projection under the previous homography. trackPoints adds it to the start of the
    // search.
    projectPointsMasked(K, R, current.extrapolatedTranslation, static_cast<int32_t>(n),
                        points.planePoints.data(), projection.data(), inFront.data());
    for (uint32_t i = 0; i < n; ++i) {
        // A point behind the extrapolated camera has no prediction.
        if (!inFront[i]) continue;
        work.predictionOffsets[i][0] = projection[i][0] - work.projectedPoints[i][0];
        work.predictionOffsets[i][1] = projection[i][1] - work.projectedPoints[i][1];
    }
}

// Fills row s of the template grid for sample s, one column per frame level. The level map, the
// level homographies, the samples and the projected points must all have been computed for this
// frame. The checks come first, so a false return leaves the templates untouched.
bool buildPointTemplates(const TrackingPointSet& points, int32_t frameLevels, TrackingWork& work) {
    const PatchGrid& grid = *work.templates;
    if (grid.rows < work.sampleCount || grid.cols < frameLevels || work.sampleCount > kMaxSamples ||
        frameLevels > 4) {
        return false;
    }
    for (int32_t k = 0; k < frameLevels; ++k) {
        if (work.levelModelLevel[k] >= points.levelCount) return false;
    }
    for (int32_t s = 0; s < work.sampleCount; ++s) {
        const uint32_t i = static_cast<uint32_t>(work.sampleIndices[s]);
        for (int32_t k = 0; k < frameLevels; ++k) {
            Image& templ = grid.cell(s, k);
            // Sets a neutral mid-grey first, so that pixels the warp does not write cannot keep
            // content from an earlier use of the template.
            std::memset(templ.pixels(), 128, templ.byteCount());
            const Image& model = *points.levelImages[static_cast<size_t>(work.levelModelLevel[k])];
            const float scale = static_cast<float>(1u << k);
            // The patch is centred on the plain projection, without the prediction offset. The
            // homography belongs to the previous pose, so a shifted centre would cut out a
            // different piece of the model.
            warpPatch(model.pixels(), static_cast<int>(model.width()),
                      static_cast<int>(model.height()), work.levelHomographies[uint32_t(k)],
                      templ.pixels(), static_cast<int>(kTemplateSize),
                      static_cast<int>(kTemplateSize), 0, 0, work.projectedPoints[i][0] / scale,
                      work.projectedPoints[i][1] / scale);
        }
    }
    return true;
}

}  // namespace

// The limits are 1/64, 1/16 and 1/4, a factor of 4 in area for each level, so a small target
// starts at a finer level where it still has enough pixels. A ratio of 0.1 gives level 2, lowered
// to 1 when only two levels exist.
int32_t chooseSearchLevel(float areaRatio, int32_t levels) {
    int32_t level = 3;
    if (areaRatio < 0.015625f) {
        level = 0;
    } else if (areaRatio < 0.0625f) {
        level = 1;
    } else if (areaRatio < 0.25f) {
        level = 2;
    }
    return std::min(level, levels - 1);
}

// The half width grows by one half after a lost frame: 9 has 4 px on either side, which become 6,
// hence 13. The lost count itself does not matter beyond being nonzero.
int32_t searchWindowSize(int32_t lostCount, int32_t window) {
    if (lostCount == 0) return window;
    return static_cast<int32_t>(((window - 1) * 0.5 * 1.5) * 2 + 1);
}

// `H` maps level-0 frame pixels to the model, and `out` must hold 9 * n floats. More than four
// levels are refused before anything is written.
bool buildLevelHomographies(const float H[9], int32_t n, const float* scales, float* out, float s) {
    if (n > 4) return false;
    for (int32_t k = 0; k < n; ++k) {
        if (k == 0) {
            std::memcpy(out, H, 9 * sizeof(float));
        } else {
            rescaleHomography(out + 9 * (k - 1), s, out + 9 * k);
        }
    }
    // Done in a second loop because each matrix above is derived from the one before it; scaling
    // earlier would carry one level's factor into the next. Multiplying only the first two rows
    // scales the resulting x and y and leaves the divisor alone.
    for (int32_t k = 0; k < n; ++k) {
        for (int32_t e = 0; e < 6; ++e) out[9 * k + e] *= scales[k];
    }
    return true;
}

// Factors of 1 pair frame level k with model level k, which is the pairing that
// warpPatchesPerLevel expects.
bool levelHomographiesFixedScale(const float H[9], int32_t n, float* out, float s) {
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    return buildLevelHomographies(H, n, ones, out, s);
}

// (x, y) is a level-0 position and is divided by 2^k for patch k. The level map is checked as the
// loop goes, so a false return may leave the earlier patches already rewritten.
bool warpPatchesWithLevelMap(const TrackingPointSet& points, int32_t n,
                             const float* levelHomographies, const int32_t* levelMap,
                             Image* const* patches, float x, float y) {
    if (n > 4) return false;
    for (int32_t k = 0; k < n; ++k) {
        if (levelMap[k] >= points.levelCount) return false;
        const Image& model = *points.levelImages[static_cast<size_t>(levelMap[k])];
        Image& patch = *patches[k];
        std::memset(patch.pixels(), 128, patch.byteCount());
        const float scale = static_cast<float>(1u << k);
        warpPatch(model.pixels(), static_cast<int>(model.width()), static_cast<int>(model.height()),
                  levelHomographies + 9 * k, patch.pixels(), static_cast<int>(patch.width()),
                  static_cast<int>(patch.height()), 0, 0, x / scale, y / scale);
    }
    return true;
}

bool warpPatchesPerLevel(const TrackingPointSet& points, int32_t n, const float* levelHomographies,
                         Image* const* patches, float x, float y) {
    const int32_t identity[4] = {0, 1, 2, 3};
    return warpPatchesWithLevelMap(points, n, levelHomographies, identity, patches, x, y);
}

// Positions are given and returned in level-0 pixels, while the search works in the pixels of the
// level at hand. `thresholds` and `levelTemplates` need entries up to startLevel.
bool searchTemplatesInWindow(int32_t startLevel, const FramePyramid& pyramid,
                             Image* const* levelTemplates, int32_t size, int32_t window,
                             const float* thresholds, float outPosition[2], float* outScore,
                             int32_t* outLevel, float x, float y) {
    // Level 7 is the last one that fits the eight match slots below.
    if (startLevel > 7 || startLevel < 0 || static_cast<uint64_t>(startLevel) >= pyramid.size()) {
        return false;
    }
    const float startScale = static_cast<float>(1u << startLevel);
    float centre[2] = {x / startScale, y / startScale};
    float best = 0.0f;
    int32_t level = startLevel;
    float matches[8][2];
    for (int32_t k = startLevel; k >= 0; --k) {
        float score = -1.0f;
        searchTemplateNcc(*pyramid[static_cast<size_t>(k)], *levelTemplates[k], centre, size,
                          k == startLevel ? window : kFineWindow, matches[k], &score, nullptr);
        // A passing match becomes the start for the next finer level, where coordinates double; a
        // failed one is ignored and the old centre is carried down. Starting at level 2 from (100,
        // 60), the centre is (25, 15). A match at (26, 15) gives (52, 30) on level 1, and if that
        // level fails, level 0 starts at (104, 60).
        if (score > thresholds[k]) {
            best = score;
            level = k;
            centre[0] = 2.0f * matches[k][0];
            centre[1] = 2.0f * matches[k][1];
        } else {
            centre[0] *= 2.0f;
            centre[1] *= 2.0f;
        }
    }
    // The result comes from the finest level that passed, so a match at 52.5 on level 1 is
    // returned as 105. If no level passed, the score stays 0 and the level is the start level,
    // which callers must check before using the position.
    const float scale = static_cast<float>(1u << level);
    outPosition[0] = scale * matches[level][0];
    outPosition[1] = scale * matches[level][1];
    *outScore = best;
    *outLevel = level;
    return true;
}

int32_t trackPoints(const FramePyramid& pyramid, int32_t levels, const Mat3& K,
                    const TrackingParams& params, const TrackingPointSet& points,
                    const TrackRecord& previous, TrackRecord& current, TrackingWork& work) {
    const Image& model = *points.levelImages[0];
    const float* Hprev = previous.homography.data();
    matrix3Inverse(work.inverseHomography, previous.homography);

    const float areaRatio = projectedAreaRatio(Hprev, model.width(), model.height());
    const int32_t searchLevel = chooseSearchLevel(areaRatio, levels);
    mapFrameLevelsToModel(points, areaRatio, work);
    // Builds four homographies whatever `levels` is, matching the four entries that the level map
    // fills.
    buildLevelHomographies(work.inverseHomography.data(), 4, work.levelScale,
                           work.levelHomographies.data(), 0.5f);

    const uint32_t t = points.pointCount();
    applyHomography(points.positions.data(), static_cast<int32_t>(t), Hprev,
                    work.projectedPoints.data());
    const Image& frame = *pyramid[0];
    // Needs the projections from the step above, and picks the samples that the template and
    // search loops below run over.
    sampleTrackingPoints(static_cast<int32_t>(frame.width()), static_cast<int32_t>(frame.height()),
                         points, work.projectedPoints, previous.pointStatus, params.maxPoints,
                         work);
    // A record without a pose (seeded from a homography alone) gives the predictor nothing.
    if (previous.hasPose) {
        predictPose(K, previous, points, work, current, 1.0f);
    } else if (t > 0) {
        std::memset(work.predictionOffsets.data(), 0, size_t{t} * 2 * sizeof(float));
    }
    const int32_t window = searchWindowSize(previous.lostCount, params.searchWindow);
    buildPointTemplates(points, levels, work);

    // A search that returns early writes nothing, so the scores are cleared first; a score of 0
    // then fails the threshold test instead of repeating the last frame's match.
    for (int32_t s = 0; s < work.sampleCount; ++s) {
        work.matchScores[static_cast<uint32_t>(s)] = 0.0f;
        work.matchLevels[static_cast<uint32_t>(s)] = 0;
    }
    Image* templates[4] = {};
    for (int32_t s = 0; s < work.sampleCount; ++s) {
        const uint32_t i = static_cast<uint32_t>(work.sampleIndices[s]);
        float px = work.projectedPoints[i][0];
        float py = work.projectedPoints[i][1];
        // After a lost frame the stored motion is out of date, so the search starts at the plain
        // projection and relies on the wider window.
        if (previous.lostCount == 0) {
            px += work.predictionOffsets[i][0];
            py += work.predictionOffsets[i][1];
        }
        for (int32_t k = 0; k < levels; ++k) templates[k] = &work.templates->cell(s, k);
        searchTemplatesInWindow(
            searchLevel, pyramid, templates, static_cast<int32_t>(kTemplateSize), window,
            params.levelScoreThreshold, work.matchPositions[static_cast<uint32_t>(s)],
            &work.matchScores[static_cast<uint32_t>(s)],
            &work.matchLevels[static_cast<uint32_t>(s)], px, py);
    }

    uint32_t passed = 0;
    for (int32_t s = 0; s < work.sampleCount; ++s) {
        const uint32_t us = static_cast<uint32_t>(s);
        // The score is held against the threshold of the level it was found on. Survivors are
        // packed to the front, so entry p of the tracked arrays is in general not sample p.
        if (!(work.matchScores[us] > params.levelScoreThreshold[work.matchLevels[us]])) continue;
        std::memcpy(work.trackedModelPoints[passed], work.sampleModelPoints[us], 2 * sizeof(float));
        std::memcpy(work.trackedImagePoints[passed], work.matchPositions[us], 2 * sizeof(float));
        work.trackedScores[passed] = work.matchScores[us];
        ++passed;
    }
    return static_cast<int32_t>(passed);
}

// Leads to one of three ends: no usable previous pose, a failed frame, or the pose update, whose
// result is passed on unchanged.
int32_t trackTargetStep(const FramePyramid& pyramid, int32_t levels, const Mat3& K,
                        const TrackingParams& params, const TrackingPointSet& points,
                        const TrackRecord& previous, TrackRecord& current, TrackingWork& work) {
    // Returns before anything is written, so `current` and its motion history stay as they were.
    if (previous.valid != 1) return kTrackNoPreviousPose;
    if (levels < 1 || levels > 4 || static_cast<uint64_t>(levels) > pyramid.size()) {
        return failedTrackingFrame(params, previous, current);
    }
    // When the previous record has a pose, this also advances the motion history in `current`,
    // even if the frame is then given up for having too few matches.
    const int32_t n = trackPoints(pyramid, levels, K, params, points, previous, current, work);
    if (n < kMinPassedMatches) return failedTrackingFrame(params, previous, current);
    return updatePoseFromPoints(n, K, params, points, previous, current, work);
}

}  // namespace tarvo
