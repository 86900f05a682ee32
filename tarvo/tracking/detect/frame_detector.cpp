/*
 * Binds model and image targets to local ids and looks for the requested ones in a camera frame.
 * The entry point clears the result list, then hands the same id list to the model search and the
 * image search; each skips ids it does not hold, which works because both kinds draw their ids
 * from one counter. The model search detects keypoints once per call, gets a first pose per model
 * from them and refines it on the full-size frame. The image search compares its targets with one
 * set of frame features. Pyramids and buffers are members that later calls reuse.
 */
#include "tarvo/tracking/detect/frame_detector.h"

#include <cstring>

#include "tarvo/imgproc/resampling/halving.h"

namespace tarvo {

namespace {

// detectModels picks one of these two by the size of the image the keypoints came from; the value
// shrinks with the image.
constexpr float kFullReprojectionThreshold = 9.0f;
constexpr float kHalfReprojectionThreshold = 4.5f;
// Not halved in half-size mode: stored thresholds were tuned with it.
constexpr float kNeighbourhoodDistance = 50.0f;
constexpr int32_t kPoseLevels = 3;

}  // namespace

// Exact sizes are tested before the height decides. Of the listed sizes only 320 x 240 differs
// from the fallback: it gets 2 levels, where its height alone would give 3. A 1280 x 720 frame
// halved to 640 x 360 is not listed and gets 3.
uint32_t levelCountForResolution(int32_t width, int32_t height) {
    if ((width == 1280 && height == 720) || (width == 1280 && height == 800)) return 4;
    if ((width == 640 && height == 480) || (width == 480 && height == 320)) return 3;
    if ((width == 320 && height == 240) || (width == 240 && height == 160)) return 2;
    if (height > 480) return 4;
    if (height > 160) return 3;
    return 2;
}

FrameDetector::FrameDetector()
    : imageDetector_(makeOwned<ImageTargetDetector>()),
      descriptor_(makeOwned<GradientHistogramDescriptor>()) {
    KeypointDetector::init(&keypointDetector_);
}

// Releases what init set up in the constructor, and the levels of the frame pyramid.
FrameDetector::~FrameDetector() {
    keypointDetector_.release();
    releaseFramePyramid(framePyramid_);
}

// Models are compared by pointer, so binding the same one again returns its first id and creates
// no second detector.
uint32_t FrameDetector::attachModelTarget(ModelData* model) {
    if (model == nullptr) return kNoLocalId;
    auto it =
        modelTargets_.findFirst([&](const ModelEntry& e) { return e.detector->model() == model; });
    if (it != modelTargets_.end()) return it->localId;
    Owned<ModelTargetDetector> detector = makeOwned<ModelTargetDetector>();
    // The id is used up even if attaching fails below; callers must not expect ids without gaps.
    const uint32_t id = nextLocalId_++;
    // A model that cannot be attached has an unprepared work area: it is not searched for.
    if (!detector->attachModel(static_cast<int32_t>(id), model)) return kNoLocalId;
    modelTargets_.append(ModelEntry{id, std::move(detector)});
    return id;
}

uint32_t FrameDetector::attachImageTarget(ImageTarget* target) {
    if (target == nullptr) return kNoLocalId;
    auto it =
        imageTargets_.findFirst([&](const ImageTargetEntry& e) { return e.target == target; });
    if (it != imageTargets_.end()) return it->localId;
    ImageTargetEntry entry;
    // The counter advances only after the append, so an append that throws uses up no id.
    entry.set(nextLocalId_, target);
    imageTargets_.append(entry);
    return nextLocalId_++;
}

// Both lists are searched because the id does not tell the kind of target; at most one of them can
// hold it.
bool FrameDetector::detachTarget(uint32_t localId) {
    bool found = false;
    auto model = modelTargets_.findFirst([&](const ModelEntry& e) { return e.localId == localId; });
    if (model != modelTargets_.end()) {
        modelTargets_.erase(model);
        found = true;
    }
    auto image =
        imageTargets_.findFirst([&](const ImageTargetEntry& e) { return e.localId == localId; });
    if (image != imageTargets_.end()) {
        imageTargets_.erase(image);
        found = true;
    }
    return found;
}

// When this returns false, *localId is left unwritten.
bool FrameDetector::findModelTarget(const ModelData* model, uint32_t* localId) {
    auto it =
        modelTargets_.findFirst([&](const ModelEntry& e) { return e.detector->model() == model; });
    if (it == modelTargets_.end()) return false;
    *localId = it->localId;
    return true;
}

bool FrameDetector::findImageTarget(const ImageTarget* target, uint32_t* localId) {
    auto it =
        imageTargets_.findFirst([&](const ImageTargetEntry& e) { return e.target == target; });
    if (it == imageTargets_.end()) return false;
    *localId = it->localId;
    return true;
}

// Only model targets have a region score: the id of an image target returns false and leaves *out
// alone.
bool FrameDetector::getRegionScore(uint32_t localId, float* out) {
    auto it = modelTargets_.findFirst([&](const ModelEntry& e) { return e.localId == localId; });
    if (it == modelTargets_.end()) return false;
    *out = it->detector->regionScore();
    return true;
}

void FrameDetector::setMaxKeypoints(uint32_t full, uint32_t half) {
    maxKeypointsFull_ = full;
    maxKeypointsHalf_ = half;
}

void FrameDetector::getMaxKeypoints(uint32_t* full, uint32_t* half) const {
    *full = maxKeypointsFull_;
    *half = maxKeypointsHalf_;
}

bool FrameDetector::setThresholds(int32_t maxThreshold, int32_t minThreshold, int32_t steps) {
    return keypointDetector_.setThresholds(maxThreshold, minThreshold, steps);
}

void FrameDetector::getThresholds(int32_t* maxThreshold, int32_t* minThreshold,
                                  int32_t* steps) const {
    keypointDetector_.getThresholds(maxThreshold, minThreshold, steps);
}

// Two coordinate systems meet here. Keypoints and the first pose use the working image, which may
// be half size, with modelK_; refinement, region check and the reported homography use the full
// frame with K.
void FrameDetector::detectModels(const uint8_t* pixels, int32_t width, int32_t height,
                                 std::span<const uint32_t> localIds, const Mat3& K,
                                 AllocList<DetectionResult>& out) {
    const uint8_t* used = pixels;
    int32_t w = width, h = height;
    modelK_ = K;
    if (halfResolution_) {
        w = width / 2;
        h = height / 2;
        if (halfImage_.width() != uint32_t(w) || halfImage_.height() != uint32_t(h)) {
            halfImage_.create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1);
        }
        // Halving the image halves the focal lengths and the principal point, which are the first
        // two rows; the last row stays. A focal length of 1000 becomes 500.
        for (int c = 0; c < 3; ++c) {
            modelK_.m[0][c] *= 0.5f;
            modelK_.m[1][c] *= 0.5f;
        }
        halveImageBox(pixels, halfImage_.pixels(), width, height, 1);
        used = halfImage_.pixels();
    }
    const int32_t levels = static_cast<int32_t>(levelCountForResolution(w, h));
    if (!pyramid_.build(used, w, h, levels, 7)) return;
    const uint32_t capacity = halfResolution_ ? maxKeypointsHalf_ : maxKeypointsFull_;
    // The array only grows. The detector is given capacity, not the array's size, so a limit
    // lowered later still holds although the array is larger.
    if (keypoints_.size() < capacity) {
        keypoints_.reset();
        keypoints_ = AllocArray<ModelKeypoint>(capacity);
    }
    const int32_t n =
        keypointDetector_.detect(&pyramid_, keypoints_.data(), static_cast<int32_t>(capacity));
    const float threshold =
        halfResolution_ ? kHalfReprojectionThreshold : kFullReprojectionThreshold;
    // The full-frame pyramid is built at most once per call, and only when some model gets a first
    // pose; later models share it.
    bool frameBuilt = false;
    for (uint32_t id : localIds) {
        auto it = modelTargets_.findFirst([&](const ModelEntry& e) { return e.localId == id; });
        if (it == modelTargets_.end()) continue;
        ModelTargetDetector& detector = *it->detector;
        // The record is appended before the search, so a model that is not found still has one,
        // without found being set. The reference is used only until the next append, which could
        // move the records.
        DetectionResult& result = out.append();
        result.localId = id;
        float C[3];
        Mat3 R{};
        float corners[8];
        if (!detector.detectPose(modelK_, C, &R, corners, pyramid_, keypoints_.data(), n,
                                 kPoseLevels, threshold, kNeighbourhoodDistance)) {
            continue;
        }
        if (!frameBuilt) {
            buildFramePyramid(framePyramid_, const_cast<uint8_t*>(pixels), width, height,
                              static_cast<int32_t>(framePyramidLevels_));
            frameBuilt = true;
        }
        // The corners were found in the half-size image and must match the full frame and K from
        // here on: (100, 60) becomes (200, 120).
        if (halfResolution_) {
            for (float& v : corners) v *= 2.0f;
        }
        float translation[3];
        Quaternion rotation;
        Mat3 H{};
        // The order matters: verifyRegion needs the homography that the refinement writes, and
        // runs only if that succeeded.
        if (!detector.refinePoseFromCorners(K, corners, framePyramid_,
                                            static_cast<int32_t>(framePyramidLevels_), translation,
                                            &rotation, &H) ||
            !detector.verifyRegion(pixels, width, height, H)) {
            continue;
        }
        // The refined translation is scaled by the physical width: a component of 5 with a width
        // of 0.2 is reported as 1.0.
        const float physical = detector.model()->header_->physicalWidth_;
        result.found = 1;
        result.homography = H;
        for (int a = 0; a < 3; ++a) result.translation[a] = translation[a] * physical;
        result.rotation = rotation;
    }
    // The frame's level 0 is viewed only during the call.
    if (frameBuilt && framePyramid_.size() > 0 && framePyramid_[0]) framePyramid_[0]->init();
}

