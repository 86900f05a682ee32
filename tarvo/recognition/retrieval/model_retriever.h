// Vocabulary-tree retrieval: which targets of the bound dictionary deserve descriptor matching.
//
// The frame's keypoints are quantised through the dictionary's tree into a bag-of-words query
// vector over tree nodes, every group is scored by histogram intersection of that vector with
// its stored one, and the groups come back best first. In the main mode (1) keypoints are first
// matched to leaf keypoints, and only matches that agree on a target's centre shape the vector.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/recognition/dictionary/recognition_dictionary.h"
#include "tarvo/recognition/matching/keypoint_records.h"
#include "tarvo/recognition/retrieval/growable_list.h"
#include "tarvo/recognition/retrieval/gvt_tree.h"
#include "tarvo/recognition/retrieval/hough_verifier.h"
#include "tarvo/recognition/retrieval/tree_descent.h"

namespace tarvo {

enum class RetrievalMode : int32_t {
    kMatchVerifiedHistogram = 1,
    kMatchVerifiedHistogramKnn = 3,
    kPathHistogram = 4,
};

constexpr int32_t kMaxQueryKeypoints = 8192;

// Scratch of the queries, sized once for the largest one and reused.
class TreeMatchDatabase {
public:
    virtual ~TreeMatchDatabase() = default;

    // Allocates the match weights, reserves the lists and makes the Hough verifier; false when
    // memory runs out.
    bool init();

    // Each fills `out` (ids ascending, L1-normalised unless every weight was 0). False on more
    // than 8192 keypoints, a distance kind other than histogram intersection, a non-leaf in the
    // leaf list, or when memory runs out.
    bool matchVerifiedHistogram(const KeypointRecord* keypoints, int32_t count, int32_t width,
                                int32_t height, const RecognitionDatabase& db, SparseVector& out);
    bool matchVerifiedHistogramKnn(const KeypointRecord* keypoints, int32_t count, int32_t width,
                                   int32_t height, const RecognitionDatabase& db,
                                   SparseVector& out);
    bool pathHistogram(const KeypointRecord* keypoints, int32_t count,
                       const RecognitionDatabase& db, SparseVector& out);
    bool ancestorHistogram(const int32_t* leafNodes, int32_t n, const RecognitionDatabase& db,
                           SparseVector& out);

    AllocArray<float> matchWeights;
    GrowableList<int32_t> distinctNodes;
    GrowableList<int32_t> pathNodes;
    AllocArray<uint32_t> modelVotes;
    AllocArray<KeypointPair> gvtPairs;
    AllocArray<KeypointPair> gvtKeptPairs;
    AllocArray<KeypointRecord> gvtRecords;
    AllocArray<GeometryPair> matches;
    AllocArray<int32_t> keptIndices;
    AllocArray<int32_t> leafNodes;
    Owned<HoughVerifier> hough;

    // The same on a GVT tree (gvt_matching.cpp). The raw forms take keypoints of 136 floats
    // whose first 128 are the descriptor. The count forms weigh every node reached below the
    // root by its number of occurrences, unnormalised, and give the number of distinct nodes.
    bool matchAgainstDatabase(const KeypointRecord* keypoints, int32_t count, int32_t width,
                              int32_t height, const GvtTree& tree, SparseVector& out);
    bool gvtPathHistogram(const KeypointRecord* keypoints, int32_t count, const GvtTree& tree,
                          SparseVector& out);
    bool gvtPathHistogramRaw(const float* raw, int32_t count, const GvtTree& tree,
                             SparseVector& out);
    bool gvtCountHistogram(const KeypointRecord* keypoints, int32_t count, const GvtTree& tree,
                           SparseVector& out, int32_t& distinct);
    bool quantizeRawDescriptors(const float* raw, int32_t count, const GvtTree& tree,
                                SparseVector& out, int32_t& distinct);

    // The histogram of pathNodes, weighted by `weights`.
    bool histogramFromPaths(const float* weights, SparseVector& out);

private:
    int32_t collectLeafMatches(const KeypointRecord* keypoints, int32_t count,
                               const RecognitionDatabase& db);
    template <typename Descriptor>
    bool gvtPaths(Descriptor descriptor, int32_t count, const GvtTree& tree, SparseVector& out);
    template <typename Descriptor>
    bool gvtCounts(Descriptor descriptor, int32_t count, const GvtTree& tree, SparseVector& out,
                   int32_t& distinct, int oomNumber);
    int32_t collectLeafMatchesExhaustive(const KeypointRecord* keypoints, int32_t count,
                                         const RecognitionDatabase& db);
};

struct ScoredGroup {
    int32_t group;
    float score;
};

class ModelRetriever {
public:
    virtual ~ModelRetriever() = default;

    // Makes the query scratch; false when memory runs out (every query then fails).
    bool init();
    bool modelRetrieverReserve(int32_t n);

    // Writes every group of `db`, best first, with its similarity in [0, 1]: `rankedGroups` and
    // `scores` need room for the database's group count. False, with the outputs untouched, for
    // an unknown mode or when the query fails.
    bool retrieveModels(const KeypointRecord* keypoints, int32_t count, int32_t width,
                        int32_t height, const RecognitionDatabase& db, int32_t* rankedGroups,
                        float* scores, int32_t mode);
    // retrieveModels over the models of a GVT tree.
    bool retrieveModelsGvt(const KeypointRecord* keypoints, int32_t count, int32_t width,
                           int32_t height, const GvtTree& tree, int32_t* rankedModels,
                           float* scores);
    // Only the query vector of retrieveModels.
    bool computeQueryVector(const KeypointRecord* keypoints, int32_t count, int32_t width,
                            int32_t height, const RecognitionDatabase& db, SparseVector& query,
                            int32_t mode);

    Owned<TreeMatchDatabase> matchDatabase;
    AllocArray<ScoredGroup> scoredGroups;
    int32_t scoredCapacity = 0;
};

}  // namespace tarvo
