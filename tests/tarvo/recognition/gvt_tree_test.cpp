/*
 * Checks how a GVT dictionary is read, written, built and searched, the GVT being a tree that
 * leads a descriptor to a leaf and from there to a model. GvtFile makes the bytes of a small
 * dictionary, LoadedGvt reads them, and the tests inspect the tree, search it or write it out
 * again. The refusal tests start from the same bytes and change one thing: a field, the links or
 * which allocation fails. The last test builds its tree by calls instead: create, init a node,
 * fill its slices, release.
 */
#include "tarvo/recognition/retrieval/gvt_tree.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/byte_streams.h"
#include "support/tarvo/counting_allocator.h"
#include "tarvo/recognition/retrieval/gvt_file.h"
#include "tarvo/recognition/retrieval/model_retriever.h"

namespace tarvo {
namespace {

// The seed alone decides the values, so a descriptor made again from a centroid's seed equals that
// centroid float for float.
std::vector<float> descriptor(float seed) {
    std::vector<float> d(128);
    for (int i = 0; i < 128; ++i) d[size_t(i)] = std::fabs(std::sin(seed * float(i + 1)));
    return d;
}

// A GVT file of a root with two leaves, one per model, written field by field. Further internal
// nodes of one child each (`chain`, the child of each) follow the three.
struct GvtFile {
    std::vector<int32_t> children = {1, 2};
    std::vector<int32_t> chain;
    uint32_t rootDim = 128;
    uint32_t secondLeafPoolIndex = 1;
    std::optional<uint64_t> childPoolSize;  // the children named, unless set
    std::optional<int32_t> nodes;           // three and the chain, unless set

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        // sizeof v decides how many bytes go out, hence the casts at the calls: a bare pool.size()
        // would write as many as size_t has on the platform.
        auto put = [&](auto v) {
            const auto* p = reinterpret_cast<const uint8_t*>(&v);
            out.insert(out.end(), p, p + sizeof v);
        };
        std::vector<int32_t> pool = children;
        pool.insert(pool.end(), chain.begin(), chain.end());
        const uint64_t poolSize = childPoolSize.value_or(pool.size());
        put(uint32_t(30));
        put(uint32_t(1));
        put(uint32_t(2));
        put(int32_t(1));  // one row
        put(uint32_t(7));
        put(uint32_t(8));
        put(int32_t(2));  // target table
        for (uint32_t t = 0; t < 2; ++t) {
            put(t);
            put(uint64_t(900 + t));
            put(int32_t(t));
            put(int32_t(t));
        }
        put(uint32_t(1));
        put(int32_t(-1));
        for (int32_t v : {2, 10, 30, 128}) put(v);
        put(0.0015f);
        put(nodes.value_or(int32_t(3 + chain.size())));
        put(int32_t(2));  // models
        put(poolSize);
        put(uint64_t(2 * 128));
        put(uint64_t(2));
        for (float w : {0.0f, 1.0f, 1.0f}) put(w);
        for (size_t k = 0; k < chain.size(); ++k) put(0.0f);
        // State, depth, dim and number of children come first in a record; the last value is the
        // index into the keypoint pool.
        const uint32_t records[3][6] = {{1, 0, rootDim, 2, 0xFFFFFFFF, 0xFFFFFFFF},
                                        {2, 1, 128, 0, 0, 0},
                                        {2, 1, 128, 0, 1, secondLeafPoolIndex}};
        for (const auto& r : records) {
            for (uint32_t v : r) put(v);
        }
        for (size_t k = 0; k < chain.size(); ++k) {
            // The stored depth is 1 however far down a chained node lies, so only the links tell
            // how long a path is.
            for (uint32_t v : {1u, 1u, 0u, 1u, 0xFFFFFFFFu, 0xFFFFFFFFu}) put(v);
        }
        // Slots past the named children hold 0, so a pool size of 31 has 31 entries behind it and
        // the file is not merely too short.
        for (size_t c = 0; c < poolSize; ++c) put(c < pool.size() ? pool[c] : 0);
        for (float seed : {1.0f, 2.0f}) {
            for (float v : descriptor(seed)) put(v);
        }
        for (int k = 0; k < 2; ++k) {
            for (float g : {10.0f + float(k), 20.0f, 1.0f, 0.5f, 0.0f, 5.0f}) put(g);
        }
        for (uint32_t m = 0; m < 2; ++m) {
            put(int32_t(1));
            put(uint32_t(m + 1));
            put(1.0f);
        }
        // The size is taken before put appends, so the trailer counts the bytes ahead of it and
        // not its own four.
        put(uint32_t(out.size()));
        return out;
    }
};

// The root's second child leads through `links` chained nodes to leaf 2, so leaf 2 lies
// links + 1 below the root.
GvtFile chainedTo(int32_t links) {
    // links must be at least 1, as the root's second child is node 3, the first of the chain. With
    // links = 2 the chain is {4, 2}, and the path 0, 3, 4, 2 puts the leaf three below the root.
    GvtFile f;
    f.children = {1, 3};
    for (int32_t k = 0; k < links; ++k) f.chain.push_back(k + 1 < links ? 4 + k : 2);
    return f;
}

struct LoadedGvt {
    explicit LoadedGvt(std::vector<uint8_t> bytes) : reader(std::move(bytes)) {
        ok = readGvtDictionary(&reader.stream, &dictionary);
    }
    fixture::MemoryReader reader;
    GvtDictionary dictionary;
    bool ok = false;
};

TEST(GvtTree, FileReadsBackToTheSameBytesAndRetrievesTheSeenModel) {
    const std::vector<uint8_t> bytes = GvtFile{}.bytes();
    LoadedGvt loaded(bytes);
    ASSERT_TRUE(loaded.ok);
    const GvtTree& tree = *loaded.dictionary.tree;
    EXPECT_EQ(tree.number_of_node_, 3);
    EXPECT_EQ(tree.nodes[0].child_[1], 2);
    EXPECT_EQ(loaded.dictionary.rows->rows[0].second, 8u);
    fixture::MemoryWriter writer;
    ASSERT_TRUE(writeGvtDictionary(&writer.stream, &loaded.dictionary));
    EXPECT_EQ(writer.stream.error, 0);
    EXPECT_EQ(writer.bytes, bytes);
    LoadedGvt again(writer.bytes);
    EXPECT_TRUE(again.ok);

    ModelRetriever retriever;
    ASSERT_TRUE(retriever.init());
    std::vector<KeypointRecord> frame(1);
    // Equal to the second centroid, so the search ends in leaf 2, which stands for model 1. The
    // count histogram below has ids of nodes, not of models, hence 2 there.
    const std::vector<float> seen = descriptor(2.0f);
    ASSERT_TRUE(keypointRecordSetDescriptor(frame[0], seen.data(), 128));
    int32_t ranked[2] = {-1, -1};
    float scores[2] = {};
    ASSERT_TRUE(retriever.retrieveModelsGvt(frame.data(), 1, 640, 480, tree, ranked, scores));
    EXPECT_EQ(ranked[0], 1);
    EXPECT_FLOAT_EQ(scores[0], 1.0f);
    EXPECT_FLOAT_EQ(scores[1], 0.0f);

    SparseVector counts;
    int32_t distinct = 0;
    ASSERT_TRUE(
        retriever.matchDatabase->gvtCountHistogram(frame.data(), 1, tree, counts, distinct));
    EXPECT_EQ(distinct, 1);
    EXPECT_EQ(counts.ids[0], 2u);
    EXPECT_FLOAT_EQ(counts.weights[0], 1.0f);
}

TEST(GvtTree, EveryFailedAllocationIsRefusedAndLeaksNothing) {
    const std::vector<uint8_t> bytes = GvtFile{}.bytes();
    // Fails the first allocation, then the second and so on. A load that succeeds is taken to mean
    // that k has passed the last one.
    for (uint64_t k = 1;; ++k) {
        tarvo::testing::CountingAllocator allocator;
        allocator.failAllocation(k);
        bool ok = false;
        {
            // The inner block destroys loaded before liveBlocks is read; memory it still held
            // would count as a leak.
            LoadedGvt loaded(bytes);
            ok = loaded.ok;
            if (!ok) {
                EXPECT_NE(loaded.reader.stream.error, 0) << k;
            }
        }
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
        if (ok) break;
        ASSERT_LT(k, 200u);
    }
}

TEST(GvtTree, RawKeypointsQuantiseLikeTheirRecordsAndThePoolsPrintTheirSizes) {
    LoadedGvt loaded(GvtFile{}.bytes());
    ASSERT_TRUE(loaded.ok);
    const GvtTree& tree = *loaded.dictionary.tree;
    // Raw keypoints are 136 floats, the descriptor first; the records hold the same descriptors.
    std::vector<float> raw(3 * 136, 0.0f);
    std::vector<KeypointRecord> records(3);
    const float seeds[3] = {2.0f, 1.0f, 2.0f};
    for (int k = 0; k < 3; ++k) {
        const std::vector<float> d = descriptor(seeds[k]);
        std::copy(d.begin(), d.end(), raw.begin() + k * 136);
        raw[size_t(k * 136 + 130)] = 1000.0f;  // geometry plays no part
        ASSERT_TRUE(keypointRecordSetDescriptor(records[size_t(k)], d.data(), 128));
    }
    ModelRetriever retriever;
    ASSERT_TRUE(retriever.init());
    TreeMatchDatabase& m = *retriever.matchDatabase;
    SparseVector fromRecords, fromRaw;
    ASSERT_TRUE(m.gvtPathHistogram(records.data(), 3, tree, fromRecords));
    ASSERT_TRUE(m.gvtPathHistogramRaw(raw.data(), 3, tree, fromRaw));
    ASSERT_EQ(fromRaw.count, 2);
    EXPECT_EQ(fromRecords.count, 2);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(fromRaw.ids[i], fromRecords.ids[i]);
        EXPECT_EQ(fromRaw.weights[i], fromRecords.weights[i]);
    }
    EXPECT_FLOAT_EQ(fromRaw.weights[1], 2.0f / 3.0f);  // leaf 2, reached twice of three

