/*
 * Reads a GVT dictionary from a byte stream and writes one back, field by field in one fixed
 * order, so reader and writer must change together. Reading checks counts and pool sizes before it
 * allocates with them, then loads the node records and the pools. Nodes carry no offsets: each
 * takes its slice of the child and centroid pools in node order, and only then can the links be
 * checked for a proper tree. The model vectors follow, and a byte total closes the stream. A
 * failed read can leave the dictionary partly filled.
 */
#include "tarvo/recognition/retrieval/gvt_file.h"

#include <new>

#include "tarvo/recognition/dictionary/dictionary_file.h"
#include "tarvo/recognition/dictionary/recognition_dictionary.h"

namespace tarvo {

namespace {

// Lies above every depth that treeShapeIsSound stores, so it cannot be mistaken for a found one.
constexpr uint8_t kUnknownDepth = 0xFF;

}  // namespace

namespace {

// In id1 this marks a node without a stored keypoint; any other value must index the keypoint
// pool.
constexpr uint32_t kUnset = 0xFFFFFFFFu;
constexpr uint32_t kMaxChildren = 10;

// Sets the cursor to the start with the whole block still to take. When memory runs out the pool
// keeps its former state, because the block is assigned only after the allocation has succeeded.
template <typename T>
bool makePool(GvtPool<T>& pool, uint64_t size) {
    try {
        pool.block = AllocArray<T>(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    pool.size = size;
    pool.remaining = size;
    pool.cursor = pool.block.data();
    return true;
}

// Every child names a node other than the root, no node is named twice, and every named node
// reaches the root within the deepest allowed path.
bool treeShapeIsSound(const GvtTree& tree) {
    const int32_t n = tree.number_of_node_;
    AllocArray<int32_t> parent;
    AllocArray<uint8_t> depth;  // kUnknownDepth until found
    try {
        parent = AllocArray<int32_t>(uint64_t(n));
        depth = AllocArray<uint8_t>(uint64_t(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Node 0 is the root, the one depth known from the start; a parent of -1 means that no node
    // has named this one yet.
    for (int32_t i = 0; i < n; ++i) {
        parent[size_t(i)] = -1;
        depth[size_t(i)] = i == 0 ? 0 : kUnknownDepth;
    }
    for (int32_t i = 0; i < n; ++i) {
        const GvtNode& node = tree.nodes[size_t(i)];
        for (int32_t c = 0; c < node.nchild_; ++c) {
            const int32_t child = node.child_[c];
            // Refusing 0 keeps the root without a parent, and refusing a child that already has
            // one rules out shared subtrees. Each upward walk below therefore has a single path.
            if (child <= 0 || child >= n || parent[size_t(child)] != -1) return false;
            parent[size_t(child)] = i;
        }
    }
    for (int32_t i = 1; i < n; ++i) {
        // A node that no other names is passed over, since a descent from the root cannot get to
        // it. Its children, if it has some, are refused: their walk ends at -1.
        if (parent[size_t(i)] == -1 || depth[size_t(i)] != kUnknownDepth) continue;
        int32_t at = i, steps = 0;
        // Climbs only to the nearest ancestor of known depth, so no stretch is walked twice. A
        // cycle never meets the root and is stopped by the step limit.
        while (at != 0 && depth[size_t(at)] == kUnknownDepth) {
            at = parent[size_t(at)];
            if (at < 0 || ++steps > kMaxTreeDepth) return false;
        }
        if (depth[size_t(at)] + steps > kMaxTreeDepth) return false;
        // Fills in the depths along the climbed path. If the climb took 2 steps to an ancestor at
        // depth 3, node i gets 5 and its parent 4.
        for (int32_t k = i, d = depth[size_t(at)] + steps; k != at; k = parent[size_t(k)], --d) {
            depth[size_t(k)] = uint8_t(d);
        }
    }
    return true;
}

bool readModelVectors(FieldReader& in, GvtTree& tree) {
    try {
        tree.modelVectors = AllocArray<SparseVector>(uint64_t(tree.number_of_model_));
    } catch (const std::bad_alloc&) {
        in.fail();
        return false;
    }
    for (SparseVector& v : tree.modelVectors) {
        int32_t count = 0;
        if (!in.read(count)) return false;
        // A vector may not have more entries than the tree has nodes; the check precedes the
        // allocation it bounds.
        if (count > tree.number_of_node_) return false;
        // A negative count is read as an empty vector, not as an error.
        if (count < 0) count = 0;
        if (!sparseVectorResize(v, count)) {
            in.fail();
            return false;
        }
        if (count > 0 &&
            (!in.readArray(v.ids, uint64_t(count)) || !in.readArray(v.weights, uint64_t(count)))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Leaves child_ and centroids alone: they point into pools that readGvtTree loads after all node
// records.
bool readGvtNode(FieldReader& in, GvtNode& node) {
    uint32_t nchild = 0;
    if (!in.read(node.state_) || !in.read(node.depth_) || !in.read(node.dim_) || !in.read(nchild) ||
        !in.read(node.id0) || !in.read(node.id1)) {
        return false;
    }
    // The query is 128 floats; a node has at most 10 children.
    if (node.dim_ > kMaxTreeDim || nchild > kMaxChildren) return false;
    node.nchild_ = int32_t(nchild);
    return true;
}

void writeGvtNode(FieldWriter& out, const GvtNode& node) {
    out.write(node.state_);
    out.write(node.depth_);
    out.write(node.dim_);
    out.write(uint32_t(node.nchild_));
    out.write(node.id0);
    out.write(node.id1);
}

bool readGvtTree(FieldReader& in, GvtTree& tree) {
    gvtClear(tree);
    int32_t nodes = 0, models = 0;
    if (!in.read(tree.word0) || !in.read(tree.word1) || !in.read(tree.dist_type_) ||
        !in.read(tree.branch_factor_) || !in.read(tree.depth_) || !in.read(tree.dim_) ||
        !in.read(tree.dscr_thresh_) || !in.read(nodes) || !in.read(models)) {
        return false;
    }
    if (nodes < 0 || uint32_t(nodes) > kMaxTreeNodes || models < 0 ||
        models > kMaxDictionaryTargets || tree.dim_ < 0 || uint32_t(tree.dim_) > kMaxTreeDim) {
        return false;
    }
    uint64_t childSize = 0, centroidSize = 0, keypointSize = 0;
    if (!in.read(childSize) || !in.read(centroidSize) || !in.read(keypointSize)) return false;
    const auto n = uint64_t(nodes);
    // The limits build on each other, and the bounded node count keeps the products far from
    // overflow. Three nodes allow at most 30 child entries and, at 128 floats each, 3840 centroid
    // floats.
    if (childSize > kMaxChildren * n || centroidSize > childSize * kMaxTreeDim ||
        keypointSize > n) {
        return false;
    }
    try {
        tree.nodes = AllocArray<GvtNode>(n);
        tree.nodeWeights = AllocArray<float>(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    tree.number_of_node_ = nodes;
    tree.number_of_model_ = models;
    if (!makePool(tree.childPool, childSize) || !makePool(tree.centroidPool, centroidSize) ||
        !makePool(tree.keypointPool, keypointSize)) {
        return false;
    }
    if (nodes != 0) {
        if (!in.readArray(tree.nodeWeights.data(), n)) return false;
        for (GvtNode& node : tree.nodes) {
            if (!readGvtNode(in, node)) return false;
        }
    }
    if (!in.readArray(tree.childPool.block.data(), childSize) ||
        !in.readArray(tree.centroidPool.block.data(), centroidSize)) {
        return false;
    }
    // Slices follow node order: if the first two inner nodes have 2 and 3 children, they get child
    // entries 0-1 and 2-4. Both pools are checked before either is drawn on, so a take never
    // passes the end of a block.
    for (GvtNode& node : tree.nodes) {
        if (node.nchild_ == 0) continue;
        const auto children = uint64_t(node.nchild_);
        if (tree.childPool.remaining < children ||
            tree.centroidPool.remaining < children * node.dim_) {
            return false;
        }
        node.child_ = tree.childPool.take(children);
        node.centroids = tree.centroidPool.take(children * node.dim_);
    }
    for (KeypointGeometry& g : tree.keypointPool.block) {
        if (!readKeypointGeometry(in, g)) return false;
    }
    // matchAgainstDatabase indexes the keypoint pool with id1 after testing only for kUnset, so
    // the range has to be settled here.
    for (const GvtNode& node : tree.nodes) {
        if (node.id1 != kUnset && node.id1 >= keypointSize) return false;
    }
    // Needs the child_ pointers set above, and must pass before a descent may follow them.
    if (!treeShapeIsSound(tree)) return false;
    return readModelVectors(in, tree);
}

// Writes the pools as whole blocks and no node offsets, so the blocks must already hold the slices
// in node order for readGvtTree to hand them out again correctly.
void writeGvtTree(FieldWriter& out, const GvtTree& tree) {
    out.write(tree.word0);
    out.write(tree.word1);
    out.write(tree.dist_type_);
    out.write(tree.branch_factor_);
    out.write(tree.depth_);
    out.write(tree.dim_);
    out.write(tree.dscr_thresh_);
    out.write(tree.number_of_node_);
    out.write(tree.number_of_model_);
    out.write(tree.childPool.size);
    out.write(tree.centroidPool.size);
    out.write(tree.keypointPool.size);
    if (tree.number_of_node_ != 0) {
        out.writeArray(tree.nodeWeights.data(), uint64_t(tree.number_of_node_));
        for (const GvtNode& node : tree.nodes) writeGvtNode(out, node);
    }
    out.writeArray(tree.childPool.block.data(), tree.childPool.size);
    out.writeArray(tree.centroidPool.block.data(), tree.centroidPool.size);
    for (const KeypointGeometry& g : tree.keypointPool.block) writeKeypointGeometry(out, g);
    for (int32_t m = 0; m < tree.number_of_model_; ++m) {
        const SparseVector& v = tree.modelVectors[size_t(m)];
        out.write(v.count);
        if (v.count > 0) {
            out.writeArray(v.ids, uint64_t(v.count));
            out.writeArray(v.weights, uint64_t(v.count));
        }
    }
}

bool readGvtDictionary(DataStream* stream, GvtDictionary* dictionary) {
    if (stream == nullptr || dictionary == nullptr) return false;
    streamClearError(stream);
    FieldReader in(*stream);
    GvtDictionary& d = *dictionary;
    // For content that was read without trouble but is not acceptable; the stream itself has no
    // error then, so the flag is set by hand.
    auto refuse = [&] {
        in.fail();
        return false;
    };
    uint32_t tag = 0;
    if (!in.read(tag)) return false;
    if (tag != kGvtDictionaryTag) return refuse();
    d.headerPair[0] = 1;
    d.headerPair[1] = 2;
    if (!in.read(d.headerPair[0]) || !in.read(d.headerPair[1])) return false;
    int32_t rows = 0;
    try {
        d.rows = makeOwned<NodeRowTable>();
        if (!in.read(rows)) return false;
        if (rows < 0 || uint32_t(rows) > kMaxTreeNodes) return refuse();
        d.rows->rows = AllocArray<NodeRow>(uint64_t(rows));
        d.rows->count = rows;
        d.targets = makeOwned<TargetTable>();
        d.tree = makeOwned<GvtTree>();
    } catch (const std::bad_alloc&) {
        return refuse();
    }
    for (NodeRow& row : d.rows->rows) {
        if (!in.read(row.first) || !in.read(row.second)) return false;
    }
    if (!readTargetTable(in, *d.targets)) return false;
    gvtInit(*d.tree);
    if (!readGvtTree(in, *d.tree)) return refuse();
    // Taken before the total is read, because that read would count its own 4 bytes. The
    // comparison uses the low 32 bits.
    const uint64_t expected = in.bytes();
    uint32_t total = 0;
    if (!in.read(total)) return false;
    if (total != uint32_t(expected)) return refuse();
    return true;
}

bool writeGvtDictionary(DataStream* stream, const GvtDictionary* dictionary) {
    if (stream == nullptr || dictionary == nullptr) return false;
    streamClearError(stream);
    FieldWriter out(*stream);
    const GvtDictionary& d = *dictionary;
    // Tested before the first write, so a refused dictionary puts no bytes into the stream.
    if (!d.rows || (d.rows->count > 0 && !d.rows->rows) || !d.tree) {
        out.fail();
        return false;
    }
    out.write(kGvtDictionaryTag);
    out.write(d.headerPair[0]);
    out.write(d.headerPair[1]);
    out.write(d.rows->count);
    for (int32_t r = 0; r < d.rows->count; ++r) {
        out.write(d.rows->rows[size_t(r)].first);
        out.write(d.rows->rows[size_t(r)].second);
    }
    writeTargetTable(out, d.targets.get());
    writeGvtTree(out, *d.tree);
    // The argument is evaluated before the write, so the total leaves out its own 4 bytes, as the
    // reader expects.
    out.write(uint32_t(out.bytes()));
    return true;
}

}  // namespace tarvo
