// The search step of a descent through a dictionary's vocabulary tree.
#pragma once

#include <cstdint>

#include "tarvo/recognition/dictionary/tree_node.h"

namespace tarvo {

// The entry whose centre is nearest to `query` by mean squared difference over the node's dim;
// the first of equal distances wins. A leaf or rejected node is true with child -1 and the other
// outputs untouched; false when no entry has a centre.
bool treeNodeNearestEntry(const TreeNode& node, const float* query, float& distance, int32_t& child,
                          int32_t& entry);

}  // namespace tarvo