    SparseVector counts;
    int32_t distinct = 0;
    ASSERT_TRUE(m.quantizeRawDescriptors(raw.data(), 3, tree, counts, distinct));
    EXPECT_EQ(distinct, 2);
    EXPECT_EQ(counts.ids[1], 2u);
    EXPECT_EQ(counts.weights[1], 2.0f);  // occurrences, not normalised

    ::testing::internal::CaptureStdout();
    printGvtPool(tree);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[PRINT GVT STRUCTURE]\n"
              "dist_type_        = 2\n"
              "branch_factor_    = 10\n"
              "depth_            = 30\n"
              "dim_              = 128\n"
              "dscr_thresh_      = 0.001500\n"
              "number_of_node_   = 3\n"
              "number_of_model_  = 2\n"
              "[PRINT GVT STRUCTURE END]\n"
              "[PRINT GVT POOL]\n"
              "child_index_pool_size_ = 2\n"
              "centroid_pool_size_    = 256\n"
              "keypoint_pool_size     = 2\n"
              "[PRINT GVT POOL END]\n");
}

// One way to spoil a good file. The name ends up in the test's name, so it must be unique and use
// only letters, digits and underscores.
struct GvtDamage {
    const char* name;
    std::function<void(GvtFile&)> edit;
};

// The good file has nodes 0 to 2 and two entries in each of the child and keypoint pools. So index
// 3 is the first outside the nodes and 2 the first past the keypoints, a child pool of 1 cannot
// hold the root's two children, and 31 is one more than 3 nodes times ten.
const GvtDamage kGvtDamage[] = {
    {"ChildOutsideTheNodes", [](GvtFile& f) { f.children[1] = 3; }},
    {"RootAsChild", [](GvtFile& f) { f.children[1] = 0; }},
    {"NodeNamedTwice", [](GvtFile& f) { f.children[1] = 1; }},
    {"DimAbove128", [](GvtFile& f) { f.rootDim = 129; }},
    {"KeypointIndexPastThePool", [](GvtFile& f) { f.secondLeafPoolIndex = 2; }},
    {"ChildPoolTooSmall", [](GvtFile& f) { f.childPoolSize = 1; }},
    {"ChildPoolBeyondTenPerNode", [](GvtFile& f) { f.childPoolSize = 31; }},
    {"NegativeNodeCount", [](GvtFile& f) { f.nodes = -1; }},
    {"UnreachableCycle",
     [](GvtFile& f) {
         // Nodes 3 and 4 name each other. Both indices are in range and named once, so only the
         // fact that no path from the root reaches them gives the cycle away.
         f.chain = {4, 3};
     }},
    {"DeeperThan32", [](GvtFile& f) { f = chainedTo(32); }},
};

