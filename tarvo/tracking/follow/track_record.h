// TrackRecord: the state of one followed target after a frame.
//
// The pose is the camera centre C in model-plane units (one unit = the model image width) and
// the rotation q: a plane point X is seen at the pixel K R(q) (X - C). The homography maps
// level-0 model-image pixels to level-0 frame pixels. The motion predictor keeps the last,
// interpolated and extrapolated poses.
//
// A new or reset record holds the zero quaternion (0, 0, 0, 0), not the identity: it has no
// pose, and `valid` 0 makes the tracking step refuse it as a start.
#pragma once

#include <cstdint>

#include "tarvo/core/array.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/quaternion.h"

namespace tarvo {

struct TrackRecord {
    // Throws std::bad_alloc when the homography cannot be had.
    TrackRecord();
    TrackRecord& operator=(const TrackRecord& src);
    TrackRecord(const TrackRecord&) = delete;

    // Clears the pose, homography and counters and sizes the point flags to n, zeroed; the
    // predictor's poses stay. False when the point flags cannot be had (the record is then
    // unusable for n points); throws std::bad_alloc for the homography.
    static bool reset(uint32_t n, TrackRecord* record);

    float translation[3] = {0.0f, 0.0f, 0.0f};
    Quaternion rotation{0.0f, 0.0f, 0.0f, 0.0f};
    Matrix<float> homography;    // 3 x 3
    Array<uint8_t> pointStatus;  // per tracking point: 1 = inlier of the last accepted step
    int32_t state = 0;           // as published: 0 lost, 1 coasting, 2 tracked
    int32_t lostCount = 0;       // consecutive frames without an accepted pose
    uint8_t valid = 0;           // homography can seed the next step
    uint8_t hasPose = 0;         // translation and rotation hold a pose
    int32_t historyCount = 0;    // poses fed to the motion predictor since its reset
    float predictedTranslation[3] = {0.0f, 0.0f, 0.0f};
    Quaternion predictedRotation;
    float extrapolatedTranslation[3] = {0.0f, 0.0f, 0.0f};
    Quaternion extrapolatedRotation;
    float lastTranslation[3] = {0.0f, 0.0f, 0.0f};
    Quaternion lastRotation;
};

// Zeroes every element of a matrix, whatever its shape.
void zeroMatrix(Matrix<float>& matrix);

}  // namespace tarvo
