/*
 * Keeps the entry arrays of tree nodes and the rows of centroids their entries can point to. A
 * node either allocates its four arrays or attaches to slices of shared ones, and the setters and
 * getters work through the same raw pointers in both cases. Allocating or attaching resets the
 * entries, so ids, children and centres are filled in afterwards, and treeNodeValidate is meant
 * for the finished node. A CentroidStore puts the rows of all its ids in one float block.
 */
#include "tarvo/recognition/dictionary/tree_node.h"

#include <new>

namespace tarvo {

TreeNode::~TreeNode() {
    treeNodeClear(*this);
}

bool treeNodeClear(TreeNode& node) {
    // Borrowed arrays are not freed, but their centres are set to null, so the shared arrays must
    // still exist at this point. The loop needs n, which is therefore reset further down. state,
    // dim and parent are left alone.
    if (node.borrowed) {
        for (int32_t j = 0; j < node.n; ++j) {
            if (node.centres != nullptr) node.centres[j] = nullptr;
        }
    } else {
        node.ownModelIds_.reset();
        node.ownSubIds_.reset();
        node.ownChildren_.reset();
        node.ownCentres_.reset();
    }
    node.modelIds = nullptr;
    node.subIds = nullptr;
    node.children = nullptr;
    node.centres = nullptr;
    node.leaf = nullptr;
    node.n = 0;
    node.borrowed = false;
    return true;
}

namespace {

// Needs all four arrays with n slots each. The child value -1 is one that linkTreeParents refuses,
// so each entry must be given a real child before linking.
void resetEntries(TreeNode& node) {
    for (int32_t j = 0; j < node.n; ++j) {
        node.modelIds[j] = kUnsetId;
        node.subIds[j] = kUnsetId;
        node.children[j] = -1;
        node.centres[j] = nullptr;
    }
}

}  // namespace

bool treeNodeAllocate(TreeNode& node, int32_t n, uint32_t dim) {
    treeNodeClear(node);
    if (n < 0) return false;
    try {
        node.ownModelIds_ = AllocArray<uint32_t>(size_t(n));
        node.ownSubIds_ = AllocArray<uint32_t>(size_t(n));
        node.ownChildren_ = AllocArray<int32_t>(size_t(n));
        node.ownCentres_ = AllocArray<const float*>(size_t(n));
    } catch (const std::bad_alloc&) {
        // Frees whichever arrays were obtained before the failure; the raw pointers are still
        // null.
        treeNodeClear(node);
        return false;
    }
    node.modelIds = node.ownModelIds_.data();
    node.subIds = node.ownSubIds_.data();
    node.children = node.ownChildren_.data();
    node.centres = node.ownCentres_.data();
    node.n = n;
    node.dim = dim;
    resetEntries(node);
    return true;
}

bool treeNodeAttach(TreeNode& node, int32_t n, uint32_t dim, uint32_t* modelIds, uint32_t* subIds,
                    int32_t* children, const float** centres) {
    treeNodeClear(node);
    node.modelIds = modelIds;
    node.subIds = subIds;
    node.children = children;
    node.centres = centres;
    node.n = n;
    node.dim = dim;
    node.borrowed = true;
    // Overwrites whatever the slices held, so ids and children have to be written after attaching,
    // not before.
    resetEntries(node);
    return true;
}

// The count must match the node exactly. The indices themselves are not checked here;
// linkTreeParents does that.
bool treeNodeSetChildren(TreeNode& node, const int32_t* indices, int32_t count) {
    if (node.children == nullptr || count != node.n) return false;
    for (int32_t j = 0; j < count; ++j) node.children[j] = indices[j];
    return true;
}

// Keeps only the pointer, so the floats must outlive their use through the node.
bool treeNodeSetCentre(TreeNode& node, int32_t j, const float* centre) {
    if (j < 0 || j >= node.n || node.centres == nullptr) return false;
    node.centres[j] = centre;
    return true;
}

bool treeNodeSetIds(TreeNode& node, int32_t j, uint32_t modelId, uint32_t subId) {
    if (j < 0 || j >= node.n || node.modelIds == nullptr || node.subIds == nullptr) return false;
    // The first ids stay: after (5, 7), a call with (6, 1) changes nothing and still returns true.
    // An entry with just one id set also counts as taken.
    if (node.modelIds[j] == kUnsetId && node.subIds[j] == kUnsetId) {
        node.modelIds[j] = modelId;
        node.subIds[j] = subId;
    }
    return true;
}

bool treeNodeSetLeaf(TreeNode& node, KeypointRecord* record) {
    // A second keypoint marks the node rejected as well as failing. A null record leaves the place
    // open for a later call.
    if (node.leaf != nullptr) {
        node.state = uint32_t(TreeNodeState::kRejected);
        return false;
    }
    node.leaf = record;
    return true;
}

const float* treeNodeGetCentre(const TreeNode& node, int32_t j) {
    if (j < 0 || j >= node.n || node.centres == nullptr) return nullptr;
    return node.centres[j];
}

// An entry without ids still succeeds and yields kUnsetId, so callers have to test for it
// themselves.
bool treeNodeGetIds(const TreeNode& node, int32_t j, uint32_t& modelId, uint32_t& subId) {
    if (j < 0 || j >= node.n || node.modelIds == nullptr || node.subIds == nullptr) return false;
    modelId = node.modelIds[j];
    subId = node.subIds[j];
    return true;
}

bool treeNodeValidate(const TreeNode& node) {
    if (node.is(TreeNodeState::kInternal)) {
        if (node.modelIds == nullptr || node.subIds == nullptr || node.children == nullptr) {
            return false;
        }
        for (int32_t j = 0; j < node.n; ++j) {
            // An entry with either id unset may lack a centre.
            const bool set = node.modelIds[j] != kUnsetId && node.subIds[j] != kUnsetId;
            if (set && (node.centres == nullptr || node.centres[j] == nullptr)) return false;
        }
        return node.leaf == nullptr;
    }
    if (node.is(TreeNodeState::kLeaf)) {
        return node.modelIds == nullptr && node.subIds == nullptr && node.children == nullptr &&
               node.centres == nullptr && node.leaf != nullptr;
    }
    // A node in any other state passes unexamined.
    return true;
}

CentroidStore::~CentroidStore() {
    centroidStoreClear(*this);
}

bool centroidStoreClear(CentroidStore& s) {
    s.rows.reset();
    s.rowCounts.reset();
    s.block.reset();
    s.totalFloats = 0;
    s.singleBlock = false;
    s.width = 0;
    s.idCount = 0;
    return true;
}

bool centroidStoreAllocate(CentroidStore& s, int32_t ids, uint32_t width,
                           const uint32_t* rowCounts) {
    centroidStoreClear(s);
    if (ids < 0) return false;
    uint64_t total = 0;
    for (int32_t i = 0; i < ids; ++i) total += uint64_t(rowCounts[i]) * width;
    // totalFloats is 32 bits wide, so a larger sum is refused before anything is allocated.
    if (total > UINT32_MAX) return false;
    try {
        s.rows = AllocArray<float*>(size_t(ids));
        s.rowCounts = AllocArray<uint32_t>(size_t(ids));
        s.block = AllocArray<float>(size_t(total));
    } catch (const std::bad_alloc&) {
        centroidStoreClear(s);
        return false;
    }
    s.idCount = ids;
    s.width = width;
    s.totalFloats = uint32_t(total);
    s.singleBlock = true;
    size_t offset = 0;
    // Row counts {2, 0, 3} at width 4 need 20 floats and give the offsets 0, 8 and 8. Ids 1 and 2
    // then share an address, and only the row count keeps id 1 from reading the rows of id 2.
    for (int32_t i = 0; i < ids; ++i) {
        s.rowCounts[size_t(i)] = rowCounts[i];
        s.rows[size_t(i)] = s.block ? s.block.data() + offset : nullptr;
        offset += size_t(rowCounts[i]) * width;
    }
    return true;
}

bool centroidStoreSetRow(CentroidStore& s, int32_t id, uint32_t row, const float* src,
                         uint32_t width) {
    // The id range is tested before rowCounts and rows are indexed by it. On a cleared store
    // idCount is 0, so every id is refused.
    if (id < 0 || id >= s.idCount || width != s.width || row >= s.rowCounts[size_t(id)] ||
        s.rows[size_t(id)] == nullptr) {
        return false;
    }
    float* dst = s.rows[size_t(id)] + size_t(row) * width;
    for (uint32_t i = 0; i < width; ++i) dst[i] = src[i];
    return true;
}

// Always refuses: the rows of all ids lie in one block, and one id's share cannot be given back
// alone.
bool centroidStoreFreeId(CentroidStore&, int32_t) {
    return false;
}

// The result points into the block and lasts until the next clear or allocate. linkTreeCentres
// relies on null for a row that does not exist.
const float* centroidStoreGetRow(const CentroidStore& s, int32_t id, uint32_t row) {
    if (s.idCount == 0 || id < 0 || id >= s.idCount || s.rows[size_t(id)] == nullptr ||
        row >= s.rowCounts[size_t(id)]) {
        return nullptr;
    }
    return s.rows[size_t(id)] + size_t(row) * s.width;
}

bool centroidStoreGetRowCount(const CentroidStore& s, int32_t id, uint32_t& count) {
    if (id < 0 || id >= s.idCount || s.rows[size_t(id)] == nullptr) return false;
    count = s.rowCounts[size_t(id)];
    return true;
}

}  // namespace tarvo
