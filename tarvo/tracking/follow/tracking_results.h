// The records that pass between detection, tracking and the session for one target and frame.
#pragma once

#include <cstdint>

#include "tarvo/core/mat3.h"
#include "tarvo/core/quaternion.h"

namespace tarvo {

inline constexpr uint32_t kNoLocalId = 0xFFFFFFFF;

enum PoseState : uint32_t {
    kPoseLost = 0,      // lost, or not found
    kPoseCoasting = 1,  // the previous pose kept
    kPoseTracked = 2,   // tracked or found
};

// A detection: the homography from model-image pixels to level-0 frame pixels (rows 0 to 2 of
// `pose`, fourth float unused) and the translation in the target's physical unit (row 3).
struct DetectionResult {
    uint32_t localId = kNoLocalId;
    uint32_t found = 0;
    Mat3 homography{};
    float translation[3] = {0.0f, 0.0f, 0.0f};
    Quaternion rotation;
};

struct PoseResult {
    uint32_t localId = kNoLocalId;
    uint32_t state = kPoseLost;
    float translation[3] = {0.0f, 0.0f, 0.0f};
    Quaternion rotation;
};

}  // namespace tarvo
