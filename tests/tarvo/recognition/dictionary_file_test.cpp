/*
 * Tests reading and writing the recognition dictionary format through in-memory streams. A
 * FixtureDictionary describes the content, writeDictionaryBytes turns it into bytes, and Loaded
 * runs the loader on them and keeps the result together with the reader. The tests then look at
 * the linked tree, save the dictionary again and compare bytes, make single allocations fail, or
 * damage one part of a good dictionary and expect a refusal. Bad content is reported both by a
 * false result and by the stream's error flag, so the two are checked together. Most cases start
 * from smallDictionary(), and their numbers depend on its two targets and six nodes.
 */
#include "tarvo/recognition/dictionary/dictionary_file.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/tarvo/byte_streams.h"
#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/dictionary_fixture.h"
#include "support/tarvo/printed_lines.h"
#include "support/tarvo/recognition_scene.h"

namespace tarvo {
namespace {

using fixture::FixtureDictionary;
using fixture::FixtureKeypoint;
using fixture::FixtureNode;

FixtureKeypoint keypoint(float seed) {
    // The descriptor is a fixed function of the seed, so a test can recompute any value, and
    // different seeds keep the keypoints apart.
    FixtureKeypoint k;
    for (int i = 0; i < 128; ++i)
        k.descriptor[size_t(i)] = std::fabs(std::sin(seed * float(i + 1)));
    k.geometry[0] = seed;
    k.geometry[1] = seed * 2;
    k.radius = 12;
    return k;
}

// Two targets of two keypoints. The root holds one centroid entry over target 0's keypoints
// and a keypoint entry for each of target 1's.
FixtureDictionary smallDictionary() {
    FixtureDictionary d;
    // The eight bytes are all different, so a shortened or reordered read would show.
    d.headerValue2 = 0x1122334455667788ull;
    for (int t = 0; t < 2; ++t) {
        fixture::FixtureTarget target;
        target.sourceIndex = uint32_t(t);
        target.key = 1000 + uint64_t(t);
        target.modelIndex = t;
        target.group = t;
        target.width = 320 + uint32_t(t);
        target.height = 240;
        // The seeds are 1.0 and 1.5 for target 0, and 2.0 and 2.5 for target 1.
        target.keypoints = {keypoint(1.0f + float(t)), keypoint(1.5f + float(t))};
        d.targets.push_back(target);
    }
    // The three lists run in parallel: model id, sub id, child node. Model id 1000000 with sub id
    // 0 resolves to row 0 of centroid id 0 and leads to node 1; model id 1 with sub id 1 resolves
    // to keypoint 1 of target 1 and leads to node 3.
    FixtureNode root{1, 7, 128, {1000000, 1, 1}, {0, 0, 1}, {1, 2, 3}};
    // Both entries are keypoints of target 0 and lead to nodes 4 and 5. Nodes 2 to 5 keep their
    // defaults and serve as the leaves.
    FixtureNode inner{1, 8, 128, {0, 0}, {0, 1}, {4, 5}};
    d.nodes = {root, inner, {}, {}, {}, {}};
    d.nodeWeights = {0.0f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f};
    // A group's ids are the nodes on the way from the root to its keypoints: 0, 1, 4, 5 for target
    // 0 and 0, 2, 3 for target 1. The weights of a group add up to 1.
    d.groups = {{{0, 1, 4, 5}, {0.0f, 0.3f, 0.3f, 0.4f}, {}}, {{0, 2, 3}, {0.0f, 0.5f, 0.5f}, {}}};
    d.rowCounts = {1};
    d.centroidRows = {std::vector<float>(128, 0.25f)};
    return d;
}

// Loading happens in the constructor, so a test must look at ok before it uses dictionary. The
// reader stays alive beside it so that stream.error can be read afterwards.
struct Loaded {
    explicit Loaded(std::vector<uint8_t> bytes) : reader(std::move(bytes)) {
        ok = recognitionDictionaryLoad(&reader.stream, &dictionary);
    }
    fixture::MemoryReader reader;
    RecognitionDictionary dictionary;
    bool ok = false;
};

TEST(DictionaryFile, LoadsTreeKeypointsGroupsAndCodes) {
    Loaded loaded(writeDictionaryBytes(smallDictionary()));
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.reader.stream.error, 0);
    const RecognitionDictionary& d = loaded.dictionary;
    EXPECT_EQ(d.version, 6u);
    EXPECT_EQ(d.headerValue2, 0x1122334455667788ull);
    EXPECT_EQ(d.targetCount(), 2);
    const RecognitionDatabase& db = *d.database;
    ASSERT_EQ(db.nodeCount, 6);
    // The nodes were described by their child lists alone, so these parents are worked out from
    // the lists: the root names node 1, and node 1 names node 4.
    EXPECT_EQ(db.node(0).parent, kRootParent);
    EXPECT_EQ(db.node(1).parent, 0);
    EXPECT_EQ(db.node(4).parent, 1);
    EXPECT_EQ(db.node(0).nodeTag, 7);
    // Centroid entry: its row; keypoint entries: the descriptor, and the leaf knows its keypoint.
    EXPECT_EQ(db.node(0).centres[0], centroidStoreGetRow(*db.centroids, 0, 0));
    const KeypointRecord* t1k1 = modelKeypointSetGetKeypoint(*db.keypointSet, 1, 1);
    EXPECT_EQ(db.node(0).centres[2], t1k1->descriptor);
    EXPECT_EQ(db.node(3).leaf, t1k1);
    // Keypoint 1 of target 1 has seed 1.5 + 1 = 2.5, and entry 5 is the sine at six times the
    // seed.
    EXPECT_FLOAT_EQ(t1k1->descriptor[5], std::fabs(std::sin(2.5f * 6.0f)));
    EXPECT_FLOAT_EQ(t1k1->supportRadius, 12.0f);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(modelKeypointSetGetImageSize(*db.keypointSet, 1, w, h));
    EXPECT_EQ(w, 321u);
    EXPECT_EQ(h, 240u);
    int32_t models[2] = {}, n = 0;
    ASSERT_TRUE(targetTableGroupModels(*d.targets, 1, models, 2, n));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(models[0], 1);
    ASSERT_TRUE(db.codes);
    EXPECT_EQ(db.codes->hammingLimit, 64);
    // Codes lie target after target. Target 0 has two keypoints, so target 1 starts at entry 2 and
    // its second keypoint has entry 3, which is compared with a freshly computed code below.
    EXPECT_EQ(db.codes->perTarget[1], db.codes->entries.data() + 2);
    uint32_t expected[kCodeWords];
    computeBinaryCode(nullptr, t1k1->descriptor, kPairTestCount, kPairTests, expected);
    EXPECT_EQ(std::memcmp(db.codes->entries[3].words, expected, sizeof expected), 0);
}

// Load, save and load again: the saved bytes are the loaded ones, and they load.
void expectSavedAsLoaded(const std::vector<uint8_t>& bytes) {
    Loaded loaded(bytes);
    ASSERT_TRUE(loaded.ok);
    fixture::MemoryWriter writer;
    // A true result alone does not prove a good save: a record that cannot be stored also gives
    // true and only sets stream.error, so both are checked.
    ASSERT_TRUE(recognitionDictionarySave(&writer.stream, &loaded.dictionary));
    EXPECT_EQ(writer.stream.error, 0);
    EXPECT_EQ(writer.bytes, bytes);
    Loaded again(writer.bytes);
    EXPECT_TRUE(again.ok);
}

TEST(DictionaryFile, SaveReproducesTheBytesItLoaded) {
    for (const FixtureDictionary& source :
         {smallDictionary(),
          fixture::buildFixtureDictionary({{5, 100, 80, [] {
                                                // Seeds 0.1 to 4.0 give forty different keypoints. A
                                                // node takes at most ten entries, so they cannot all
                                                // hang from the root.
                                                std::vector<FixtureKeypoint> k;
                                                for (int i = 0; i < 40; ++i) {
                                                    k.push_back(keypoint(0.1f * float(i + 1)));
                                                }
                                                return k;
                                            }()}})}) {
        expectSavedAsLoaded(writeDictionaryBytes(source));
    }
    // The dictionary the recognition tests search: 24 targets, a tree of several levels.
    expectSavedAsLoaded(fixture::standardDictionaryBytes());
}

TEST(DictionaryFile, OddButValidFieldsLoad) {
    FixtureDictionary d = smallDictionary();
    d.version = 7;
    d.targets[1].keypoints[0].length = 64;  // still followed by 128 floats
    d.groups[0].storedCount = -3;           // a negative count is an empty vector
    d.groups[0].ids.clear();
    d.groups[0].weights.clear();
    Loaded loaded(writeDictionaryBytes(d));
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.dictionary.version, 7u);
    // The record said 64, but the loaded descriptor has the full 128 floats that follow it in the
    // file.
    EXPECT_EQ(modelKeypointSetGetKeypoint(*loaded.dictionary.database->keypointSet, 1, 0)
                  ->descriptorLength,
              128u);
    EXPECT_EQ(loaded.dictionary.database->groupVectors[0].count, 0);
}

