// Blob keypoints: extrema of a radius-r Laplacian on every level of an image pyramid, kept when
// they are blob-like rather than edge-like, with a score threshold that adapts from frame to
// frame to keep their number near the wanted count.
//
// The threshold walks a ladder of `steps` rungs from minThreshold to maxThreshold: a call that
// finds more keypoints than wanted moves one rung up for the next call, one that finds at most
// the wanted number one rung down. Setting the thresholds puts it back on the top rung.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/imgproc/pyramid/image_pyramid.h"
#include "tarvo/tracking/model/model_keypoint.h"

namespace tarvo {

// Sort predicate: a's score is greater (strongest first); unstable sorts leave ties unordered.
inline bool compareKeypointScore(const ModelKeypoint& a, const ModelKeypoint& b) {
    return a.score > b.score;
}
// The same order as a qsort comparator: 1 when b's score is greater, 0 when equal, -1 otherwise.
int compareKeypointScore(const void* a, const void* b);

class KeypointDetector {
public:
    static constexpr int32_t kCapacity = 10000;

    // The defaults, the keypoint buffer and the ladder (50, 10, 9). A buffer that cannot be had
    // leaves a detector that finds nothing; true.
    static bool init(KeypointDetector* detector);
    // False, with nothing changed, when maxThreshold < minThreshold or steps < 1.
    bool setThresholds(int32_t maxThreshold, int32_t minThreshold, int32_t steps);
    void getThresholds(int32_t* maxThreshold, int32_t* minThreshold, int32_t* steps) const;
    void release();

    // Writes at most `wanted` keypoints (>= 0), strongest first, positions in their level's
    // pixels and the level in `level`. Returns the number written; 0 when the detector has no
    // buffer or its Laplacian plane cannot be grown.
    int32_t detect(const ImagePyramid* pyramid, ModelKeypoint* out, int32_t wanted);

    int32_t rung() const { return rung_; }
    int32_t threshold() const { return ladder_[static_cast<size_t>(rung_)]; }
    int32_t found() const { return found_; }

private:
    int32_t laplacianThreshold_ = 1;
    int32_t minThreshold_ = 10;
    int32_t maxThreshold_ = 50;
    int32_t steps_ = 9;
    int32_t rung_ = 8;
    int32_t topRung_ = 8;
    AllocArray<int32_t> ladder_;
    int32_t capacity_ = kCapacity;
    int32_t radius_ = 3;
    AllocArray<int16_t> scratch_;  // Laplacian plane; grows to the largest level 0, never shrinks
    AllocArray<ModelKeypoint> buffer_;
    int32_t found_ = 0;
};

// Blob keypoints of one image: x, y and score of each written to out[0 .. maxCount). `region`
// is null or {x0, x1, y0, y1}; `laplacianPlane` holds width * height values.
int32_t detectBlobs(const uint8_t* pixels, int32_t width, int32_t height, int32_t margin, int32_t r,
                    int32_t laplacianThreshold, int32_t scoreThreshold, int16_t* laplacianPlane,
                    ModelKeypoint* out, int32_t maxCount, const float* region);

// The same, examining only the pixels where the 1-channel or n-channel mask is 0.
int32_t detectBlobsMasked(const uint8_t* pixels, int32_t width, int32_t height, int32_t margin,
                          int32_t r, int32_t laplacianThreshold, int32_t scoreThreshold,
                          int16_t* laplacianPlane, ModelKeypoint* out, int32_t maxCount,
                          const Image& mask);

// Accepts an extremum whose Hessian eigenvalue gap stands out from the Laplacian by more than
// scoreThreshold and whose Laplacian Hessian is not edge-like (trace^2 / det < edgeRatio).
// Offsets: {r, r * width, s * width + s, s - s * width} with s = r / 2 + 1.
bool blobScore(const uint8_t* pixelAt, const int16_t* laplacianAt, int32_t laplacian,
               int32_t* score, const int32_t imageOffsets[4], const int32_t planeOffsets[4],
               float edgeRatio, int32_t scoreThreshold);

bool imageHessianAt(const uint8_t* pixelAt, const int32_t offsets[4], int32_t* eigenGap);
bool laplacianHessianAt(const int16_t* at, const int32_t offsets[4], int32_t* trace,
                        int32_t* determinant);

}  // namespace tarvo