class DamagedGvt : public ::testing::TestWithParam<GvtDamage> {};

TEST_P(DamagedGvt, IsRefusedWithTheErrorFlagSet) {
    GvtFile file;
    GetParam().edit(file);
    LoadedGvt loaded(file.bytes());
    EXPECT_FALSE(loaded.ok);
    EXPECT_NE(loaded.reader.stream.error, 0);
}

TEST(GvtTree, PathsOf32BelowTheRootLoad) {
    // The leaf lies 31 + 1 = 32 below the root, and three nodes with 31 chained ones make 34. One
    // link more is refused.
    LoadedGvt loaded(chainedTo(31).bytes());
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.dictionary.tree->number_of_node_, 34);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedGvt, ::testing::ValuesIn(kGvtDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GvtTree, BuiltTreePrintsItsSlicesAndCollectsDescendants) {
    GvtTree tree;
    ASSERT_TRUE(gvtCreate(tree, 3, 10, 30, 2, 2, 2));
    // Takes two child indices and 2 * 2 centroid floats from the pools, which leaves no child
    // index for later and makes a count of 3 centroid floats wrong.
    ASSERT_TRUE(gvtInitNode(tree, 0, 1, 2, 0, 2));
    EXPECT_FALSE(gvtInitNode(tree, 0, 1, 2, 0, 2));  // has its slices already
    const int32_t children[] = {1, 2};
    const float centres[] = {0.0f, 0.0f, 1.0f, 1.0f};
    ASSERT_TRUE(gvtSetNodeChildren(tree, 0, children, 2));
    ASSERT_TRUE(gvtSetNodeCentroids(tree, 0, centres, 4));
    EXPECT_FALSE(gvtSetNodeCentroids(tree, 0, centres, 3));
    EXPECT_EQ(gvtAllocChildIndices(tree, 1), nullptr);  // pool used up
    EXPECT_TRUE(gvtSetNodeIds(tree.nodes[1], 0, 0));
    EXPECT_FALSE(gvtSetNodeIds(tree.nodes[1], 0, 0));
    EXPECT_EQ(tree.nodes[1].state_, 3u);

    // The squared distance is 0.81 + 0.64 = 1.45 to the first centre and 0.01 + 0.04 = 0.05 to the
    // second. The result is the child's node index, position its place among the children.
    const float query[] = {0.9f, 0.8f};
    float distance = 0.0f;
    int32_t position = -1;
    EXPECT_EQ(gvtNearestChild(tree.nodes[0], query, distance, position), 2);
    EXPECT_EQ(position, 1);

    int32_t out[2] = {}, count = 0;
    EXPECT_FALSE(gvtCollectDescendants(tree, 0, count, out, 2));  // an exact fit reports false
    EXPECT_EQ(count, 2);
    int32_t room[3] = {};
    EXPECT_TRUE(gvtCollectDescendants(tree, 0, count, room, 3));

    ::testing::internal::CaptureStdout();
    gvtPrintNodeFull(tree.nodes[0]);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "depth_ = 0\nstate_ = 1\nnchild_ = 2\ndim_ = 2\nchild_:0 = 1\nchild_:1 = 2\n"
              "0.000000\n0.000000\n1.000000\n1.000000\n");
    gvtReleaseChildPool(tree);
    EXPECT_EQ(tree.nodes[0].child_, nullptr);
}

}  // namespace
}  // namespace tarvo
