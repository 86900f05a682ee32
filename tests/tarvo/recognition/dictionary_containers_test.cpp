/*
 * Exercises the containers that hold a dictionary in memory: sparse vectors, the target table,
 * keypoint sets and records, binary codes, detected features and centroid rows. Two rules recur.
 * Storage is either owned, and may then be resized, or borrowed from a larger block, and is then
 * filled in place or refused when the length does not fit. Calls report failure through their
 * return value, and the tests read the outputs and the container afterwards to see what a refused
 * call left behind. Group lookups in the target table work only after targetTableBuildGroups has
 * run.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tarvo/recognition/dictionary/model_keypoint_set.h"
#include "tarvo/recognition/dictionary/sparse_vector.h"
#include "tarvo/recognition/dictionary/target_table.h"
#include "tarvo/recognition/dictionary/tree_node.h"

namespace tarvo {
namespace {

// The ids must be ascending, since the functions under test merge two vectors in id order, and
// weights needs an entry for each id.
SparseVector vector(std::vector<uint32_t> ids, std::vector<float> weights) {
    SparseVector v;
    EXPECT_TRUE(sparseVectorResize(v, int32_t(ids.size())));
    for (size_t i = 0; i < ids.size(); ++i) {
        v.ids[i] = ids[i];
        v.weights[i] = weights[i];
    }
    return v;
}

TEST(SparseVector, MergesSortedIdsUntilEitherEnds) {
    const SparseVector a = vector({1, 3, 5, 9}, {0.5f, 0.25f, 0.125f, 1.0f});
    const SparseVector b = vector({3, 4, 9}, {0.5f, 2.0f, 0.5f});
    // The vectors share ids 3 and 9, and the intersection adds the smaller weight of each:
    // min(0.25, 0.5) + min(1, 0.5) = 0.75. Against itself a vector gives the sum of its weights,
    // 1.875.
    EXPECT_FLOAT_EQ(sparseVectorIntersection(a, b), 0.25f + 0.5f);
    EXPECT_FLOAT_EQ(sparseVectorIntersection(a, a), 1.875f);
    EXPECT_FLOAT_EQ(sparseVectorDot(a, b), 0.125f + 0.5f);
    EXPECT_EQ(sparseVectorCommonCount(a, b), 2);
    EXPECT_FLOAT_EQ(sparseVectorIntersection(a, vector({2, 4}, {1.0f, 1.0f})), 0.0f);
    EXPECT_FLOAT_EQ(sparseVectorIntersection(a, SparseVector{}), 0.0f);
    // The tail of the longer vector is not added.
    EXPECT_FLOAT_EQ(sparseVectorL1(vector({1}, {0.5f}), vector({1, 2}, {0.5f, 0.5f})), 0.0f);
    // Ids 1, 4 and 5 are on one side only and count with their full weight; ids 3 and 9 add the
    // differences 0.25 and 0.5. Both vectors end at id 9, so no tail is left out here.
    EXPECT_FLOAT_EQ(sparseVectorL1(a, b), 0.5f + 0.25f + 2.0f + 0.125f + 0.5f);
}

TEST(SparseVector, ResizeKeepsEqualCountAndZeroesANewOne) {
    SparseVector v = vector({4, 7}, {1.0f, 2.0f});
    ASSERT_TRUE(sparseVectorResize(v, 2));
    EXPECT_EQ(v.ids[1], 7u);
    // A changed count clears the old entries too: id 7 at position 1 becomes 0.
    ASSERT_TRUE(sparseVectorResize(v, 3));
    EXPECT_EQ(v.ids[1], 0u);
    EXPECT_EQ(v.weights[2], 0.0f);
    SparseVector copy;
    ASSERT_TRUE(sparseVectorCopy(copy, vector({2}, {0.5f})));
    EXPECT_EQ(copy.count, 1);
    EXPECT_EQ(copy.ids[0], 2u);
}

TargetTable table(std::vector<int32_t> groups) {
    TargetTable t;
    std::vector<int32_t> states(groups.size(), 0), models;
    std::vector<uint64_t> keys;
    // Entry i gets state 0, key 100 + i and model index i, so a key or model read back tells which
    // entry it came from.
    for (size_t i = 0; i < groups.size(); ++i) {
        models.push_back(int32_t(i));
        keys.push_back(100 + i);
    }
    EXPECT_TRUE(targetTableBuild(t, states.data(), keys.data(), models.data(), groups.data(),
                                 int32_t(groups.size())));
    return t;
}

TEST(TargetTable, GroupsListTheirModelsInEntryOrder) {
    TargetTable t = table({2, 0, 2, 1});
    EXPECT_EQ(targetTableCountGroups(t), 3);
    // n starts at -1 so that the 0 below shows that a failed lookup still writes the count.
    int32_t out[4] = {}, n = -1;
    EXPECT_FALSE(targetTableGroupModels(t, 0, out, 4, n));  // lists not built yet
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(targetTableBuildGroups(t));
    EXPECT_EQ(targetTableLargestGroup(t), 2);
    ASSERT_TRUE(targetTableGroupModels(t, 2, out, 4, n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 2);
    ASSERT_TRUE(targetTableGroupModels(t, 2, out, 1, n));  // room limits the copy
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(targetTableGroupModels(t, 1, out, 4, n));
    EXPECT_EQ(out[0], 3);
    EXPECT_FALSE(targetTableGroupModels(t, 3, out, 4, n));
    uint64_t key = 0;
    EXPECT_TRUE(targetTableGetKey(t, 3, key));
    EXPECT_EQ(key, 103u);
    EXPECT_FALSE(targetTableGetKey(t, 4, key));
    AllocArray<uint64_t> keys;
    AllocArray<int32_t> models, groups{7};
    ASSERT_TRUE(targetTableKeys(t, keys) && targetTableModels(t, models) &&
                targetTableGroups(t, groups));
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(keys[2], 102u);
    EXPECT_EQ(models[3], 3);
    EXPECT_EQ(groups[0], 2);

    // Values {0, 0, 2}: two distinct values, but 2 lies outside 0 .. 1.
    TargetTable gap = table({0, 0, 2});
    EXPECT_EQ(targetTableCountGroups(gap), 2);
    EXPECT_FALSE(targetTableBuildGroups(gap));
    EXPECT_FALSE(targetTableBuildGroups(*std::make_unique<TargetTable>()));
}

TEST(TargetTable, BuildKeepsStatesZeroAndThreeAndRefusesRepeats) {
    // State 1 drops the middle entry. The survivors close up, and sourceIndex keeps the place in
    // the input, so entry 1 reports 2.
    const int32_t states[] = {3, 1, 0};
    const uint64_t keys[] = {10, 11, 12};
    const int32_t models[] = {0, 1, 2};
    const int32_t groups[] = {0, 0, 1};
    TargetTable t;
    ASSERT_TRUE(targetTableBuild(t, states, keys, models, groups, 3));
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.entries[1].sourceIndex, 2u);
    const uint64_t repeated[] = {10, 11, 10};  // repeats in a dropped entry count too
    const int32_t dropFirstRepeat[] = {0, 1, 1};
    EXPECT_FALSE(targetTableBuild(t, dropFirstRepeat, repeated, models, groups, 3));
    // Entry 1 has state 0 and would be kept, but its group is unset, which refuses the whole
    // build. The table ends up empty although the first build had put two entries in it.
    const int32_t unset[] = {0, kUnsetIndex, 1};
    const int32_t two[] = {0, 0, 1};
    EXPECT_FALSE(targetTableBuild(t, two, keys, models, unset, 3));
    EXPECT_EQ(t.count, 0);
}

TEST(ModelKeypointSet, TargetWithoutKeypointsHasNoArray) {
    ModelKeypointSet set;
    // Target 1 has no keypoints, so its count and image size cannot be read back, even though
    // setting the size reports success.
    const int32_t counts[] = {2, 0};
    ASSERT_TRUE(modelKeypointSetAllocate(set, 2, 128, counts));
    int32_t count = -1;
    EXPECT_TRUE(modelKeypointSetGetCount(set, 0, count));
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(modelKeypointSetGetCount(set, 1, count));
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(modelKeypointSetSetImageSize(set, 1, 5, 6));
    EXPECT_FALSE(modelKeypointSetGetImageSize(set, 1, w, h));
    EXPECT_EQ(modelKeypointSetGetKeypoint(set, 0, 2), nullptr);
    // Descriptors lie end to end in one block, so the second keypoint's begins 128 floats in.
    EXPECT_EQ(modelKeypointSetGetDescriptor(set, 0, 1), set.descriptorBlock.data() + 128);
    EXPECT_FALSE(modelKeypointSetFreeTarget(set, 0));  // single-block mode

    KeypointRecord source;
    std::vector<float> d(128, 3.0f);
    ASSERT_TRUE(keypointRecordSetDescriptor(source, d.data(), 128));
    source.geometry.m_srcX = 9.0f;
    const KeypointRecord pair[] = {source, source};
    // The values are copied into the set's own block and its records stay borrowed views of it.
    // The number passed must match the allocated count: 2 fits, 1 is refused below.
    ASSERT_TRUE(modelKeypointSetSetKeypoints(set, 0, pair, 2));
    EXPECT_EQ(set.keypoints[0][1].descriptor[127], 3.0f);
    EXPECT_TRUE(set.keypoints[0][1].borrowed);
    EXPECT_FALSE(modelKeypointSetSetKeypoints(set, 0, pair, 1));
}

TEST(KeypointRecord, BorrowedStorageIsOverwrittenInPlaceOrLeftAlone) {
    std::vector<float> block(128, 0.0f);
    KeypointRecord borrowed;
    // The record only points at block, so the copy below writes through to it and leaves the
    // pointer as it was.
    borrowed.borrow(block.data(), 128);
    KeypointRecord source;
    std::vector<float> d(128, 2.0f);
    ASSERT_TRUE(keypointRecordSetDescriptor(source, d.data(), 128));
    ASSERT_TRUE(keypointRecordCopy(borrowed, source));
    EXPECT_EQ(block[64], 2.0f);
    EXPECT_EQ(borrowed.descriptor, block.data());

    KeypointRecord shorter;
    // A borrowed view cannot grow: both calls need 128 floats where 64 are lent, so they fail
    // instead of moving to a new array.
    shorter.borrow(block.data(), 64);
    EXPECT_FALSE(keypointRecordCopy(shorter, source));
    EXPECT_FALSE(keypointRecordAllocDescriptor(shorter, 128));

    KeypointRecord own(borrowed);  // copy construction owns its floats
    EXPECT_FALSE(own.borrowed);
    EXPECT_NE(own.descriptor, block.data());
    EXPECT_EQ(own.descriptor[0], 2.0f);
    ASSERT_TRUE(keypointRecordAllocDescriptor(own, 128));
    EXPECT_EQ(own.descriptor[5], 2.0f);  // same length: kept
    // A different length gives zeroed floats; the 2.0 values do not carry over.
    ASSERT_TRUE(keypointRecordAllocDescriptor(own, 64));
    EXPECT_EQ(own.descriptor[5], 0.0f);
}

TEST(RawRecords, KeypointsAndCodesFollowTheirLayouts) {
    // Floats 0-127 descriptor, 128 radius, 129 unused, 130-135 geometry.
    std::vector<float> raw(2 * kRawKeypointFloats);
    for (int k = 0; k < 2; ++k) {
        float* r = raw.data() + k * kRawKeypointFloats;
        // The values name their record and position: 1005 is entry 5 of record 1, and the 13
        // checked below is that record's third geometry float.
        for (int i = 0; i < 128; ++i) r[i] = float(k * 1000 + i);
        r[128] = 7.0f + float(k);
        r[129] = 99.0f;
        for (int i = 0; i < 6; ++i) r[130 + i] = float(10 * k + i + 1);
    }
    std::vector<float> block(128, -1.0f);
    KeypointRecord records[2];
    // Record 0 starts without storage and gets a descriptor from the call; record 1 already has a
    // view of 128 floats to be filled.
    records[1].borrow(block.data(), 128);
    ASSERT_TRUE(keypointRecordsFromRaw(raw.data(), records, 2));
    ASSERT_EQ(records[0].descriptorLength, 128u);
    EXPECT_EQ(records[0].descriptor[127], 127.0f);
    EXPECT_EQ(records[0].supportRadius, 7.0f);
    EXPECT_EQ(records[0].geometry.m_srcX, 1.0f);
    EXPECT_EQ(records[0].geometry.m_center_offset, 6.0f);
    EXPECT_EQ(block[5], 1005.0f);  // a borrowed record is filled in place
    EXPECT_EQ(records[1].geometry.m_scl, 13.0f);

    // 32 bytes a code, in the words' own byte order.
    std::vector<uint8_t> codeBytes(64);
    for (size_t i = 0; i < codeBytes.size(); ++i) codeBytes[i] = uint8_t(i);
    std::vector<uint32_t> words(kCodeWords, 0);
    BinaryCode codes[2];
    codes[1].borrow(words.data(), kCodeWords);
    ASSERT_TRUE(binaryCodesFromRaw(codeBytes.data(), codes, 2));
    ASSERT_EQ(codes[0].wordCount, uint32_t(kCodeWords));
    // Bytes 0, 1, 2, 3 read as 0x03020100 on a little-endian machine. Code 1 starts at byte 32,
    // hence 0x23222120 in its first word.
    EXPECT_EQ(codes[0].words[0], 0x03020100u);
    EXPECT_EQ(codes[0].words[7], 0x1F1E1D1Cu);
    EXPECT_EQ(words[0], 0x23222120u);
}

TEST(DetectedFeature, RecordFormsCarryTheGeometryInOrder) {
    DetectedFeature f;
    // The fields get different values, so two swapped ones would show in the comparison below.
    f.x = 1.0f;
    f.y = 2.0f;
    f.scale = 3.0f;
    f.orientation = 4.0f;
    f.centreAngle = 5.0f;
    f.centreOffset = 6.0f;
    f.supportRadius = 9.0f;
    const std::vector<float> d(128, 0.5f);
    ASSERT_TRUE(f.setDescriptor(d.data(), 128));
    KeypointRecord r;
    ASSERT_TRUE(f.toRecord(r));
    const KeypointGeometry& g = r.geometry;
    EXPECT_EQ(std::vector<float>(
                  {g.m_srcX, g.m_srcY, g.m_scl, g.m_ori, g.m_center_ori, g.m_center_offset}),
              std::vector<float>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.supportRadius, 9.0f);
    EXPECT_EQ(r.descriptor[100], 0.5f);

    DetectedFeature back;
    ASSERT_TRUE(back.fromRecord(r));
    EXPECT_EQ(back.centreOffset, 6.0f);
    EXPECT_EQ(back.scale, 3.0f);
    EXPECT_EQ(back.descriptorLength, 128u);
    std::vector<float> block(64);
    DetectedFeature shorter;
    // Set up by hand as a view of 64 floats. The record has 128, so both filling from it and
    // resizing are refused.
    shorter.borrowed = true;
    shorter.descriptor = block.data();
    shorter.descriptorLength = 64;
    EXPECT_FALSE(shorter.fromRecord(r));
    EXPECT_FALSE(shorter.resizeDescriptor(128));
    // This feature owns its descriptor and may change length; the 0.5 values give way to zeros.
    ASSERT_TRUE(back.resizeDescriptor(16));
    EXPECT_EQ(back.descriptor[3], 0.0f);
}

TEST(CentroidStore, RowsFollowEachOtherInOneBlock) {
    CentroidStore store;
    const uint32_t counts[] = {2, 1};
    ASSERT_TRUE(centroidStoreAllocate(store, 2, 4, counts));
    const float row[] = {1, 2, 3, 4};
    EXPECT_TRUE(centroidStoreSetRow(store, 1, 0, row, 4));
    EXPECT_FALSE(centroidStoreSetRow(store, 0, 2, row, 4));  // past the id's rows
    EXPECT_FALSE(centroidStoreSetRow(store, 0, 0, row, 3));  // another width
    // Id 0 has two rows of four floats, so id 1's first row begins at float 2 * 4 = 8.
    EXPECT_EQ(centroidStoreGetRow(store, 1, 0), store.block.data() + 8);
    EXPECT_EQ(centroidStoreGetRow(store, 1, 0)[3], 4.0f);
    EXPECT_EQ(centroidStoreGetRow(store, 0, 2), nullptr);
    uint32_t count = 0;
    ASSERT_TRUE(centroidStoreGetRowCount(store, 0, count));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(centroidStoreGetRowCount(store, 2, count));
    // No id owns a block of its own in one block: none is freed.
    EXPECT_FALSE(centroidStoreFreeId(store, 0));
    EXPECT_NE(centroidStoreGetRow(store, 0, 1), nullptr);
    centroidStoreClear(store);
    EXPECT_EQ(centroidStoreGetRow(store, 0, 0), nullptr);
}

TEST(KeypointGeometry, NewGeometryPrintsSixFieldsOfMinusOne) {
    ::testing::internal::CaptureStdout();
    // The dump goes to standard output, so the call has to sit between starting the capture and
    // reading it. The labels, their padding and their order are all part of the expected text.
    keypointGeometryDump(KeypointGeometry{});
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(text,
              "m_srcX          : -1.000000\nm_srcY          : -1.000000\n"
              "m_scl           : -1.000000\nm_ori           : -1.000000\n"
              "m_center_ori    : -1.000000\nm_center_offset : -1.000000\n");
}

}  // namespace
}  // namespace tarvo
