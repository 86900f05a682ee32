// A node of a dictionary's vocabulary tree. Entry j of a node is (model id, sub-id, child,
// centre). Model ids below kCentroidModelBase name a model keypoint (model id = target, sub-id =
// keypoint index) whose child is a leaf; larger ids name row sub-id of centroid id
// (model id - kCentroidModelBase) and their child is an internal node. 0xFFFFFFFF is unset.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/recognition/matching/keypoint_records.h"

namespace tarvo {

enum class TreeNodeState : uint32_t { kNew = 0, kInternal = 1, kLeaf = 2, kRejected = 3 };

constexpr uint32_t kCentroidModelBase = 1000000;
constexpr uint32_t kUnsetId = 0xFFFFFFFFu;
constexpr int32_t kMaxTreeEntries = 10;
constexpr uint32_t kMaxTreeDim = 128;
// Parent value of the root.
constexpr int32_t kRootParent = int32_t(0x80000001u);

class TreeNode {
public:
    virtual ~TreeNode();

    uint32_t state = 0;  // a TreeNodeState; files may hold other values, which stay as read
    int32_t nodeTag = -1;
    int32_t parent = -1;
    uint32_t* modelIds = nullptr;
    uint32_t* subIds = nullptr;
    uint32_t dim = 0;  // floats of the entry centres
    int32_t n = 0;     // entries
    int32_t* children = nullptr;
    const float** centres = nullptr;
    KeypointRecord* leaf = nullptr;  // the model keypoint a leaf stands for, not owned
    bool borrowed = false;           // the entry arrays are slices of the database's arrays

    AllocArray<uint32_t> ownModelIds_;
    AllocArray<uint32_t> ownSubIds_;
    AllocArray<int32_t> ownChildren_;
    AllocArray<const float*> ownCentres_;

    bool is(TreeNodeState s) const { return state == uint32_t(s); }
};

bool treeNodeAllocate(TreeNode& node, int32_t n, uint32_t dim);
bool treeNodeAttach(TreeNode& node, int32_t n, uint32_t dim, uint32_t* modelIds, uint32_t* subIds,
                    int32_t* children, const float** centres);
bool treeNodeClear(TreeNode& node);
bool treeNodeSetChildren(TreeNode& node, const int32_t* indices, int32_t count);
bool treeNodeSetCentre(TreeNode& node, int32_t j, const float* centre);
// Sets both ids only while both are unset; an entry already set stays and the call succeeds.
bool treeNodeSetIds(TreeNode& node, int32_t j, uint32_t modelId, uint32_t subId);
// The first call stores the record; a second marks the node rejected and fails.
bool treeNodeSetLeaf(TreeNode& node, KeypointRecord* record);
const float* treeNodeGetCentre(const TreeNode& node, int32_t j);
bool treeNodeGetIds(const TreeNode& node, int32_t j, uint32_t& modelId, uint32_t& subId);
bool treeNodeValidate(const TreeNode& node);

// The cluster centres of a dictionary's internal entries: per id a run of rows of `width` floats.
class CentroidStore {
public:
    virtual ~CentroidStore();

    uint32_t word0 = 0;
    uint32_t word1 = 0;
    uint32_t width = 0;
    int32_t idCount = 0;
    AllocArray<float*> rows;  // first float of each id's rows
    AllocArray<uint32_t> rowCounts;
    AllocArray<float> block;  // all rows, in single-block mode
    uint32_t totalFloats = 0;
    bool singleBlock = false;
};

bool centroidStoreAllocate(CentroidStore& s, int32_t ids, uint32_t width,
                           const uint32_t* rowCounts);
bool centroidStoreSetRow(CentroidStore& s, int32_t id, uint32_t row, const float* src,
                         uint32_t width);
// Every store made here is one block, and no id owns a part of it to free: false.
bool centroidStoreFreeId(CentroidStore& s, int32_t id);
const float* centroidStoreGetRow(const CentroidStore& s, int32_t id, uint32_t row);
bool centroidStoreGetRowCount(const CentroidStore& s, int32_t id, uint32_t& count);
bool centroidStoreClear(CentroidStore& s);

}  // namespace tarvo
