/*
 * Builds the list of kept targets from parallel input arrays and answers questions about it.
 * targetTableBuild comes first; targetTableBuildGroups then derives one model list per group from
 * the entries, and the group queries read those lists, not the entries. Rebuilding the entries
 * does not refresh the lists, so the groups have to be built again afterwards. The remaining
 * functions copy one field of the entries out in entry order.
 */
#include "tarvo/recognition/dictionary/target_table.h"

#include <algorithm>
#include <new>

namespace tarvo {

bool targetTableClear(TargetTable& t) {
    t.entries.reset();
    t.count = 0;
    return true;
}

bool targetTableBuild(TargetTable& t, const int32_t* states, const uint64_t* keys,
                      const int32_t* models, const int32_t* groups, int32_t n) {
    targetTableClear(t);
    auto kept = [&](int32_t i) { return states[i] == 0 || states[i] == 3; };
    int32_t keptCount = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!kept(i)) continue;
        ++keptCount;
        // Later indices count even when their state drops them, but a dropped index is not
        // compared with later ones. With one key at two indices, states {0, 1} fail and states {1,
        // 0} pass.
        for (int32_t j = i + 1; j < n; ++j) {
            if (keys[i] == keys[j] || models[i] == models[j]) return false;
        }
    }
    try {
        t.entries = AllocArray<TargetEntry>(size_t(keptCount));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (!kept(i)) continue;
        if (models[i] == kUnsetIndex || groups[i] == kUnsetIndex) {
            // Clears the entries already written, so a failed build leaves an empty table.
            targetTableClear(t);
            return false;
        }
        // count is also the write position. States {0, 1, 3} give two entries whose sourceIndex
        // values are 0 and 2, so a position in the table is not an input index.
        t.entries[t.count++] = {uint32_t(i), keys[i], models[i], groups[i]};
    }
    return true;
}

namespace {

// Without memory for a sorted copy, the distinct values are counted by repeatedly selecting the
// next larger one.
int32_t countDistinctBySelection(const TargetTable& t) {
    int32_t distinct = 0;
    bool have = false;
    int32_t last = 0;
    for (;;) {
        bool found = false;
        int32_t next = 0;
        for (int32_t i = 0; i < t.count; ++i) {
            const int32_t g = t.entries[size_t(i)].group;
            if ((!have || g > last) && (!found || g < next)) {
                next = g;
                found = true;
            }
        }
        if (!found) return distinct;
        ++distinct;
        last = next;
        have = true;
    }
}

int32_t countDistinct(const TargetTable& t) {
    try {
        AllocArray<int32_t> groups{size_t(t.count)};
        for (int32_t i = 0; i < t.count; ++i) groups[size_t(i)] = t.entries[size_t(i)].group;
        std::sort(groups.begin(), groups.end());
        return int32_t(std::unique(groups.begin(), groups.end()) - groups.begin());
    } catch (const std::bad_alloc&) {
        return countDistinctBySelection(t);
    }
}

}  // namespace

int32_t targetTableCountGroups(const TargetTable& t) {
    return countDistinct(t);
}

int32_t targetTableLargestGroup(const TargetTable& t) {
    size_t largest = 0;
    for (const auto& list : t.groupLists) largest = std::max(largest, list.size());
    return int32_t(largest);
}

bool targetTableGetKey(const TargetTable& t, int32_t i, uint64_t& key) {
    if (i < 0 || i >= t.count) return false;
    key = t.entries[size_t(i)].targetKey;
    return true;
}

bool targetTableGroupModels(const TargetTable& t, int32_t g, int32_t* out, int32_t room,
                            int32_t& n) {
    n = 0;
    if (!t.groupsBuilt || g < 0 || size_t(g) >= t.groupLists.size()) return false;
    const auto& list = t.groupLists[size_t(g)];
    // A list longer than room is cut short and still reported as success; a negative room counts
    // as 0.
    const int32_t copied = std::min(int32_t(list.size()), std::max(room, 0));
    std::copy(list.begin(), list.begin() + copied, out);
    n = copied;
    return true;
}

bool targetTableBuildGroups(TargetTable& t) {
    if (t.count == 0) return false;
    const int32_t g = targetTableCountGroups(t);
    t.groupLists.reset();
    t.groupsBuilt = false;
    try {
        AllocArray<int32_t> sizes{size_t(g)};
        for (int32_t i = 0; i < t.count; ++i) {
            const int32_t group = t.entries[size_t(i)].group;
            // g is the number of distinct values, so when all of them lie in 0 to g - 1 each one
            // occurs and no list is empty. Groups {0, 2, 2} give g = 2, and the value 2 is
            // refused.
            if (group < 0 || group >= g) return false;
            ++sizes[size_t(group)];
        }
        AllocArray<AllocArray<int32_t>> lists{size_t(g)};
        for (int32_t k = 0; k < g; ++k)
            lists[size_t(k)] = AllocArray<int32_t>(size_t(sizes[size_t(k)]));
        // filled holds the next free place in each list. Groups {1, 0, 1} with models {7, 8, 9}
        // give the lists {8} and {7, 9}.
        AllocArray<int32_t> filled{size_t(g)};
        for (int32_t i = 0; i < t.count; ++i) {
            const TargetEntry& e = t.entries[size_t(i)];
            lists[size_t(e.group)][filled[size_t(e.group)]++] = e.modelIndex;
        }
        // Moved in only when complete, so an allocation failure leaves the table without lists,
        // not with half of them.
        t.groupLists = std::move(lists);
    } catch (const std::bad_alloc&) {
        return false;
    }
    t.groupsBuilt = true;
    return true;
}

namespace {

template <typename T, typename Field>
bool fillList(const TargetTable& t, AllocArray<T>& out, Field field) {
    try {
        // An array that already has the right size is reused, and every element is overwritten
        // below.
        if (out.size() != size_t(t.count)) out = AllocArray<T>(size_t(t.count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t i = 0; i < t.count; ++i) out[size_t(i)] = field(t.entries[size_t(i)]);
    return true;
}

}  // namespace

bool targetTableKeys(const TargetTable& t, AllocArray<uint64_t>& out) {
    return fillList(t, out, [](const TargetEntry& e) { return e.targetKey; });
}

bool targetTableModels(const TargetTable& t, AllocArray<int32_t>& out) {
    return fillList(t, out, [](const TargetEntry& e) { return e.modelIndex; });
}

bool targetTableGroups(const TargetTable& t, AllocArray<int32_t>& out) {
    return fillList(t, out, [](const TargetEntry& e) { return e.group; });
}

}  // namespace tarvo
