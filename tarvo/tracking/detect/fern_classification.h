// Classifying frame keypoints with a model's random ferns, and choosing the best keypoint of
// each class as a correspondence for the pose.
//
// Classification is stateless and allocates nothing: the patch, the leaf indices and the votes
// live on the stack, so several models and frames may be classified on different threads.
#pragma once

#include <cstdint>

#include "tarvo/imgproc/pyramid/image_pyramid.h"
#include "tarvo/tracking/detect/fern_vote.h"
#include "tarvo/tracking/model/model_data.h"

namespace tarvo {

struct ClassMatch {
    int32_t classIndex;
    int32_t keypointIndex;
    float score;
};
static_assert(sizeof(ClassMatch) == 12);

inline bool compareScoreGreater(const ClassMatch& a, const ClassMatch& b) {
    return a.score > b.score;
}

// Copies the (2r+1)^2 patch around the rounded keypoint position at its level. False when the
// patch does not fit: x - r < 0, y - r < 0, x >= levelWidth - r or y >= levelHeight - r. The
// level must be one of the pyramid's.
bool extractPatch(const ImagePyramid* pyramid, const ModelKeypoint* kp, uint8_t* patch, int32_t r);

// Writes each keypoint's score and idx (its class, or -1 with score -FLT_MAX). False, with
// nothing written, for a null argument or a model beyond the limits of classification
// (K > 128, F > 30, r > 12); true at once for count <= 0.
bool classifyKeypoints(const ModelData* model, const ImagePyramid* pyramid,
                       ModelKeypoint* keypoints, int32_t count);

// Classifies the keypoints and keeps for every class its best-scoring keypoint (the first of
// equal scores), sorted by score, best first. Returns the number of classes matched; 0 for a
// null argument, numClasses != K or a refused model. `out` holds numClasses records.
int32_t matchKeypointsToClasses(const ModelData* model, const ImagePyramid* pyramid,
                                ModelKeypoint* keypoints, int32_t count, ClassMatch* out,
                                int32_t numClasses);

// The vote of one keypoint through a pyramid, for classification and for the offline
// evaluation, whose table holds kVoteTableSize classes.
template <uint32_t kVoteTableSize>
FernVote classifyOne(const ModelData& model, const ImagePyramid& pyramid, const ModelKeypoint& kp);

}  // namespace tarvo
