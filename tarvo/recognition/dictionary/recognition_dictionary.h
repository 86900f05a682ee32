// A recognition dictionary in memory: the target table and the database with its vocabulary
// tree, node weights, per-group word vectors, centroid store, model keypoints and their codes.
//
// A loaded database satisfies: node 0 is the root and no entry names it; every child index names
// a node and no node is named twice; every node is at most 32 levels below the root; an internal
// node has entry arrays and a centre for each entry whose ids are set; a leaf has no entry arrays
// and one leaf keypoint. From then on it is only read, and the hot loops check nothing.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/recognition/dictionary/model_keypoint_set.h"
#include "tarvo/recognition/dictionary/sparse_vector.h"
#include "tarvo/recognition/dictionary/target_table.h"
#include "tarvo/recognition/dictionary/tree_node.h"
#include "tarvo/recognition/matching/binary_code_table.h"

namespace tarvo {

constexpr uint32_t kMaxTreeNodes = 2560000;
constexpr int32_t kMaxDictionaryGroups = 10000;
// Retrieval counts votes per model in a table of this size.
constexpr int32_t kMaxDictionaryTargets = 10000;
// Nodes a descent may pass below the root.
constexpr int32_t kMaxTreeDepth = 32;
// The only distance kind that retrieval scores.
constexpr int32_t kHistogramIntersection = 2;

struct RecognitionDatabase {
    ~RecognitionDatabase();

    uint32_t word0 = 1;
    uint32_t word1 = 0;
    uint32_t hasKeypointSet = 0;
    uint32_t hasCentroids = 0;
    int32_t dist_type_ = kHistogramIntersection;
    int32_t branch_factor_ = 10;
    int32_t depth_ = 30;
    float dscr_thresh_ = 0.0015f;  // largest accepted mean squared difference at a leaf
    int32_t nodeCount = 0;
    int32_t groupCount = 0;
    AllocArray<TreeNode> nodes;
    AllocArray<TreeNode*> nodeTable;
    AllocArray<float> nodeWeights;
    AllocArray<SparseVector> groupVectors;
    AllocArray<uint32_t> entryModelIds;
    AllocArray<uint32_t> entrySubIds;
    AllocArray<int32_t> entryChildren;
    AllocArray<const float*> entryCentres;
    int32_t entryCount = 0;
    Owned<ModelKeypointSet> keypointSet;
    Owned<CentroidStore> centroids;
    Owned<BinaryCodeTable> codes;

    const TreeNode& node(int32_t i) const { return *nodeTable[size_t(i)]; }
};

void recognitionDatabaseInit(RecognitionDatabase& db);
void recognitionDatabaseClear(RecognitionDatabase& db);
// Sets every node's parent from the entries naming it and the root's to kRootParent. Refuses
// (false) a tree without nodes, a child index outside the nodes, an entry naming the root, a node
// named twice, and a node whose chain of parents does not reach the root within 32 steps.
bool linkTreeParents(RecognitionDatabase& db);
// Gives every entry of an internal node its centre and every leaf its keypoint, then validates
// every node.
bool linkTreeCentres(RecognitionDatabase& db);
bool buildBinaryCodes(RecognitionDatabase& db);

class RecognitionDictionary {
public:
    virtual ~RecognitionDictionary();

    // Takes both as the caller's; false when either is already set.
    bool attach(RecognitionDatabase* database, TargetTable* table);
    // Frees (or forgets, when borrowed) both; false when there is nothing.
    bool release();

    // The target count of the keypoint set; 0 without one.
    int32_t targetCount() const;

    uint64_t version = 0;
    uint64_t headerValue1 = 0;
    uint64_t headerValue2 = 0;
    bool borrowed = false;
    RecognitionDatabase* database = nullptr;
    TargetTable* targets = nullptr;
    Owned<RecognitionDatabase> ownedDatabase_;
    Owned<TargetTable> ownedTargets_;
};

}  // namespace tarvo
