// CornerPoint: a corner of the structure-tensor detector, or a tracking-point candidate.
// x and y are pixels of the image it was found in; score is the corner response (or, for
// candidates, a rating).
#pragma once

#include <cstddef>

namespace tarvo {

struct CornerPoint {
    float x;
    float y;
    float score;
};

static_assert(sizeof(CornerPoint) == 12);

// Sort predicate: a's score is greater (strongest first). With an unstable sort, equal scores
// come out in no defined order.
inline bool compareCornerScore(const CornerPoint& a, const CornerPoint& b) {
    return a.score > b.score;
}

}  // namespace tarvo
