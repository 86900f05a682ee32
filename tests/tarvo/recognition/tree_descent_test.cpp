/*
 * Checks the nearest-centre search over one tree node, first with three children whose centres
 * arrive late and then with a leaf.
 */
#include "tarvo/recognition/retrieval/tree_descent.h"

#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(TreeDescent, NearestEntryTakesTheFirstOfEqualDistances) {
    std::vector<float> a(4, 1.0f), b(4, 2.0f), c(4, 1.0f), query(4, 1.4f);
    TreeNode node;
    ASSERT_TRUE(treeNodeAllocate(node, 3, 4));
    node.state = uint32_t(TreeNodeState::kInternal);
    const int32_t children[] = {5, 6, 7};
    ASSERT_TRUE(treeNodeSetChildren(node, children, 3));
    float distance = -1.0f;
    int32_t child = 0, entry = -1;
    EXPECT_FALSE(treeNodeNearestEntry(node, query.data(), distance, child, entry));  // no centres
    EXPECT_EQ(child, -1);
    treeNodeSetCentre(node, 0, b.data());
    treeNodeSetCentre(node, 1, a.data());
    treeNodeSetCentre(node, 2, c.data());
    ASSERT_TRUE(treeNodeNearestEntry(node, query.data(), distance, child, entry));
    EXPECT_EQ(entry, 1);
    EXPECT_EQ(child, 6);
    // The distance is a mean over the components: four differences of 0.4 give 0.16, where a plain
    // sum would give 0.64. Entry 0 at 2.0 is farther with 0.36.
    EXPECT_NEAR(distance, 0.16f, 1e-6f);

    TreeNode leaf;
    leaf.state = uint32_t(TreeNodeState::kLeaf);
    distance = 9.0f;
    child = 3;
    // A leaf succeeds without a search, so child is reset to -1 while distance keeps its old
    // value.
    ASSERT_TRUE(treeNodeNearestEntry(leaf, query.data(), distance, child, entry));
    EXPECT_EQ(child, -1);
    EXPECT_EQ(distance, 9.0f);
}

}  // namespace
}  // namespace tarvo
