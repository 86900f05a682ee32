/*
 * Attaching a model turns its class keypoints into points on the physical target plane and sizes
 * the buffers that later calls reuse. A frame then goes through three stages whose data fit
 * together: detectPose yields four corners, refinePoseFromCorners turns such corners into a pose
 * and homography, and verifyRegion judges such a homography against the model image. The stages
 * share the match arrays, track records and work area held by the detector, so one detector
 * handles one frame at a time. Corner order and the y-up plane axes are conventions that all of
 * these steps depend on.
 */
#include "tarvo/tracking/detect/model_target_detector.h"

#include <cmath>
#include <cstring>
#include <new>

#include "tarvo/base/float_to_int.h"
#include "tarvo/core/image_buffers.h"
#include "tarvo/geometry/homography/homography_basics.h"
#include "tarvo/geometry/pose/camera_pose.h"
#include "tarvo/geometry/pose/three_point_pose.h"
#include "tarvo/imgproc/matching/template_matching.h"
#include "tarvo/imgproc/warp/warp.h"
#include "tarvo/tracking/follow/tracking_step.h"

namespace tarvo {

namespace {

// Three correspondences can leave several camera poses that fit equally well; a fourth is needed
// to choose between them.
constexpr int32_t kMinClasses = 4;
// Both calls of TrackingWork::prepare pass this count, so the work area is requested at the same
// size each time.
constexpr int32_t kDetectionSamples = 25;

// 2^level for a keypoint level read from a file or a detector, without shifting by it.
float levelScale(float level) {
    // Any int is a valid exponent: level 2 gives 4, level -1 gives 0.5 and a huge level gives
    // infinity, where a shift by a negative or oversized count would be undefined.
    return std::ldexp(1.0f, truncToInt(level));
}

bool finite(const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

}  // namespace

ModelTargetDetector::ModelTargetDetector()
    : params_(makeOwned<TrackingParams>()),
      pointSet_(makeOwned<TrackingPointSet>()),
      work_(makeOwned<TrackingWork>()),
      currentRecord_(makeOwned<TrackRecord>()),
      previousRecord_(makeOwned<TrackRecord>()) {}

// The model is borrowed, not owned: only the pointer is kept, so the model must outlive its use
// here. The first two checks run before anything is stored and leave an earlier attachment
// untouched.
bool ModelTargetDetector::attachModel(int32_t localId, ModelData* model) {
    if (model == nullptr || !model->header_ || !model->modelPyramid_) return false;
    const ModelHeader& h = *model->header_;
    // Poses are scaled by the physical width; a builder's output has 0 until the caller sets it.
    if (!(std::isfinite(h.physicalWidth_) && h.physicalWidth_ > 0.0f)) return false;
    localId_ = localId;
    model_ = model;
    const uint32_t k = h.numKeypoints_;
    numClasses_ = static_cast<int32_t>(k);
    try {
        // Each class contributes at most one correspondence, so one row per class is enough for
        // detectPose to fill these without resizing.
        imagePoints_.resize(k, 2);
        objectPoints_.resize(k, 3);
        planePoints_.resize(k, 3);
        matches_ = AllocArray<ClassMatch>(k);

        const float W = h.physicalWidth_;
        // The height follows from the model's aspect ratio: a width of 0.2 with a 400 x 300 model
        // gives 0.15.
        const float Hp =
            W * static_cast<float>(h.detModelHeight_) / static_cast<float>(h.detModelWidth_);
        const float dw = static_cast<float>(h.detModelWidth_);
        const float dh = static_cast<float>(h.detModelHeight_);
        for (uint32_t i = 0; i < k; ++i) {
            const ModelKeypoint& kp = model->keypoints_[i];
            const float s = levelScale(kp.level);
            // The keypoint is scaled to level-0 pixels, then to physical units with the origin at
            // the target's centre. With W = 0.2, a 400-pixel width, level 1 and u = 50: s * u =
            // 100, a quarter of the width, so x = 0.05 - 0.1 = -0.05. In y the sign flips, because
            // image rows grow downwards and the plane's y upwards.
            planePoints_[i][0] = W * (s * kp.u / dw) - W / 2;
            planePoints_[i][1] = Hp / 2 - Hp * (s * kp.v / dh);
            planePoints_[i][2] = 0.0f;
        }
        // Top left, top right, bottom right, bottom left: the order of modelCorners in
        // refinePoseFromCorners, which pairs corners by index. Changing one without the other
        // would twist the homography.
        const float corners[4][3] = {
            {-W / 2, Hp / 2, 0}, {W / 2, Hp / 2, 0}, {W / 2, -Hp / 2, 0}, {-W / 2, -Hp / 2, 0}};
        std::memcpy(boxCorners_, corners, sizeof(corners));

        if (!TrackingPointSet::build(*model->modelPyramid_, model->trackingPositions_.data(),
                                     h.numTrackingPoints_, static_cast<int32_t>(h.numGridLevels_),
                                     model->gridLevelCounts_.data(), pointSet_.get(), false) ||
            !TrackingWork::prepare(static_cast<int32_t>(h.numTrackingPoints_), kDetectionSamples,
                                   work_.get()) ||
            !TrackRecord::reset(h.numTrackingPoints_, currentRecord_.get()) ||
            !TrackRecord::reset(h.numTrackingPoints_, previousRecord_.get())) {
            return false;
        }
        // Dropped first, so that a model without a region check does not keep the buffer sized for
        // its predecessor.
        regionBuffer_.reset();
        if (h.regionCheck_ == 1) {
            // The subtraction is unsigned: a reversed rectangle such as 10 to 5 wraps to
            // 4294967291 and then fails the size test below.
            const uint32_t w = h.regionRect_[2] - h.regionRect_[0];
            const uint32_t rh = h.regionRect_[3] - h.regionRect_[1];
            if (!(h.modelImageWidth_ > w && h.modelImageHeight_ > rh)) return false;
            // Room for two planes, the model crop followed by the warped frame, as
            // regionCorrelation lays them out. The product is formed in 64 bits so that it cannot
            // wrap at 32.
            regionBuffer_ = AllocArray<uint8_t>(2 * uint64_t{w} * rh);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Matches become paired plane and image points, a robust fit gives the pose, and the target's
// corners are projected through it. C, R and corners may have been written even when the result is
// false, so use them only on true.
bool ModelTargetDetector::detectPose(const Mat3& K, float C[3], Mat3* R, float corners[8],
                                     const ImagePyramid& pyramid, ModelKeypoint* keypoints,
                                     int32_t count, int32_t levels, float threshold,
                                     float minDistance) {
    if (model_ == nullptr || !matches_) return false;
    const int32_t n =
        matchKeypointsToClasses(model_, &pyramid, keypoints, count, matches_.data(), numClasses_);
    if (n < kMinClasses) return false;
    const uint32_t un = static_cast<uint32_t>(n);
    for (uint32_t i = 0; i < un; ++i) {
        const ClassMatch& m = matches_[i];
        // Row i of objectPoints_ and row i of imagePoints_ must come from the same match, since
        // the fit pairs them by row.
        std::memcpy(objectPoints_[i], planePoints_[static_cast<uint32_t>(m.classIndex)],
                    3 * sizeof(float));
        const ModelKeypoint& kp = keypoints[m.keypointIndex];
        const float s = levelScale(kp.level);
        // Keypoints from different levels are brought to level-0 pixels, so one inlier threshold
        // and K apply to them all.
        imagePoints_[i][0] = s * kp.u;
        imagePoints_[i][1] = s * kp.v;
    }
    float* rowsO[kMaxClassifiedClasses];
    float* rowsI[kMaxClassifiedClasses];
    // The views expose just the first n rows of the larger matrices without a copy. They use the
    // row tables on this stack frame and must not outlive it.
    const Matrix<float> object = Matrix<float>::view(rowsO, objectPoints_.data(), un, 3);
    const Matrix<float> image = Matrix<float>::view(rowsI, imagePoints_.data(), un, 2);
    int32_t inliers = 0;
    ransacPose(object, image, K, n, threshold, levels, minDistance, C, *R, inliers, nullptr, true,
               true, n);
    // The share is taken of the model's classes, not of the matches, and without rounding: 45
    // classes give 4.5, so 4 inliers fail and 5 pass.
    if (static_cast<float>(numClasses_) / 10.0f > static_cast<float>(inliers)) {
        C[0] = C[1] = C[2] = 0.0f;
        std::memset(corners, 0, 8 * sizeof(float));
        return false;
    }
    uint8_t inFront[4] = {};
    projectPointsMasked(K, *R, C, 4, &boxCorners_[0][0], corners, inFront);
    // A corner behind the camera has no position; the detection is not usable.
    for (uint8_t front : inFront) {
        if (!front) return false;
    }
    return finite(corners, 8);
}

// The corners are presented to the tracker as the previous frame's result, so the ordinary
// tracking step can do the refinement. The three outputs are written only on success; a false
// return leaves the caller's values alone.
bool ModelTargetDetector::refinePoseFromCorners(const Mat3& K, const float corners[8],
                                                const FramePyramid& frame, int32_t frameLevels,
                                                float translation[3], Quaternion* rotation,
                                                Mat3* homography) {
    if (model_ == nullptr) return false;
    const Image& model = *pointSet_->levelImages[0];
    const float w = static_cast<float>(model.width()), h = static_cast<float>(model.height());
    const float modelCorners[8] = {0, 0, w, 0, w, h, 0, h};
    float H[9];
    if (!homographyFromPoints(modelCorners, corners, 4, H, nullptr, false) || !finite(H, 9)) {
        return false;
    }
    TrackRecord& previous = *previousRecord_;
    // The records are reused between calls and so start afresh here, at the size they already
    // have.
    TrackRecord::reset(previous.pointStatus.size(), &previous);
    TrackRecord::reset(currentRecord_->pointStatus.size(), currentRecord_.get());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) previous.homography[r][c] = H[3 * r + c];
    }
    previous.valid = 1;
    if (!TrackingWork::prepare(static_cast<int32_t>(pointSet_->pointCount()), kDetectionSamples,
                               work_.get())) {
        return false;
    }
    const int32_t result = trackTargetStep(frame, frameLevels, K, *params_, *pointSet_, previous,
                                           *currentRecord_, *work_);
    if (result != kTrackTracked) return false;
    const TrackRecord& current = *currentRecord_;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) homography->m[r][c] = current.homography[r][c];
    }
    for (int a = 0; a < 3; ++a) translation[a] = current.translation[a];
    *rotation = current.rotation;
    return true;
}

// Compares the model's rectangle with the same rectangle seen through H in the frame. The score is
// written only on true. A caller's buffer must hold 2 * w * h bytes.
bool ModelTargetDetector::regionCorrelation(const uint8_t* model, int32_t modelWidth,
                                            int32_t modelHeight, const uint8_t* frame,
                                            int32_t width, int32_t height, int32_t x0, int32_t y0,
                                            int32_t x1, int32_t y1, const float H[9], float* score,
                                            uint8_t* buffer) {
    // x1 and y1 must stay strictly below the model's size, so a rectangle that ends exactly at the
    // right or bottom edge is refused.
    if (!(0 <= x0 && x0 <= modelWidth && 0 <= x1 && x1 < modelWidth && 0 <= y0 &&
          y0 <= modelHeight && 0 <= y1 && y1 < modelHeight)) {
        return false;
    }
    // The far edges are exclusive: x0 = 10 and x1 = 30 cover the 20 columns 10 to 29.
    const int32_t w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0) return false;
    AllocArray<uint8_t> own;
    if (buffer == nullptr) {
        own = AllocArray<uint8_t>(2 * uint64_t(w) * uint64_t(h));
        buffer = own.data();
    }
    uint8_t* region = buffer;
    uint8_t* seen = buffer + size_t(w) * size_t(h);
    cropImage(model, region, modelWidth, modelHeight, 1, x0, y0, w, h);
    // The centre is halved in integers: for even sides the warp is one pixel off the crop,
    // which stored region thresholds were set with.
    const int32_t cx = (x0 + x1) / 2;
    const int32_t cy = (y0 + y1) / 2;
    warpPatch(frame, width, height, H, seen, w, h, 0, 0, static_cast<float>(cx),
              static_cast<float>(cy));
    *score = correlateBytes(region, seen, w * h);
    return true;
}

// Needs an attached model, since model_ is read without a check. regionScore_ keeps the score for
// the accessor.
bool ModelTargetDetector::verifyRegion(const uint8_t* frame, int32_t width, int32_t height,
                                       const Mat3& homography) {
    const ModelHeader& h = *model_->header_;
    if (h.regionCheck_ == 0) {
        regionScore_ = 1.0f;
        return true;
    }
    const float H[9] = {homography.m[0][0], homography.m[0][1], homography.m[0][2],
                        homography.m[1][0], homography.m[1][1], homography.m[1][2],
                        homography.m[2][0], homography.m[2][1], homography.m[2][2]};
    // attachModel makes the buffer only when regionCheck_ is 1. For another nonzero value
    // regionCorrelation allocates its own, and that allocation can throw.
    try {
        regionCorrelation(
            model_->modelImage_.data(), static_cast<int32_t>(h.modelImageWidth_),
            static_cast<int32_t>(h.modelImageHeight_), frame, width, height,
            static_cast<int32_t>(h.regionRect_[0]), static_cast<int32_t>(h.regionRect_[1]),
            static_cast<int32_t>(h.regionRect_[2]), static_cast<int32_t>(h.regionRect_[3]), H,
            &regionScore_, regionBuffer_.data());
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A score equal to the threshold passes; a NaN score fails.
    return h.regionThreshold_ <= regionScore_;
}

}  // namespace tarvo