TEST(DictionaryFile, NullArgumentsLeaveTheStreamAlone) {
    fixture::MemoryReader reader({});
    RecognitionDictionary dictionary;
    // A null argument is a caller's mistake, not bad data, so the call returns false without
    // setting the error flag.
    EXPECT_FALSE(recognitionDictionaryLoad(nullptr, &dictionary));
    EXPECT_FALSE(recognitionDictionaryLoad(&reader.stream, nullptr));
    EXPECT_EQ(reader.stream.error, 0);
    EXPECT_FALSE(recognitionDictionarySave(nullptr, &dictionary));
}

TEST(DictionaryFile, WriterFlagsWhatAReaderCouldNotTakeBack) {
    Loaded loaded(writeDictionaryBytes(smallDictionary()));
    ASSERT_TRUE(loaded.ok);
    KeypointRecord& r =
        *modelKeypointSetGetKeypoint(*loaded.dictionary.database->keypointSet, 0, 0);
    // The length is changed after loading, so the record no longer has the 128 floats that the
    // format stores for a keypoint.
    r.descriptorLength = 64;
    fixture::MemoryWriter writer;
    EXPECT_TRUE(recognitionDictionarySave(&writer.stream, &loaded.dictionary));
    EXPECT_NE(writer.stream.error, 0);

    // A dictionary that was never loaded behaves the same way: the save returns true and the flag
    // carries the failure.
    RecognitionDictionary empty;
    fixture::MemoryWriter second;
    EXPECT_TRUE(recognitionDictionarySave(&second.stream, &empty));
    EXPECT_NE(second.stream.error, 0);
}

