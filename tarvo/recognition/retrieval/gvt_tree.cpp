/*
 * Builds, fills and searches a tree whose child lists and centroids are slices of shared pools.
 * gvtCreate() allocates the nodes and the pools, gvtInitNode() cuts a node's two slices in call
 * order, and gvtSetNodeChildren() and gvtSetNodeCentroids() copy data into them. Slices are not
 * handed back singly: a pool is dropped whole, after the node pointers into it are gone.
 * gvtNearestChild() makes one step of a descent, and gvtCollectDescendants() lists a subtree.
 */
#include "tarvo/recognition/retrieval/gvt_tree.h"

#include <cfloat>
#include <cstdio>
#include <new>

#include "tarvo/imgproc/matching/vector_distances.h"

namespace tarvo {

namespace {

constexpr uint32_t kUnset = 0xFFFFFFFFu;

// Slices taken from the block dangle after this, so the nodes are freed or their pointers nulled
// beforehand. With remaining at 0, take() returns null for any n above 0.
template <typename T>
void resetPool(GvtPool<T>& pool) {
    pool.block.reset();
    pool.size = 0;
    pool.remaining = 0;
    pool.cursor = nullptr;
}

// Empties the pool before allocating, so that if AllocArray throws, size, remaining and cursor
// describe an empty pool.
template <typename T>
void makePool(GvtPool<T>& pool, uint64_t size) {
    resetPool(pool);
    pool.block = AllocArray<T>(size);
    pool.size = size;
    pool.remaining = size;
    pool.cursor = pool.block.data();
}

}  // namespace

void gvtInit(GvtTree& tree) {
    gvtClear(tree);
    tree.word0 = 1;
    tree.word1 = -1;
    tree.dist_type_ = 2;
    tree.branch_factor_ = 10;
    tree.depth_ = 30;
    tree.dim_ = 0;
    tree.dscr_thresh_ = 0.0015f;
}

// Frees the storage but leaves parameters such as branch_factor_ and dim_ alone; gvtInit() sets
// those back to their defaults.
void gvtClear(GvtTree& tree) {
    tree.nodes.reset();
    tree.nodeWeights.reset();
    tree.modelVectors.reset();
    tree.number_of_node_ = 0;
    tree.number_of_model_ = 0;
    resetPool(tree.childPool);
    resetPool(tree.centroidPool);
    resetPool(tree.keypointPool);
}

// A negative count or a failed allocation leaves a cleared tree, and the parameters are stored
// only once the arrays exist. number_of_node_ is the bound the other functions check node indices
// against.
bool gvtCreate(GvtTree& tree, int32_t nodes, int32_t branchFactor, int32_t depth, int32_t dim,
               uint64_t childPoolSize, uint64_t keypointPoolSize) {
    gvtClear(tree);
    if (nodes < 0 || dim < 0) return false;
    try {
        tree.nodes = AllocArray<GvtNode>(uint64_t(nodes));
        makePool(tree.childPool, childPoolSize);
        // Tests dim x childPoolSize for overflow before multiplying; a wrapped product would make
        // a centroid pool too small for its children. Throwing reuses the cleanup below.
        if (childPoolSize != 0 && uint64_t(dim) > UINT64_MAX / childPoolSize)
            throw std::bad_alloc();
        makePool(tree.centroidPool, uint64_t(dim) * childPoolSize);
        makePool(tree.keypointPool, keypointPoolSize);
    } catch (const std::bad_alloc&) {
        gvtClear(tree);
        return false;
    }
    for (KeypointGeometry& g : tree.keypointPool.block) g = KeypointGeometry{};
    tree.branch_factor_ = branchFactor;
    tree.depth_ = depth;
    tree.dim_ = dim;
    tree.number_of_node_ = nodes;
    return true;
}

int32_t* gvtAllocChildIndices(GvtTree& tree, uint64_t n) {
    return tree.childPool.take(n);
}

float* gvtAllocCentroids(GvtTree& tree, uint64_t n) {
    return tree.centroidPool.take(n);
}

bool gvtInitNode(GvtTree& tree, int32_t index, uint32_t state, int32_t nchild, uint32_t depth,
                 uint32_t dim) {
    if (index < 0 || index >= tree.number_of_node_ || nchild < 0) return false;
    GvtNode& node = tree.nodes[size_t(index)];
    // A node gets its slices once: the pools only move forward, so a second pair would strand the
    // first.
    if (node.child_ != nullptr || node.centroids != nullptr) return false;
    node.state_ = state;
    node.nchild_ = nchild;
    node.depth_ = depth;
    node.dim_ = dim;
    if (nchild == 0) return true;
    // Both pools are checked before either is cut, so a refusal consumes nothing. Dividing avoids
    // overflow in nchild x dim: with 1000 floats left and dim 128, 1000 / 128 is 7, so 8 children,
    // which need 1024, are refused.
    if (tree.childPool.remaining < uint64_t(nchild) ||
        tree.centroidPool.remaining / (dim == 0 ? 1 : dim) < uint64_t(nchild)) {
        return false;
    }
    node.child_ = gvtAllocChildIndices(tree, uint64_t(nchild));
    node.centroids = gvtAllocCentroids(tree, uint64_t(nchild) * dim);
    return true;
}

// The count must equal the nchild_ given to gvtInitNode(), which is the slice's length. A count
// below 1 succeeds before the index is looked at, so a childless node needs no special case.
bool gvtSetNodeChildren(GvtTree& tree, int32_t index, const int32_t* src, int32_t count) {
    if (count < 1) return true;
    if (index < 0 || index >= tree.number_of_node_) return false;
    GvtNode& node = tree.nodes[size_t(index)];
    if (count != node.nchild_ || node.child_ == nullptr) return false;
    for (int32_t c = 0; c < count; ++c) node.child_[c] = src[c];
    return true;
}

bool gvtSetNodeCentroids(GvtTree& tree, int32_t index, const float* src, int64_t count) {
    if (count < 1) return true;
    if (index < 0 || index >= tree.number_of_node_) return false;
    GvtNode& node = tree.nodes[size_t(index)];
    if (count != int64_t(node.nchild_) * node.dim_ || node.centroids == nullptr) return false;
    for (int64_t i = 0; i < count; ++i) node.centroids[i] = src[i];
    return true;
}

void gvtReleaseChildPool(GvtTree& tree) {
    for (GvtNode& node : tree.nodes) node.child_ = nullptr;
    resetPool(tree.childPool);
}

// Child lists stay usable: gvtCollectDescendants() still works afterwards, while gvtNearestChild()
// returns -1 for want of centroids.
void gvtReleaseCentroidPool(GvtTree& tree) {
    for (GvtNode& node : tree.nodes) node.centroids = nullptr;
    resetPool(tree.centroidPool);
}

bool gvtSetNodeIds(GvtNode& node, uint32_t id0, uint32_t id1) {
    // One id already set is enough to refuse, even if the new ids are the same. The old ids stay,
    // but state 3 stops gvtNearestChild() at this node.
    if (node.id0 != kUnset || node.id1 != kUnset) {
        node.state_ = 3;
        return false;
    }
    node.id0 = id0;
    node.id1 = id1;
    return true;
}

bool gvtGetNodeIds(const GvtNode& node, uint32_t& id0, uint32_t& id1) {
    id0 = node.id0;
    id1 = node.id1;
    return true;
}

int32_t gvtNearestChild(const GvtNode& node, const float* query, float& distance,
                        int32_t& position) {
    if (node.state_ == 2 || node.state_ == 3) return -1;
    if (node.nchild_ <= 0 || node.child_ == nullptr || node.centroids == nullptr) return -1;
    float best = FLT_MAX;
    int32_t at = -1;
    for (int32_t c = 0; c < node.nchild_; ++c) {
        const float d = squaredDistanceBounded(query, node.centroids + size_t(c) * node.dim_,
                                               int(node.dim_), &best) /
                        float(node.dim_);
        // The division makes d a mean: 128 components each off by 0.1 sum to 1.28 and give 0.01. A
        // NaN is never below best, so if no distance compares lower, at stays -1.
        if (d < best) {
            best = d;
            at = c;
        }
    }
    if (at < 0) return -1;
    distance = best;
    position = at;
    return node.child_[at];
}

bool gvtCollectDescendants(const GvtTree& tree, int32_t start, int32_t& count, int32_t* out,
                           int32_t max) {
    count = 0;
    if (max == 0 || start < 0 || start >= tree.number_of_node_) return false;
    AllocArray<int32_t> stack;
    try {
        stack = AllocArray<int32_t>(uint64_t(tree.number_of_node_));
    } catch (const std::bad_alloc&) {
        return false;
    }
    int32_t top = 0;
    stack[top++] = start;
    while (top > 0) {
        // The last child pushed is expanded first, while siblings are written together: if 0 has
        // children 1 and 2, 1 has 3 and 2 has 5, the output is 1, 2, 5, 3. Child indices are used
        // here as node positions, so they must be valid. start itself is not written.
        const GvtNode& node = tree.nodes[size_t(stack[size_t(--top)])];
        if (node.state_ != 1 || node.child_ == nullptr) continue;
        for (int32_t c = 0; c < node.nchild_; ++c) {
            // The exact fit reports failure: the last slot is taken as full.
            if (count == max) return false;
            out[count++] = node.child_[c];
            if (count == max) return false;
            if (top < tree.number_of_node_) stack[top++] = node.child_[c];
        }
    }
    return true;
}

void printGvtStructure(const GvtTree& tree) {
    std::puts("[PRINT GVT STRUCTURE]");
    std::printf("dist_type_        = %d\n", tree.dist_type_);
    std::printf("branch_factor_    = %d\n", tree.branch_factor_);
    std::printf("depth_            = %d\n", tree.depth_);
    std::printf("dim_              = %d\n", tree.dim_);
    std::printf("dscr_thresh_      = %f\n", double(tree.dscr_thresh_));
    std::printf("number_of_node_   = %d\n", tree.number_of_node_);
    std::printf("number_of_model_  = %d\n", tree.number_of_model_);
    std::puts("[PRINT GVT STRUCTURE END]");
}

void printGvtPool(const GvtTree& tree) {
    printGvtStructure(tree);
    std::puts("[PRINT GVT POOL]");
    std::printf("child_index_pool_size_ = %zu\n", size_t(tree.childPool.size));
    std::printf("centroid_pool_size_    = %zu\n", size_t(tree.centroidPool.size));
    std::printf("keypoint_pool_size     = %zu\n", size_t(tree.keypointPool.size));
    std::puts("[PRINT GVT POOL END]");
}

void gvtPrintNode(const GvtNode& node) {
    std::printf("depth_ = %d\n", int(node.depth_));
    std::printf("state_ = %d\n", int(node.state_));
    std::printf("nchild_ = %d\n", node.nchild_);
    std::printf("dim_ = %d\n", int(node.dim_));
}

void gvtPrintNodeFull(const GvtNode& node) {
    gvtPrintNode(node);
    for (int32_t c = 0; c < node.nchild_ && node.child_ != nullptr; ++c) {
        std::printf("child_:%d = %d\n", c, node.child_[c]);
    }
    // The slice holds nchild_ x dim_ floats.
    const size_t floats = node.centroids != nullptr ? size_t(node.nchild_) * node.dim_ : 0;
    for (size_t i = 0; i < floats; ++i) std::printf("%f\n", double(node.centroids[i]));
}

}  // namespace tarvo
