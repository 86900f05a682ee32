// ModelKeypoint: a keypoint of a target model, also the record of frame keypoints.
//
// (u, v) is the position at the keypoint's pyramid level; level-0 pixels are u * 2^level and
// v * 2^level. The model file stores the two middle fields the other way round (u, v, level,
// score, idx); the file code swaps them, memory always has this order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo {

struct ModelKeypoint {
    float u;
    float v;
    float score;
    float level;  // an integral pyramid level
    int32_t idx;  // class or keypoint index; -1 when unset
};

static_assert(sizeof(ModelKeypoint) == 20);
static_assert(offsetof(ModelKeypoint, score) == 8);
static_assert(offsetof(ModelKeypoint, idx) == 16);

}  // namespace tarvo