TEST(DictionaryFile, EveryFailedAllocationIsRefusedAsBadDataAndLeaksNothing) {
    const std::vector<uint8_t> bytes = writeDictionaryBytes(smallDictionary());
    ::testing::internal::CaptureStdout();
    // Round k makes the k-th allocation fail. The loop moves the failure through the load one
    // allocation at a time and ends with the first k at which the load succeeds.
    for (uint64_t k = 1;; ++k) {
        tarvo::testing::CountingAllocator allocator;
        allocator.failAllocation(k);
        bool ok = false;
        {
            // The inner scope destroys the partly loaded dictionary before the live blocks are
            // counted; without it the blocks it still owns would be taken for leaks.
            Loaded loaded(bytes);
            ok = loaded.ok;
            if (!ok) {
                EXPECT_NE(loaded.reader.stream.error, 0) << k;
            }
        }
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
        if (ok) break;
        // Ends the test if the load still fails after a thousand rounds, so a load that can never
        // succeed does not loop forever.
        ASSERT_LT(k, 1000u);
    }
    // The large blocks name themselves when they cannot be had.
    EXPECT_EQ(fixture::linesOf(::testing::internal::GetCapturedStdout()),
              (std::set<std::string>{"OUT_OF_MEMORY at 1340", "OUT_OF_MEMORY at 1343",
                                     "OUT_OF_MEMORY at 1346", "OUT_OF_MEMORY at 1349",
                                     "OUT_OF_MEMORY at 1153", "OUT_OF_MEMORY at 1156"}));
}

