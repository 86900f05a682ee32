// The GVT vocabulary tree: a second form of vocabulary tree that keeps its nodes' child lists,
// cluster centroids and leaf keypoint geometries in three pools owned by the tree, and one word
// vector per model. Nothing of the exported interface reaches it; it has its own file (tag 30)
// and matching path.
//
// A tree read from a file satisfies what a descent needs: every child index names a node other
// than the root, no node is named twice, no node lies more than 32 levels below the root, node
// dims are at most 128 and every set keypoint index names an entry of the keypoint pool.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/recognition/dictionary/sparse_vector.h"
#include "tarvo/recognition/matching/keypoint_records.h"

namespace tarvo {

class GvtNodeBase {
public:
    virtual ~GvtNodeBase() = default;
};

class GvtNode : public GvtNodeBase {
public:
    uint32_t depth_ = 0;
    uint32_t state_ = 0;  // as TreeNode: 1 internal, 2 leaf, 3 rejected
    int32_t nchild_ = 0;
    uint32_t dim_ = 0;
    int32_t* child_ = nullptr;   // nchild_ child indices, a slice of the child-index pool
    float* centroids = nullptr;  // nchild_ x dim_ floats, a slice of the centroid pool
    uint32_t id0 = 0xFFFFFFFFu;  // a leaf matches only when set
    uint32_t id1 = 0xFFFFFFFFu;  // index of the leaf's geometry in the keypoint pool
};

template <typename T>
struct GvtPool {
    uint64_t size = 0;
    uint64_t remaining = 0;
    AllocArray<T> block;
    T* cursor = nullptr;

    // The next n entries, or null when fewer remain.
    T* take(uint64_t n) {
        if (n > remaining) return nullptr;
        T* slice = cursor;
        cursor += n;
        remaining -= n;
        return slice;
    }
};

struct GvtTree {
    uint32_t word0 = 1;
    int32_t word1 = -1;
    int32_t dist_type_ = 2;
    int32_t branch_factor_ = 10;
    int32_t depth_ = 30;
    int32_t dim_ = 0;
    float dscr_thresh_ = 0.0015f;
    int32_t number_of_node_ = 0;
    int32_t number_of_model_ = 0;
    AllocArray<GvtNode> nodes;
    AllocArray<float> nodeWeights;
    AllocArray<SparseVector> modelVectors;
    GvtPool<int32_t> childPool;
    GvtPool<float> centroidPool;
    GvtPool<KeypointGeometry> keypointPool;
};

void gvtInit(GvtTree& tree);
void gvtClear(GvtTree& tree);
// Nodes, a child pool of childPoolSize, a centroid pool of dim x childPoolSize floats and a
// keypoint pool of geometries set to -1. False when memory runs out.
bool gvtCreate(GvtTree& tree, int32_t nodes, int32_t branchFactor, int32_t depth, int32_t dim,
               uint64_t childPoolSize, uint64_t keypointPoolSize);
int32_t* gvtAllocChildIndices(GvtTree& tree, uint64_t n);
float* gvtAllocCentroids(GvtTree& tree, uint64_t n);
bool gvtInitNode(GvtTree& tree, int32_t index, uint32_t state, int32_t nchild, uint32_t depth,
                 uint32_t dim);
bool gvtSetNodeChildren(GvtTree& tree, int32_t index, const int32_t* src, int32_t count);
bool gvtSetNodeCentroids(GvtTree& tree, int32_t index, const float* src, int64_t count);
void gvtReleaseChildPool(GvtTree& tree);
void gvtReleaseCentroidPool(GvtTree& tree);
// Sets both ids while both are unset; otherwise the node becomes rejected and the call fails.
bool gvtSetNodeIds(GvtNode& node, uint32_t id0, uint32_t id1);
bool gvtGetNodeIds(const GvtNode& node, uint32_t& id0, uint32_t& id1);
// The child index of the nearest centroid by mean squared difference over the node's dim_
// (the first of equal distances wins), with its distance and position; -1, outputs untouched,
// for a leaf, a rejected node or a node without children.
int32_t gvtNearestChild(const GvtNode& node, const float* query, float& distance,
                        int32_t& position);
// Every node below `start`, depth first; false when max is 0 or `count` reaches max.
bool gvtCollectDescendants(const GvtTree& tree, int32_t start, int32_t& count, int32_t* out,
                           int32_t max);

void printGvtStructure(const GvtTree& tree);
void printGvtPool(const GvtTree& tree);
void gvtPrintNode(const GvtNode& node);
void gvtPrintNodeFull(const GvtNode& node);

}  // namespace tarvo
