// The targets of a dictionary: for each, the key the application knows it by, its model index
// (its place in the keypoint set and the code table) and its group. Retrieval ranks groups; the
// group lists expand a ranked group into its models.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

// Marks an unset index, key part or group throughout recognition.
constexpr int32_t kUnsetIndex = int32_t(0x80000001u);
constexpr uint64_t kUnsetKey = 0xFFFFFFFF80000001ull;

struct TargetEntry {
    uint32_t sourceIndex = uint32_t(kUnsetIndex);
    uint64_t targetKey = kUnsetKey;
    int32_t modelIndex = kUnsetIndex;
    int32_t group = kUnsetIndex;
};

struct TargetTable {
    int32_t count = 0;
    AllocArray<TargetEntry> entries;
    // List g holds the model index of every entry of group g, in entry order.
    AllocArray<AllocArray<int32_t>> groupLists;
    bool groupsBuilt = false;
};

// Frees the entries; the group lists stay.
bool targetTableClear(TargetTable& t);
// Rebuilds the entries from parallel arrays, keeping those of state 0 or 3. Fails when a kept
// entry's key or model index repeats at any later index, or a kept model or group is unset.
bool targetTableBuild(TargetTable& t, const int32_t* states, const uint64_t* keys,
                      const int32_t* models, const int32_t* groups, int32_t n);
// The number of distinct group values.
int32_t targetTableCountGroups(const TargetTable& t);
// The largest number of models in one group list; 0 without lists.
int32_t targetTableLargestGroup(const TargetTable& t);
bool targetTableGetKey(const TargetTable& t, int32_t i, uint64_t& key);
// Copies at most `room` model indices of group g; n = the number copied (0 on failure).
bool targetTableGroupModels(const TargetTable& t, int32_t g, int32_t* out, int32_t room,
                            int32_t& n);
// Makes one list per distinct group value; fails without entries or when the values are not
// exactly 0 .. g - 1.
bool targetTableBuildGroups(TargetTable& t);
// Fill the caller's array (resized to count) in entry order.
bool targetTableKeys(const TargetTable& t, AllocArray<uint64_t>& out);
bool targetTableModels(const TargetTable& t, AllocArray<int32_t>& out);
bool targetTableGroups(const TargetTable& t, AllocArray<int32_t>& out);

}  // namespace tarvo