// One tree node record: state, tag, dim, entry count and its three id arrays.
std::vector<uint8_t> nodeRecord(uint32_t dim, uint32_t n) {
    std::vector<uint8_t> out;
    // Appends the value's bytes as they lie in memory, so the casts at the calls fix the width of
    // each field at four bytes.
    auto put = [&](auto v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), p, p + sizeof v);
    };
    put(uint32_t(1));
    put(int32_t(42));
    put(dim);
    put(n);
    for (uint32_t j = 0; j < n; ++j) put(uint32_t(1000000 + j));
    for (uint32_t j = 0; j < n; ++j) put(uint32_t(j));
    for (uint32_t j = 0; j < n; ++j) put(int32_t(5 + j));
    return out;
}

TEST(DictionaryFile, OwnedNodeRecordsReadIntoTheirOwnArrays) {
    {
        fixture::MemoryReader reader(nodeRecord(128, 3));
        FieldReader in(reader.stream);
        TreeNode node;
        ASSERT_TRUE(readTreeNodeOwned(in, node));
        // The whole record is consumed: four words and three arrays of three words, 16 + 36 = 52
        // bytes.
        EXPECT_EQ(in.bytes(), reader.bytes.size());
        EXPECT_FALSE(node.borrowed);
        EXPECT_EQ(node.state, 1u);
        EXPECT_EQ(node.nodeTag, 42);
        EXPECT_EQ(node.dim, 128u);
        ASSERT_EQ(node.n, 3);
        EXPECT_EQ(node.modelIds, node.ownModelIds_.data());
        EXPECT_EQ(node.modelIds[2], 1000002u);
        EXPECT_EQ(node.subIds[1], 1u);
        EXPECT_EQ(node.children[2], 7);
        // Reading a node by itself leaves its centres null, even where the model ids name
        // centroids.
        EXPECT_EQ(node.centres[0], nullptr);
    }
    {
        fixture::MemoryReader reader(nodeRecord(16, 0));
        FieldReader in(reader.stream);
        TreeNode node;
        ASSERT_TRUE(readTreeNodeOwned(in, node));
        // No entries is a valid record, and the id array pointer then stays null.
        EXPECT_EQ(node.n, 0);
        EXPECT_EQ(node.modelIds, nullptr);
    }
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> cut = nodeRecord(128, 3);
    cut.pop_back();
    // 129 is one above the largest dim and 11 one above the most entries. The second case uses a
    // small dim so that its entry count alone is out of range.
    for (const Bad& bad : {Bad{"Dim129", nodeRecord(129, 1)},
                           Bad{"ElevenEntries", nodeRecord(8, 11)}, Bad{"Short", cut}}) {
        fixture::MemoryReader reader(bad.bytes);
        FieldReader in(reader.stream);
        TreeNode node;
        EXPECT_FALSE(readTreeNodeOwned(in, node)) << bad.name;
        EXPECT_NE(reader.stream.error, 0) << bad.name;
    }
    ::testing::internal::CaptureStdout();
    // The first four allocations of the read fail in turn. Each failure must be reported like bad
    // data and leave no block behind once the node is gone.
    for (uint64_t k = 1; k <= 4; ++k) {
        tarvo::testing::CountingAllocator allocator;
        allocator.failAllocation(k);
        {
            fixture::MemoryReader reader(nodeRecord(128, 3));
            FieldReader in(reader.stream);
            TreeNode node;
            EXPECT_FALSE(readTreeNodeOwned(in, node)) << k;
            EXPECT_NE(reader.stream.error, 0) << k;
        }
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
    }
    ::testing::internal::GetCapturedStdout();
}

// edit changes the fixture before it is written and is called for every case, so it may do nothing
// but must not be empty. cut changes the finished bytes and may be left null. name becomes part of
// the test's name, so it has to be unique and made of letters and digits.
struct Damage {
    const char* name;
    std::function<void(FixtureDictionary&)> edit;
    std::function<void(std::vector<uint8_t>&)> cut = nullptr;
};