// Features of the frame are computed once, before the loop, and serve every requested image
// target. Ids of model targets match no entry here and add no record.
void FrameDetector::detectImages(const uint8_t* pixels, int32_t width, int32_t height,
                                 std::span<const uint32_t> localIds, const Mat3& K,
                                 AllocList<DetectionResult>& out) {
    detectFrameFeatures(pixels, width, height, descriptor_.get(), &featureWork_, &frameFeatures_);
    for (uint32_t id : localIds) {
        for (ImageTargetEntry& entry : imageTargets_) {
            if (entry.localId != id) continue;
            DetectionResult& result = out.append();
            result.localId = id;
            Mat3 H{};
            float translation[3];
            Quaternion rotation;
            if (!imageDetector_->detect(entry, frameFeatures_, K, pixels, width, height, &H,
                                        translation, &rotation)) {
                continue;
            }
            result.found = 1;
            result.homography = H;
            for (int a = 0; a < 3; ++a) {
                result.translation[a] = translation[a] * entry.target->physicalWidth;
            }
            result.rotation = rotation;
        }
    }
}

// Clearing happens here and not in the two searches, because both append to the same list; the
// early return therefore leaves it empty.
void FrameDetector::detect(const uint8_t* pixels, int32_t width, int32_t height,
                           std::span<const uint32_t> localIds, const Mat3& K,
                           AllocList<DetectionResult>& out) {
    out.clear();
    if ((modelTargets_.empty() && imageTargets_.empty()) || localIds.empty()) return;
    if (!modelTargets_.empty()) detectModels(pixels, width, height, localIds, K, out);
    if (!imageTargets_.empty()) detectImages(pixels, width, height, localIds, K, out);
}

}  // namespace tarvo
