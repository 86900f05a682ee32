/*
 * Compares the model keypoints with the query keypoints by brute force and keeps, for each model
 * keypoint, the k nearest below the distance limit. The public functions choose the record type
 * and whether codes are used; the two Impl functions reserve buffers, let takeBestCandidates fill
 * the pairs and sort them by distance across the whole model. The arrays belong to the matcher and
 * are reused, so a match overwrites the results of an earlier one on the same record type. The
 * choice is one-sided: a query keypoint may be paired with several model keypoints.
 */
#include "tarvo/recognition/matching/descriptor_matcher.h"

#include <algorithm>
#include <new>

#include "tarvo/imgproc/matching/vector_distances.h"

namespace tarvo {

namespace {

// Growing discards the old contents, so it has to come before filling. Twice the request is
// allocated: asking for 100 gives 200, and a later 150 costs nothing. Capacity is zeroed along
// with the old array, so the two still agree after a failed allocation.
template <typename T>
bool grow(AllocArray<T>& storage, int32_t& capacity, int32_t n) {
    if (capacity >= n) return true;
    storage.reset();
    capacity = 0;
    try {
        storage = AllocArray<T>(size_t(n) * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    capacity = n * 2;
    return true;
}

bool byDistance(const MatchCandidate& a, const MatchCandidate& b) {
    return a.distance < b.distance;
}

// The candidates of one model keypoint: every query keypoint that passes the code test (when
// codes are given) and whose mean squared difference is below the limit.
template <typename Record>
int32_t collectCandidates(const DescriptorMatcher& m, const Record& model,
                          const BinaryCode* modelCode, const Record* query,
                          const BinaryCode* queryCodes, int32_t queryCount, MatchCandidate* out) {
    const int32_t length = int32_t(model.descriptorLength);
    int32_t found = 0;
    const auto consider = [&](int32_t j) {
        const float d = squaredDistanceBounded(model.descriptor, query[j].descriptor, length,
                                               &m.distanceLimit) /
                        float(length);
        // Strictly below: a mean equal to the limit is dropped, whereas the code test lets a
        // distance equal to hammingLimit through. `out` needs room for queryCount candidates,
        // since all may pass.
        if (d < m.distanceLimit) out[found++] = {j, d};
    };
    if (modelCode != nullptr && modelCode->wordCount == 8) {
        // The model's code stays in registers over the whole query.
        const HeldCode8 held(modelCode->words);
        for (int32_t j = 0; j < queryCount; ++j) {
            if (held.distance(queryCodes[j].words) <= m.hammingLimit) consider(j);
        }
        return found;
    }
    // Reached without codes, when each query keypoint is measured, or with model codes that are
    // not eight words long.
    for (int32_t j = 0; j < queryCount; ++j) {
        if (modelCode != nullptr && hammingDistance(*modelCode, queryCodes[j]) > m.hammingLimit) {
            continue;
        }
        consider(j);
    }
    return found;
}

// Hands the best k candidates of each model keypoint, nearest first, to take(modelIndex,
// candidate).
template <typename Record, typename Take>
void takeBestCandidates(DescriptorMatcher& m, const Record* model, const BinaryCode* modelCodes,
                        int32_t modelCount, const Record* query, const BinaryCode* queryCodes,
                        int32_t queryCount, Take take) {
    for (int32_t i = 0; i < modelCount; ++i) {
        const int32_t found = collectCandidates(m, model[i], modelCodes ? modelCodes + i : nullptr,
                                                query, queryCodes, queryCount, m.scratch.data());
        std::sort(m.scratch.data(), m.scratch.data() + found, byDistance);
        // With k = 2, five candidates give two pairs and a single one gives one. No model keypoint
        // gives more than k, which is why callers reserve k * modelCount pairs.
        for (int32_t c = 0; c < std::min(m.k, found); ++c) take(i, m.scratch[size_t(c)]);
    }
}

template <typename Record>
bool matchRecordsImpl(DescriptorMatcher& m, const Record* model, const BinaryCode* modelCodes,
                      int32_t modelCount, const Record* query, const BinaryCode* queryCodes,
                      int32_t queryCount) {
    // Reset first, so that an empty model or a failed reservation also leaves no pairs from the
    // previous call.
    m.pairCount = 0;
    if (modelCount < 1) return true;
    try {
        if (!m.reserveScratch(queryCount) || !m.reserveKeypointPairs(m.k * modelCount)) {
            return false;
        }
        takeBestCandidates(m, model, modelCodes, modelCount, query, queryCodes, queryCount,
                           [&](int32_t i, const MatchCandidate& candidate) {
                               KeypointPair& pair = m.pairs[size_t(m.pairCount)];
                               pair.index = i;
                               pair.distance = candidate.distance;
                               keypointRecordCopy(pair.first, model[i]);
                               keypointRecordCopy(pair.second, query[candidate.queryIndex]);
                               // These pointers lead into `pairs`, which was reserved at full size
                               // above and does not move during the fill.
                               m.sortedPairs[m.pairCount++] = &pair;
                           });
    } catch (const std::bad_alloc&) {
        m.pairCount = 0;
        return false;
    }
    // Only the pointers are reordered; `pairs` itself stays in model order, nearest first within
    // each model keypoint.
    std::sort(
        m.sortedPairs.data(), m.sortedPairs.data() + m.pairCount,
        [](const KeypointPair* a, const KeypointPair* b) { return a->distance < b->distance; });
    return true;
}

bool matchFeaturesImpl(DescriptorMatcher& m, const DetectedFeature* model,
                       const BinaryCode* modelCodes, int32_t modelCount,
                       const DetectedFeature* query, const BinaryCode* queryCodes,
                       int32_t queryCount) {
    m.featurePairCount = 0;
    if (modelCount < 1) return true;
    try {
        if (!m.reserveScratch(queryCount) || !m.reserveFeaturePairs(m.k * modelCount)) {
            return false;
        }
        takeBestCandidates(m, model, modelCodes, modelCount, query, queryCodes, queryCount,
                           [&](int32_t i, const MatchCandidate& candidate) {
                               // The count rises before the descriptors are copied. If memory runs
                               // out in between, the handler sets it back to zero, so a
                               // half-filled pair is not reported.
                               FeaturePair& pair = m.featurePairs[m.featurePairCount++];
                               pair.index = i;
                               pair.distance = candidate.distance;
                               pair.first.assign(model[i]);
                               pair.second.assign(query[candidate.queryIndex]);
                           });
        // The pairs themselves are sorted; moving one through a temporary copies descriptors.
        std::sort(
            m.featurePairs.data(), m.featurePairs.data() + m.featurePairCount,
            [](const FeaturePair& a, const FeaturePair& b) { return a.distance < b.distance; });
    } catch (const std::bad_alloc&) {
        m.featurePairCount = 0;
        return false;
    }
    return true;
}

}  // namespace

// The settings k, distanceLimit and hammingLimit are untouched, so the matcher can be used again
// and its buffers grow anew.
void DescriptorMatcher::release() {
    scratch.reset();
    scratchCapacity = 0;
    featurePairs.reset();
    featurePairCapacity = 0;
    featurePairCount = 0;
    pairs.reset();
    sortedPairs.reset();
    pairCapacity = 0;
    pairCount = 0;
}

bool DescriptorMatcher::reserveScratch(int32_t n) {
    return grow(scratch, scratchCapacity, n);
}

bool DescriptorMatcher::reserveKeypointPairs(int32_t n) {
    if (pairCapacity >= n) return true;
    // A local capacity goes to grow so that pairCapacity is raised only once both arrays exist. If
    // either allocation fails, both end up empty with capacity 0, which keeps the one number true
    // for the two.
    int32_t capacity = pairCapacity;
    if (!grow(pairs, capacity, n)) {
        pairCapacity = 0;
        sortedPairs.reset();
        return false;
    }
    try {
        sortedPairs = AllocArray<KeypointPair*>(size_t(capacity));
    } catch (const std::bad_alloc&) {
        pairs.reset();
        pairCapacity = 0;
        return false;
    }
    pairCapacity = capacity;
    return true;
}

bool DescriptorMatcher::reserveFeaturePairs(int32_t n) {
    return grow(featurePairs, featurePairCapacity, n);
}

bool matchDescriptors(DescriptorMatcher& m, const KeypointRecord* model,
                      const BinaryCode* modelCodes, int32_t modelCount, const KeypointRecord* query,
                      const BinaryCode* queryCodes, int32_t queryCount) {
    return matchRecordsImpl(m, model, modelCodes, modelCount, query, queryCodes, queryCount);
}

bool matchRecords(DescriptorMatcher& m, const KeypointRecord* model, int32_t modelCount,
                  const KeypointRecord* query, int32_t queryCount) {
    // Null codes switch the Hamming test off, so the descriptor distance decides alone.
    return matchRecordsImpl<KeypointRecord>(m, model, nullptr, modelCount, query, nullptr,
                                            queryCount);
}

bool matchFeatures(DescriptorMatcher& m, const DetectedFeature* model, int32_t modelCount,
                   const DetectedFeature* query, int32_t queryCount) {
    return matchFeaturesImpl(m, model, nullptr, modelCount, query, nullptr, queryCount);
}

// The code arrays run parallel to the features: modelCodes[i] belongs to model[i] and
// queryCodes[j] to query[j].
bool matchFeaturesCoded(DescriptorMatcher& m, const DetectedFeature* model,
                        const BinaryCode* modelCodes, int32_t modelCount,
                        const DetectedFeature* query, const BinaryCode* queryCodes,
                        int32_t queryCount) {
    return matchFeaturesImpl(m, model, modelCodes, modelCount, query, queryCodes, queryCount);
}

}  // namespace tarvo
