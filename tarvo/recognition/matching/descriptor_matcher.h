// Pairs the keypoints of one dictionary target (the model) with those of the frame (the query):
// for each model keypoint up to k query keypoints whose mean squared descriptor difference is
// below the distance limit, nearest first; all kept pairs come out sorted by distance. The coded
// forms first require the 256-bit codes to differ in at most `hammingLimit` bits.
//
// Results live in the matcher until the next call. Storage only grows.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/recognition/matching/binary_code.h"
#include "tarvo/recognition/matching/keypoint_records.h"

namespace tarvo {

struct MatchCandidate {
    int32_t queryIndex;
    float distance;
};

class DescriptorMatcher {
public:
    int32_t k = 1;
    float distanceLimit = 1.0f;
    int32_t hammingLimit = 2147483647;

    int32_t featurePairCount = 0;
    int32_t featurePairCapacity = 0;
    AllocArray<FeaturePair> featurePairs;
    int32_t pairCount = 0;
    int32_t pairCapacity = 0;
    AllocArray<KeypointPair> pairs;
    AllocArray<KeypointPair*> sortedPairs;
    int32_t scratchCapacity = 0;
    AllocArray<MatchCandidate> scratch;

    void release();
    // Each grows its storage to 2n when below n; false when memory runs out.
    bool reserveScratch(int32_t n);
    bool reserveKeypointPairs(int32_t n);
    bool reserveFeaturePairs(int32_t n);
};

// Results: m.pairCount pairs in m.sortedPairs, `first` the model record, `index` its position.
// False only when memory runs out (the results are then empty).
bool matchDescriptors(DescriptorMatcher& m, const KeypointRecord* model,
                      const BinaryCode* modelCodes, int32_t modelCount, const KeypointRecord* query,
                      const BinaryCode* queryCodes, int32_t queryCount);
bool matchRecords(DescriptorMatcher& m, const KeypointRecord* model, int32_t modelCount,
                  const KeypointRecord* query, int32_t queryCount);
// Results: m.featurePairCount pairs in m.featurePairs.
bool matchFeatures(DescriptorMatcher& m, const DetectedFeature* model, int32_t modelCount,
                   const DetectedFeature* query, int32_t queryCount);
bool matchFeaturesCoded(DescriptorMatcher& m, const DetectedFeature* model,
                        const BinaryCode* modelCodes, int32_t modelCount,
                        const DetectedFeature* query, const BinaryCode* queryCodes,
                        int32_t queryCount);

}  // namespace tarvo