// Several numbers sit just past a limit of the small dictionary. Its nodes have 3 + 2 = 5 entries,
// so a stated count of 6 leaves one unused, and 61 exceeds ten for each of the six nodes.
const Damage kDamage[] = {
    {"BadTag", [](FixtureDictionary&) {}, [](std::vector<uint8_t>& b) { b[0] = 21; }},
    {"Version8", [](FixtureDictionary& d) { d.version = 8; }},
    {"EndsInsideTheHeader", [](FixtureDictionary&) {},
     [](std::vector<uint8_t>& b) { b.resize(300); }},
    {"NoTotal", [](FixtureDictionary& d) { d.writeTotal = false; }},
    {"LastByteMissing", [](FixtureDictionary&) {}, [](std::vector<uint8_t>& b) { b.pop_back(); }},
    {"WrongTotal", [](FixtureDictionary&) {},
     [](std::vector<uint8_t>& b) { b[b.size() - 4] ^= 1; }},
    {"NegativeTableCount", [](FixtureDictionary& d) { d.tableCount = -1; }},
    {"MoreTargetsThanVoteCounters", [](FixtureDictionary& d) { d.tableCount = 10001; }},
    {"ModelIndexOutsideTheTable", [](FixtureDictionary& d) { d.targets[1].modelIndex = 2; }},
    {"NegativeModelIndex", [](FixtureDictionary& d) { d.targets[1].modelIndex = -1; }},
    {"NodeCountAboveLimit", [](FixtureDictionary& d) { d.nodeCount = 2560001; }},
    {"NoNodes",
     [](FixtureDictionary& d) {
         // The weights go with the nodes, so the two lists still agree and the missing nodes are
         // what is left to refuse.
         d.nodes.clear();
         d.nodeWeights.clear();
     }},
    {"NegativeEntryCount", [](FixtureDictionary& d) { d.entryCount = -5; }},
    {"EntryCountAboveTenPerNode", [](FixtureDictionary& d) { d.entryCount = 61; }},
    {"UnusedEntries", [](FixtureDictionary& d) { d.entryCount = 6; }},
    {"ElevenEntries",
     [](FixtureDictionary& d) {
         // The three lists grow together to eleven, one more than a node may hold.
         d.nodes[1].modelIds.assign(11, 0xFFFFFFFF);
         d.nodes[1].subIds.assign(11, 0xFFFFFFFF);
         d.nodes[1].children.assign(11, 4);
     }},
    {"Dim129", [](FixtureDictionary& d) { d.nodes[1].dim = 129; }},
    {"ChildMinusOne", [](FixtureDictionary& d) { d.nodes[1].children[0] = -1; }},
    {"ChildPastTheNodes", [](FixtureDictionary& d) { d.nodes[1].children[0] = 6; }},
    {"RootNamedAsChild", [](FixtureDictionary& d) { d.nodes[1].children[0] = 0; }},
    {"NodeNamedTwice", [](FixtureDictionary& d) { d.nodes[1].children[1] = 4; }},
    {"Cycle",
     [](FixtureDictionary& d) {
         // Nodes 6 and 7 name each other: no descent reaches them, a walk up never ends.
         d.nodes.push_back({1, -1, 128, {1000000}, {0}, {7}});
         d.nodes.push_back({1, -1, 128, {1000000}, {0}, {6}});
         d.nodeWeights.resize(8);
     }},
    {"DeeperThan32",
     [](FixtureDictionary& d) {
         // Replace leaf 5 by a chain of 32 internal nodes ending in the leaf.
         d.nodes[1].children[1] = 6;
         // Node 1's second entry becomes a centroid entry because its child is now an internal
         // node; a keypoint entry there would be refused for that reason and not for the depth.
         d.nodes[1].modelIds[1] = 1000000;
         d.nodes[1].subIds[1] = 0;
         // These are nodes 6 to 36, each naming the next index. Node 37 follows with the entry
         // that node 1 gave up, keypoint 1 of target 0, and leads to leaf 5.
         for (int i = 0; i < 31; ++i) d.nodes.push_back({1, -1, 128, {1000000}, {0}, {7 + i}});
         d.nodes.push_back({1, -1, 128, {0}, {1}, {5}});
         d.nodeWeights.resize(d.nodes.size());
     }},
    {"CentroidRowNarrowerThanDim",
     [](FixtureDictionary& d) {
         // Width and row agree with each other at one float, but the nodes that use the row still
         // have dim 128.
         d.centroidWidth = 1;
         d.centroidRows = {{0.25f}};
     }},
    {"CentroidWidth129", [](FixtureDictionary& d) { d.centroidWidth = 129; }},
    {"ElevenCentroidRows",
     [](FixtureDictionary& d) {
         d.rowCounts = {11};
         d.centroidRows = {std::vector<float>(11 * 128, 0.0f)};
     }},
    {"RowCountsWrapTo32Bits",
     [](FixtureDictionary& d) {
         // 10 + 4294967286 is exactly 2 to the power 32, so a 32-bit sum would be 0 and match the
         // empty row list. The counts have to be checked one by one or added in a wider type.
         d.rowCounts = {10, 0xFFFFFFF6};
         d.centroidRows = {};
     }},
    {"CentroidIdCountAboveLimit", [](FixtureDictionary& d) { d.centroidIdCount = 2560001; }},
    {"NegativeCentroidIdCount", [](FixtureDictionary& d) { d.centroidIdCount = -1; }},
    {"NoCentroidSection", [](FixtureDictionary& d) { d.words[3] = 0; }},
    {"NoKeypointSection", [](FixtureDictionary& d) { d.words[2] = 0; }},
    {"KeypointCountsCancelOut",
     [](FixtureDictionary& d) {
         // The sum is 0, so a check of the total alone would not notice the negative count.
         d.keypointCounts = std::vector<int32_t>{128, -128};
     }},
    {"Target129Keypoints",
     [](FixtureDictionary& d) { d.targets[0].keypoints.assign(129, keypoint(3.0f)); }},
    {"KeypointSetTargetCountDiffers", [](FixtureDictionary& d) { d.keypointTargetCount = 1; }},
    {"NegativeKeypointSetTargetCount", [](FixtureDictionary& d) { d.keypointTargetCount = -2; }},
    {"DescriptorLengthAbove128",
     [](FixtureDictionary& d) { d.targets[0].keypoints[1].length = 129; }},
    {"RecordWithoutDescriptor", [](FixtureDictionary& d) { d.targets[0].keypoints[1].length = 0; }},
    {"HeaderTargetCountDiffers", [](FixtureDictionary& d) { d.headerTargetCount = 3; }},
    {"GroupCountAboveLimit", [](FixtureDictionary& d) { d.groupCount = 10001; }},
    {"NegativeGroupCount", [](FixtureDictionary& d) { d.groupCount = -1; }},
    {"GroupCountDiffers", [](FixtureDictionary& d) { d.groups.pop_back(); }},
    {"GroupValuesNotDense", [](FixtureDictionary& d) { d.targets[1].group = 2; }},
    {"GroupVectorLongerThanTheNodes",
     [](FixtureDictionary& d) {
         // Seven ids are one more than the six nodes; the weights keep the same length so that
         // only the size is wrong.
         d.groups[0].ids.assign(7, 0);
         d.groups[0].weights.assign(7, 0.0f);
     }},
    {"KeypointEntryOnInternalNode", [](FixtureDictionary& d) { d.nodes[2].state = 1; }},
    {"CentroidEntryOnLeaf", [](FixtureDictionary& d) { d.nodes[1].state = 2; }},
};

class DamagedDictionary : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedDictionary, IsRefusedWithTheErrorFlagSet) {
    FixtureDictionary d = smallDictionary();
    GetParam().edit(d);
    std::vector<uint8_t> bytes = writeDictionaryBytes(d);
    // This has to follow the writing, since cut works on finished bytes, for example to drop the
    // last one or flip a bit of the total.
    if (GetParam().cut) GetParam().cut(bytes);
    Loaded loaded(bytes);
    // Both signs are required: the false result tells the caller, and the flag marks the stream as
    // holding bad data.
    EXPECT_FALSE(loaded.ok);
    EXPECT_NE(loaded.reader.stream.error, 0);
}

// Runs the test once for each entry of kDamage and names it after the entry, so a failure shows
// which damage was accepted.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedDictionary, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo
