/*
 * Locates a known flat target in a frame by going from descriptor matches to a pose and then
 * confirming that pose with one tracking step. The steps pass their data through members: matching
 * fills matches_, prepareCorrespondences() turns it into parallel point arrays, and estimatePose()
 * reads those, so the three must run in that order. Each scale that is tried overwrites them,
 * hence one instance can serve only one call at a time. The homography variant shares the first
 * two steps but ends with an inlier count instead of a pose.
 */
#include "tarvo/tracking/detect/image_target_detector.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "tarvo/base/float_to_int.h"
#include "tarvo/geometry/homography/homography_basics.h"
#include "tarvo/geometry/homography/robust_homography.h"
#include "tarvo/geometry/pose/camera_pose.h"
#include "tarvo/geometry/pose/three_point_pose.h"

namespace tarvo {

namespace {

constexpr int32_t kMinMatches = 13;
// The two paths read this limit differently: the pose path accepts exactly 12 inliers, the
// homography path needs at least 13.
constexpr int32_t kMinInliers = 12;
constexpr float kPoseThreshold = 9.0f;
constexpr int32_t kPoseLevels = 3;
constexpr float kPoseMinDistance = 50.0f;
constexpr int32_t kFramePyramidLevels = 4;
constexpr int32_t kDetectionSamples = 25;
constexpr float kHomographyThreshold = 25.0f;  // squared pixels

template <typename T>
void resizeOrThrow(Array<T>& array, uint32_t n) {
    array.resize(n);
    if (array.size() != n) throw std::bad_alloc();
}

float distance(const float* a, const float* b) {
    return std::hypot(a[0] - b[0], a[1] - b[1]);
}

// Triangle area from its three sides: 3, 4, 5 gives s = 6 and sqrt(6 * 3 * 2 * 1) = 6. For a
// nearly flat triangle rounding can make the product negative and the result NaN, which the
// caller's area test refuses.
float heron(float a, float b, float c) {
    const float s = 0.5f * (a + b + c);
    return std::sqrt(s * (s - a) * (s - b) * (s - c));
}

// The outline p0..p3 covers a tenth to ten times the region's pixels and its side ratios stay
// within a factor of three of the region's aspect. Corners that are not finite fail.
bool outlinePlausible(const float* p, float w, float h) {
    for (int i = 0; i < 8; ++i) {
        if (!std::isfinite(p[i])) return false;
    }
    // The diagonal from corner 0 to corner 2 splits the outline into two triangles, whose areas
    // are added.
    const float d01 = distance(p + 0, p + 2), d12 = distance(p + 2, p + 4);
    const float d23 = distance(p + 4, p + 6), d30 = distance(p + 6, p + 0);
    const float d02 = distance(p + 0, p + 4);
    const float area = heron(d01, d12, d02) + heron(d23, d30, d02);
    // The condition is negated as a whole so that a NaN area fails too. For a 400 x 300 region the
    // area must lie between 12000 and 1200000 square pixels.
    if (!(area >= 0.1f * w * h && area <= 10.0f * w * h)) return false;
    // Each ratio sets a left or right side against a top or bottom one, in all four pairings, so a
    // single collapsed side is noticed. A 400 x 300 region has aspect 0.75 and allows 0.2475 to
    // 2.25; a divisor of zero gives infinity or NaN and fails.
    const float ratios[4] = {d12 / d01, d30 / d23, d12 / d23, d30 / d01};
    const float aspect = h / w;
    for (float r : ratios) {
        if (!(r >= 0.33f * aspect && r <= 3.0f * aspect)) return false;
    }
    return true;
}

// Level 0 of the detector's pyramid views the caller's frame only during a call.
struct FrameViewGuard {
    FramePyramid& table;
    ~FrameViewGuard() {
        if (table.size() > 0 && table[0]) table[0]->init();
    }
};

}  // namespace

ImageTargetDetector::ImageTargetDetector()
    : params_(makeOwned<TrackingParams>()),
      pointSet_(makeOwned<TrackingPointSet>()),
      work_(makeOwned<TrackingWork>()),
      currentRecord_(makeOwned<TrackRecord>()),
      previousRecord_(makeOwned<TrackRecord>()) {}

ImageTargetDetector::~ImageTargetDetector() {
    releaseFramePyramid(frameLevels_);
}

// The arguments must be the query and model sets of the matching call that filled matches_, since
// the stored indices refer to them. Afterwards entry i of the three arrays belongs to the same
// match.
void ImageTargetDetector::prepareCorrespondences(const DescriptorSet& targetSet,
                                                 const DescriptorSet& frameFeatures) {
    FeatureMatch* first = matches_.data();
    const uint32_t n = matches_.size();
    // Sorting precedes the copy so that the arrays run from the best match to the worst, the order
    // in which a progressive RANSAC draws its samples.
    std::sort(first, first + n,
              [](const FeatureMatch& a, const FeatureMatch& b) { return compareMatchScore(a, b); });
    resizeOrThrow(targetPoints_, 2 * n);
    resizeOrThrow(matchScores_, n);
    framePoints_.resize(n, 2);
    for (uint32_t i = 0; i < n; ++i) {
        const GridFeature& t = targetSet[static_cast<uint32_t>(matches_[i].queryIndex)];
        const GridFeature& f = frameFeatures[static_cast<uint32_t>(matches_[i].modelIndex)];
        targetPoints_[2 * i] = t.x;
        targetPoints_[2 * i + 1] = t.y;
        framePoints_[i][0] = f.x;
        framePoints_[i][1] = f.y;
        matchScores_[i] = matches_[i].score;
    }
}

// The output parameters are written only after the last test, so a failed attempt leaves them
// untouched and detect() can go on to the next scale.
bool ImageTargetDetector::estimatePose(const ImageTargetEntry& entry, const uint8_t* pixels,
                                       int32_t width, int32_t height, Mat3* homography,
                                       float translation[3], Quaternion* rotation, const Mat3& K) {
    const ImageTarget& target = *entry.target;
    const float w = static_cast<float>(target.regionWidth);
    const float h = static_cast<float>(target.regionHeight);
    const uint32_t n = matches_.size();

    Matrix<float> object;
    object.resize(n, 3);
    for (uint32_t i = 0; i < n; ++i) {
        // Region pixels become object coordinates with the origin at the region's centre, y
        // pointing up and the region's width as the unit. In a 400 x 300 region the top right
        // corner (400, 0) becomes (0.5, 0.375).
        object[i][0] = (targetPoints_[2 * i] - 0.5f * w) / w;
        object[i][1] = -(targetPoints_[2 * i + 1] - 0.5f * h) / w;
        object[i][2] = 0.0f;
    }
    float C[3];
    Mat3 R;
    int32_t inliers = 0;
    if (!ransacPose(object, framePoints_, K, static_cast<int32_t>(n), kPoseThreshold, kPoseLevels,
                    kPoseMinDistance, C, R, inliers, nullptr, true, true,
                    static_cast<int32_t>(n)) ||
        inliers < kMinInliers) {
        return false;
    }
    const float halfAspect = 0.5f * h / w;
    // The region's corners in the same object coordinates, clockwise from the top left.
    // modelCorners below must keep this order, because the two lists are paired by index.
    const float outline[12] = {-0.5f, halfAspect,  0, 0.5f,  halfAspect,  0,
                               0.5f,  -halfAspect, 0, -0.5f, -halfAspect, 0};
    float corners[8];
    uint8_t inFront[4] = {};
    projectPointsMasked(K, R, C, 4, outline, corners, inFront);
    // A corner behind the camera is not written by the projection: no outline.
    for (uint8_t front : inFront) {
        if (!front) return false;
    }
    if (!outlinePlausible(corners, w, h)) return false;

    // The guard exists before the pyramid is built, so every return below, and an exception as
    // well, resets level 0. Without it the member would go on referring to pixels the caller may
    // have freed.
    FrameViewGuard guard{frameLevels_};
    buildFramePyramid(frameLevels_, const_cast<uint8_t*>(pixels), width, height,
                      kFramePyramidLevels);
    const ScaledImagePyramid& trackingPyramid = *target.trackingPyramid;
    // Both records are reset here, before the starting homography is stored in one of them further
    // down.
    if (!TrackingPointSet::build(trackingPyramid, target.trackingPositions.data(),
                                 target.trackingPointCount, kMaxGridLevels,
                                 target.gridLevelCounts.data(), pointSet_.get(), false) ||
        !TrackingWork::prepare(static_cast<int32_t>(target.trackingPointCount), kDetectionSamples,
                               work_.get()) ||
        !TrackRecord::reset(target.trackingPointCount, currentRecord_.get()) ||
        !TrackRecord::reset(target.trackingPointCount, previousRecord_.get())) {
        return false;
    }
    const Image& model = *pointSet_->levelImages[0];
    // The corners are now taken in pixels of the finest tracking image, so H maps that image, not
    // the region, to the frame.
    const float mw = static_cast<float>(model.width()), mh = static_cast<float>(model.height());
    const float modelCorners[8] = {0, 0, mw, 0, mw, mh, 0, mh};
    float H[9];
    if (!homographyFromPoints(modelCorners, corners, 4, H, nullptr, false)) return false;
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(H[i])) return false;
    }
    // The estimate is presented to the tracker as the result of a previous frame. The step starts
    // from this homography and leaves its own result in the current record, from which the outputs
    // are copied.
    TrackRecord& previous = *previousRecord_;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) previous.homography[r][c] = H[3 * r + c];
    }
    previous.valid = 1;
    const int32_t result = trackTargetStep(frameLevels_, kFramePyramidLevels, K, *params_,
                                           *pointSet_, previous, *currentRecord_, *work_);
    if (result != kTrackTracked) return false;
    const TrackRecord& current = *currentRecord_;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) homography->m[r][c] = current.homography[r][c];
    }
    for (int a = 0; a < 3; ++a) translation[a] = current.translation[a];
    *rotation = current.rotation;
    return true;
}

