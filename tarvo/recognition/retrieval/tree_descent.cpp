/*
 * Searches one node of the tree for the child to descend into, by a linear scan that skips entries
 * without a centre.
 */
#include "tarvo/recognition/retrieval/tree_descent.h"

#include <cfloat>

#include "tarvo/imgproc/matching/vector_distances.h"

namespace tarvo {

bool treeNodeNearestEntry(const TreeNode& node, const float* query, float& distance, int32_t& child,
                          int32_t& entry) {
    child = -1;
    if (node.is(TreeNodeState::kLeaf) || node.is(TreeNodeState::kRejected)) return true;
    if (node.n <= 0 || node.centres == nullptr) return false;
    float best = FLT_MAX;
    int32_t bestEntry = -1;
    for (int32_t j = 0; j < node.n; ++j) {
        if (node.centres[j] == nullptr) continue;
        const float d = squaredDistanceBounded(query, node.centres[j], int32_t(node.dim), &best) /
                        float(node.dim);
        if (best > d) {
            best = d;
            bestEntry = j;
        }
    }
    // Also reached when no distance came out below FLT_MAX, as with NaN input; child is then -1
    // while distance and entry keep the caller's values.
    if (bestEntry < 0) return false;
    distance = best;
    child = node.children[bestEntry];
    entry = bestEntry;
    return true;
}

}  // namespace tarvo