bool ImageTargetDetector::detect(const ImageTargetEntry& entry, const DescriptorSet& frameFeatures,
                                 const Mat3& K, const uint8_t* pixels, int32_t width,
                                 int32_t height, Mat3* homography, float translation[3],
                                 Quaternion* rotation) {
    if (entry.target == nullptr) return false;
    for (int32_t k = 0; k < kDescriptorScales; ++k) {
        const DescriptorSet& set = entry.target->descriptorSets[k];
        // The target's set is the query, so each target feature yields at most one match, while
        // several of them may share a frame feature.
        const int32_t n = matchDescriptorSets(&set, &frameFeatures, &matches_, false);
        if (n < kMinMatches) continue;
        prepareCorrespondences(set, frameFeatures);
        resizeOrThrow(inlierBuffer_, 2 * static_cast<uint32_t>(n));
        if (estimatePose(entry, pixels, width, height, homography, translation, rotation, K)) {
            return true;
        }
    }
    return false;
}

bool ImageTargetDetector::matchSetByHomography(const ImageTargetEntry& entry, int32_t k,
                                               const DescriptorSet& frameFeatures) {
    if (entry.target == nullptr || k < 0 || k >= kDescriptorScales) return false;
    const DescriptorSet& set = entry.target->descriptorSets[k];
    const int32_t n = matchDescriptorSets(&set, &frameFeatures, &matches_, false);
    if (n < kMinMatches) return false;
    prepareCorrespondences(set, frameFeatures);
    resizeOrThrow(inlierBuffer_, 2 * static_cast<uint32_t>(n));
    float H[9];
    float ratio = 0.0f;
    if (!ransacHomography(targetPoints_.data(), framePoints_.data(), matchScores_.data(),
                          kHomographyThreshold, n, H, inlierBuffer_.data(), &ratio, true)) {
        return false;
    }
    // The inlier ratio is turned back into a count, rounded so that float error cannot lose one:
    // 40 matches at 0.325 give 13 and pass, at 0.3 they give 12 and fail.
    return truncToInt(static_cast<float>(n) * ratio + 0.5f) > kMinInliers;
}

bool ImageTargetDetector::detectByHomography(const ImageTargetEntry& entry,
                                             const DescriptorSet& frameFeatures) {
    for (int32_t k = 0; k < kDescriptorScales; ++k) {
        if (matchSetByHomography(entry, k, frameFeatures)) return true;
    }
    return false;
}

}  // namespace tarvo
