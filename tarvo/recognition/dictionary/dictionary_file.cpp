/*
 * Loads and saves a recognition dictionary as one sequential stream, so every reader must take
 * fields in exactly the order its writer puts them. Loading goes from tag and header to target
 * table, then tree, group vectors, centroid store and model keypoints, and ends with checks of the
 * sections against each other. A failed step returns false up the call chain, with the stream's
 * error flag set by a short read or by refuse. Saving does not stop on an error: the writers
 * return nothing and leave failures in that same flag.
 */
#include "tarvo/recognition/dictionary/dictionary_file.h"

#include <cstdio>
#include <new>

#include "tarvo/recognition/named_allocation.h"

namespace tarvo {

namespace {

// Counted from the end of the tag, not from the start of the stream. Three 8-byte fields fill
// bytes 0 to 23 and 40 more bytes lie before this offset; after the 4-byte count, 584 - 64 - 4 =
// 516 bytes complete the header.
constexpr uint32_t kHeaderTargetCountOffset = 64;
constexpr uint64_t kMaxEntriesPerNode = kMaxTreeEntries;

// Allocation failures of the large blocks are named on standard output by a fixed number.
constexpr int kOomEntryModelIds = 1340;
constexpr int kOomEntrySubIds = 1343;
constexpr int kOomEntryChildren = 1346;
constexpr int kOomEntryCentres = 1349;
constexpr int kOomDescriptorBlock = 1153;
constexpr int kOomRecordBlock = 1156;

// Turns std::bad_alloc into false, so callers can refuse the file instead of letting the exception
// out. The new array is built before it is assigned, so on failure out keeps what it held.
template <typename T>
bool allocate(AllocArray<T>& out, size_t n) {
    try {
        out = AllocArray<T>(n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

template <typename T>
bool allocate(Owned<T>& out) {
    try {
        out = makeOwned<T>();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Makes a rejected value look like a failed read to the caller: flag set, result false. Use it
// where the bytes arrived but are unacceptable, or memory ran out; after a failed read the flag is
// already set and a plain false is enough.
bool refuse(FieldReader& in) {
    in.fail();
    return false;
}

}  // namespace

// The count is stored before the entries are read, so after a failure the table may claim entries
// that were never filled. Only a true result makes its contents usable.
bool readTargetTable(FieldReader& in, TargetTable& table) {
    targetTableClear(table);
    int32_t n = 0;
    if (!in.read(n)) return false;
    if (n < 0 || n > kMaxDictionaryTargets) return refuse(in);
    if (!allocate(table.entries, size_t(n))) return refuse(in);
    table.count = n;
    for (int32_t i = 0; i < n; ++i) {
        TargetEntry& e = table.entries[size_t(i)];
        if (!in.read(e.sourceIndex) || !in.read(e.targetKey) || !in.read(e.modelIndex) ||
            !in.read(e.group)) {
            return false;
        }
        // The model index selects the target's keypoints and codes.
        if (e.modelIndex < 0 || e.modelIndex >= n) return refuse(in);
    }
    return true;
}

namespace {

// A node's state, tag, dimension and entry count, each checked against its limit; the node is
// cleared first and keeps no entries.
bool readTreeNodeHead(FieldReader& in, TreeNode& node, uint32_t& n) {
    // Clearing first means that a node refused halfway, or one with no entries, holds nothing from
    // earlier use. The entry count goes back through n instead of into the node, because the
    // caller still has to provide storage for it.
    treeNodeClear(node);
    uint32_t dim = 0;
    if (!in.read(node.state) || !in.read(node.nodeTag) || !in.read(dim)) return false;
    if (dim > kMaxTreeDim) return refuse(in);
    node.dim = dim;
    if (!in.read(n)) return false;
    if (n > kMaxEntriesPerNode) return refuse(in);
    return true;
}

// Expects the node's three arrays to have room for n values already, through treeNodeAttach or
// treeNodeAllocate. The arrays lie one after another in the file, not interleaved per entry.
bool readTreeNodeEntries(FieldReader& in, TreeNode& node, uint32_t n) {
    return in.readArray(node.modelIds, n) && in.readArray(node.subIds, n) &&
           in.readArray(node.children, n);
}

}  // namespace

// The node borrows its arrays: the four pointers address the first free slot of pools owned by the
// caller, which must outlive the node. Centres get a slot but no data here, since the file holds
// none per node.
bool readTreeNode(FieldReader& in, TreeNode& node, uint32_t* modelIds, uint32_t* subIds,
                  int32_t* children, const float** centres, int32_t unusedEntries) {
    uint32_t n = 0;
    if (!readTreeNodeHead(in, node, n)) return false;
    if (n == 0) return true;
    // Must come before attaching: a node may pass its own limit and still want more than the pools
    // have left. With 5 slots unused, a count of 6 is refused although a node may hold up to 10.
    // Both sides are widened so the unsigned count and the signed remainder compare correctly.
    if (int64_t(n) > int64_t(unusedEntries)) return refuse(in);
    treeNodeAttach(node, int32_t(n), node.dim, modelIds, subIds, children, centres);
    return readTreeNodeEntries(in, node, n);
}

// Same file layout as readTreeNode, but the node allocates its own arrays, so no pool and no
// remaining-slot check are involved.
bool readTreeNodeOwned(FieldReader& in, TreeNode& node) {
    uint32_t n = 0;
    if (!readTreeNodeHead(in, node, n)) return false;
    if (n == 0) return true;
    if (!treeNodeAllocate(node, int32_t(n), node.dim)) return refuse(in);
    return readTreeNodeEntries(in, node, n);
}

bool readCentroidStore(FieldReader& in, CentroidStore& store) {
    centroidStoreClear(store);
    uint32_t width = 0;
    int32_t ids = 0;
    if (!in.read(store.word0) || !in.read(store.word1) || !in.read(width)) return false;
    if (width > kMaxTreeDim) return refuse(in);
    if (!in.read(ids)) return false;
    // An empty store ends after this field, with no row counts behind it, but its width is still
    // kept.
    if (ids == 0) {
        store.width = width;
        return true;
    }
    // The sign test has to come first; the cast would otherwise be applied to a negative number.
    if (ids < 0 || uint32_t(ids) > kMaxTreeNodes) return refuse(in);
    // All row counts precede all row data in the file. They are read into a temporary array and
    // checked in full, so the store is allocated once, with its final shape, before any float
    // arrives.
    AllocArray<uint32_t> rowCounts;
    if (!allocate(rowCounts, size_t(ids))) return refuse(in);
    if (!in.readArray(rowCounts.data(), uint64_t(ids))) return false;
    for (uint32_t count : rowCounts) {
        if (count > kMaxCentroidRows) return refuse(in);
    }
    if (!centroidStoreAllocate(store, ids, width, rowCounts.data())) return refuse(in);
    for (int32_t id = 0; id < ids; ++id) {
        // Widened to 64 bits before multiplying. An id with 2 rows at width 128 takes 256 floats;
        // an id without rows takes nothing from the stream and its row pointer is not used.
        const uint64_t floats = uint64_t(rowCounts[size_t(id)]) * width;
        if (floats != 0 && !in.readArray(store.rows[size_t(id)], floats)) return false;
    }
    return true;
}

bool readKeypointGeometry(FieldReader& in, KeypointGeometry& g) {
    return in.read(g.m_srcX) && in.read(g.m_srcY) && in.read(g.m_scl) && in.read(g.m_ori) &&
           in.read(g.m_center_ori) && in.read(g.m_center_offset);
}

void writeKeypointGeometry(FieldWriter& out, const KeypointGeometry& g) {
    out.write(g.m_srcX);
    out.write(g.m_srcY);
    out.write(g.m_scl);
    out.write(g.m_ori);
    out.write(g.m_center_ori);
    out.write(g.m_center_offset);
}

// The descriptor goes into descriptorStorage, which must have room for 128 floats and outlive the
// record. The stored length only decides whether a descriptor follows: a length of 5 still borrows
// and reads 128 floats, while 0 moves straight on to the support radius.
bool readKeypointRecord(FieldReader& in, KeypointRecord& record, float* descriptorStorage) {
    if (!readKeypointGeometry(in, record.geometry)) return false;
    // Drops a descriptor the record owned itself, before borrow may point it at outside storage.
    if (!record.borrowed) record.owned_.reset();
    uint32_t length = 0;
    if (!in.read(length)) return false;
    if (length > uint32_t(kPairTestDimension)) return refuse(in);
    // Any stored length from 1 to 128 is followed by a full 128-float descriptor.
    if (length != 0) {
        record.borrow(descriptorStorage, uint32_t(kPairTestDimension));
        if (!in.readArray(record.descriptor, uint64_t(kPairTestDimension))) return false;
    }
    return in.read(record.supportRadius);
}

bool readModelKeypointSet(FieldReader& in, ModelKeypointSet& set, int32_t targetCount) {
    modelKeypointSetClear(set);
    int32_t n = 0;
    if (!in.read(set.word0) || !in.read(set.word1) || !in.read(n)) return false;
    // Every target of the table has its keypoints here.
    if (n != targetCount) return refuse(in);
    // A set for no targets ends here in the file too; the writer stops at the same place.
    if (n == 0) return true;
    if (!modelKeypointSetCreate(set, n)) return refuse(in);
    if (!in.readArray(set.widths.data(), uint64_t(n)) ||
        !in.readArray(set.heights.data(), uint64_t(n)) ||
        !in.readArray(set.counts.data(), uint64_t(n))) {
        return false;
    }
    // The sum sizes both blocks below, so each count is checked before it is added: a negative one
    // would become a huge unsigned number. Counts 2, 0 and 3 give a total of 5, hence 5 records
    // and 5 * 128 = 640 floats.
    uint64_t total = 0;
    for (int32_t count : set.counts) {
        if (count < 0 || count > kMaxKeypointsPerTarget) return refuse(in);
        total += uint64_t(count);
    }
    if (!allocateNamed(set.descriptorBlock, size_t(total) * kPairTestDimension,
                       kOomDescriptorBlock) ||
        !allocateNamed(set.recordBlock, size_t(total), kOomRecordBlock)) {
        return refuse(in);
    }
    // Records and descriptors each sit in one shared block, with the per-target pointers reaching
    // into it. Neither block may be moved or freed while the set is in use.
    set.singleBlock = true;
    set.totalKeypoints = total;
    // Runs on across targets and indexes both blocks. With counts 2, 0 and 3, target 0 starts at
    // record 0 and target 2 at record 2, whose descriptor starts at float 256. Target 1 is skipped
    // and its pointer is not set here.
    size_t next = 0;
    for (int32_t t = 0; t < n; ++t) {
        const int32_t count = set.counts[size_t(t)];
        if (count == 0) continue;
        set.keypoints[size_t(t)] = set.recordBlock.data() + next;
        for (int32_t k = 0; k < count; ++k, ++next) {
            if (!readKeypointRecord(in, set.recordBlock[next],
                                    set.descriptorBlock.data() + next * kPairTestDimension)) {
                return false;
            }
        }
    }
    return true;
}

namespace {

// Needs db.nodeCount set and checked beforehand, since the file gives the entry total first, then
// one weight per node, then the nodes. The entries of all nodes share four pools, allocated at
// full size up front so that the pointers handed to the nodes stay valid.
bool readTree(FieldReader& in, RecognitionDatabase& db) {
    int32_t entries = 0;
    if (!in.read(entries)) return false;
    // Each node holds at most 10 entries.
    if (entries < 0 || uint64_t(entries) > kMaxEntriesPerNode * uint64_t(db.nodeCount)) {
        return refuse(in);
    }
    if (entries > 0) {
        const auto n = size_t(entries);
        if (!allocateNamed(db.entryModelIds, n, kOomEntryModelIds) ||
            !allocateNamed(db.entrySubIds, n, kOomEntrySubIds) ||
            !allocateNamed(db.entryChildren, n, kOomEntryChildren) ||
            !allocateNamed(db.entryCentres, n, kOomEntryCentres)) {
            return refuse(in);
        }
        db.entryCount = entries;
    }
    const auto nodes = size_t(db.nodeCount);
    if (!allocate(db.nodeWeights, nodes)) return refuse(in);
    if (!in.readArray(db.nodeWeights.data(), nodes)) return false;
    if (!allocate(db.nodes, nodes) || !allocate(db.nodeTable, nodes)) return refuse(in);
    // The table holds addresses of elements of db.nodes, so that array must not be reallocated
    // afterwards.
    for (size_t i = 0; i < nodes; ++i) db.nodeTable[i] = &db.nodes[i];
    // First free pool slot. Nodes with 3, 0 and 2 entries start at slots 0, 3 and 3 and leave this
    // at 5.
    int32_t used = 0;
    for (size_t i = 0; i < nodes; ++i) {
        if (!readTreeNode(in, db.nodes[i], db.entryModelIds.data() + used,
                          db.entrySubIds.data() + used, db.entryChildren.data() + used,
                          db.entryCentres.data() + used, entries - used)) {
            return false;
        }
        used += db.nodes[i].n;
    }
    // readTreeNode already stops nodes from taking too many entries; this catches the opposite
    // case, a stated total larger than the nodes add up to.
    if (used != entries) return refuse(in);
    return true;
}

// Each vector is stored as a count, then all ids, then all weights.
bool readGroupVectors(FieldReader& in, RecognitionDatabase& db) {
    int32_t groups = 0;
    if (!in.read(groups)) return false;
    if (groups < 0 || groups > kMaxDictionaryGroups) return refuse(in);
    if (!allocate(db.groupVectors, size_t(groups))) return refuse(in);
    db.groupCount = groups;
    for (SparseVector& v : db.groupVectors) {
        int32_t count = 0;
        if (!in.read(count)) return false;
        // A word id names a node, so no vector holds more ids than there are nodes.
        if (count > db.nodeCount) return refuse(in);
        // A negative count is read as an empty vector, not refused, and no ids or weights are
        // expected after it.
        if (count < 0) count = 0;
        if (!sparseVectorResize(v, count)) return refuse(in);
        if (count > 0 &&
            (!in.readArray(v.ids, uint64_t(count)) || !in.readArray(v.weights, uint64_t(count)))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool readRecognitionDatabase(FieldReader& in, RecognitionDatabase& db, int32_t targetCount) {
    recognitionDatabaseClear(db);
    uint32_t nodeCount = 0;
    if (!in.read(db.word0) || !in.read(db.word1) || !in.read(db.hasKeypointSet) ||
        !in.read(db.hasCentroids) || !in.read(db.dist_type_) || !in.read(db.branch_factor_) ||
        !in.read(db.depth_) || !in.read(db.dscr_thresh_) || !in.read(nodeCount)) {
        return false;
    }
    // Checked while still unsigned, so that the conversion to int32_t below cannot turn a huge
    // count negative.
    if (nodeCount > kMaxTreeNodes) return refuse(in);
    db.nodeCount = int32_t(nodeCount);
    // Without nodes the tree section is missing from the file altogether, entry total and weights
    // included.
    if (nodeCount != 0 && !readTree(in, db)) return false;
    if (!readGroupVectors(in, db)) return false;
    // Any non-zero value announces the section. The optional centroid store and keypoint set come
    // in this fixed order, after the group vectors.
    if (db.hasCentroids != 0) {
        if (!allocate(db.centroids)) return refuse(in);
        if (!readCentroidStore(in, *db.centroids)) return false;
    }
    if (db.hasKeypointSet != 0) {
        if (!allocate(db.keypointSet)) return refuse(in);
        if (!readModelKeypointSet(in, *db.keypointSet, targetCount)) return false;
    }
    // Links are not stored but rebuilt, and only here, when both the tree and the centroid store
    // are in memory. A failure of either refuses the file.
    if (!linkTreeParents(db) || !linkTreeCentres(db)) return refuse(in);
    return true;
}

// Whatever the dictionary held is released before the first read, so a failed load does not bring
// the old contents back. It may leave sections partly filled; only a true result means the
// dictionary can be used.
bool recognitionDictionaryLoad(DataStream* stream, RecognitionDictionary* dictionary) {
    if (stream == nullptr || dictionary == nullptr) return false;
    streamClearError(stream);
    FieldReader in(*stream);
    RecognitionDictionary& d = *dictionary;
    d.release();
    d.borrowed = false;

    uint32_t tag = 0;
    if (!in.read(tag)) return false;
    if (tag != kDictionaryTag) return refuse(in);
    uint32_t headerTargetCount = 0;
    if (!in.read(d.version) || !in.read(d.headerValue1) || !in.read(d.headerValue2)) return false;
    if (d.version >= kDictionaryVersionLimit) return refuse(in);
    if (!in.skip(kHeaderTargetCountOffset - 24) || !in.read(headerTargetCount) ||
        !in.skip(kDictionaryHeaderBytes - kHeaderTargetCountOffset - 4)) {
        return false;
    }

    if (!allocate(d.ownedTargets_)) return refuse(in);
    // The plain pointer is a view of the object owned by ownedTargets_; the database below is held
    // the same way.
    d.targets = d.ownedTargets_.get();
    if (!readTargetTable(in, *d.targets)) return false;

    if (!allocate(d.ownedDatabase_)) return refuse(in);
    d.database = d.ownedDatabase_.get();
    recognitionDatabaseInit(*d.database);
    if (!readRecognitionDatabase(in, *d.database, d.targets->count)) return false;

    // Taken before the total itself is read, because the total excludes its own four bytes. The
    // tag is included, as the same reader counted it. Only the low 32 bits are compared, matching
    // the cast on the writing side.
    const uint64_t expected = in.bytes();
    uint32_t total = 0;
    if (!in.read(total)) return false;
    if (total != uint32_t(expected)) return refuse(in);

    // From here on nothing is read. The sections were valid one by one and now have to agree: the
    // header's target count with the table, and the keypoint set with both. The set is optional to
    // readRecognitionDatabase but required here.
    const RecognitionDatabase& db = *d.database;
    if (headerTargetCount != uint32_t(d.targets->count) || !db.keypointSet ||
        db.keypointSet->targetCount != d.targets->count) {
        return refuse(in);
    }
    // One group vector per group of the target table. This has to hold before the groups and the
    // binary codes, which are not in the file, are built from the loaded data.
    if (db.groupCount != targetTableCountGroups(*d.targets)) return refuse(in);
    if (!targetTableBuildGroups(*d.targets)) return refuse(in);
    if (!buildBinaryCodes(*d.database)) return refuse(in);
    return true;
}

void writeTargetTable(FieldWriter& out, const TargetTable* table) {
    if (table == nullptr) {
        out.fail();
        return;
    }
    out.write(table->count);
    for (int32_t i = 0; i < table->count; ++i) {
        const TargetEntry& e = table->entries[size_t(i)];
        out.write(e.sourceIndex);
        out.write(e.targetKey);
        out.write(e.modelIndex);
        out.write(e.group);
    }
}

// Centres are left out because they are pointers. An empty node consists of its four head fields
// alone.
void writeTreeNode(FieldWriter& out, const TreeNode& node) {
    out.write(node.state);
    out.write(node.nodeTag);
    out.write(node.dim);
    out.write(uint32_t(node.n));
    if (node.n == 0) return;
    if (node.modelIds == nullptr || node.subIds == nullptr || node.children == nullptr) {
        out.fail();
        return;
    }
    out.writeArray(node.modelIds, uint64_t(node.n));
    out.writeArray(node.subIds, uint64_t(node.n));
    out.writeArray(node.children, uint64_t(node.n));
}

void writeCentroidStore(FieldWriter& out, const CentroidStore& store) {
    out.write(store.word0);
    out.write(store.word1);
    out.write(store.width);
    out.write(store.idCount);
    if (store.idCount == 0) return;
    if (!store.rows || !store.rowCounts) {
        out.fail();
        return;
    }
    out.writeArray(store.rowCounts.data(), uint64_t(store.idCount));
    // Rows follow in id order, each rowCounts * width floats long, with no separators; a reader
    // finds the boundaries only from the counts written above.
    for (int32_t id = 0; id < store.idCount; ++id) {
        out.writeArray(store.rows[size_t(id)], uint64_t(store.rowCounts[size_t(id)]) * store.width);
    }
}

void writeKeypointRecord(FieldWriter& out, const KeypointRecord& record) {
    writeKeypointGeometry(out, record.geometry);
    // A reader takes 128 floats after any non-zero length.
    if (record.descriptorLength != 0 &&
        (record.descriptorLength != uint32_t(kPairTestDimension) || record.descriptor == nullptr)) {
        out.fail();
        return;
    }
    out.write(record.descriptorLength);
    out.writeArray(record.descriptor, record.descriptorLength);
    out.write(record.supportRadius);
}

void writeModelKeypointSet(FieldWriter& out, const ModelKeypointSet& set) {
    out.write(set.word0);
    out.write(set.word1);
    out.write(set.targetCount);
    if (set.targetCount == 0) return;
    if (!set.widths || !set.heights || !set.counts || !set.keypoints) {
        out.fail();
        return;
    }
    const auto n = uint64_t(set.targetCount);
    out.writeArray(set.widths.data(), n);
    out.writeArray(set.heights.data(), n);
    out.writeArray(set.counts.data(), n);
    for (int32_t t = 0; t < set.targetCount; ++t) {
        const KeypointRecord* records = set.keypoints[size_t(t)];
        for (int32_t k = 0; records != nullptr && k < set.counts[size_t(t)]; ++k) {
            writeKeypointRecord(out, records[k]);
        }
    }
}

void writeRecognitionDatabase(FieldWriter& out, const RecognitionDatabase* db) {
    if (db == nullptr) {
        out.fail();
        return;
    }
    out.write(db->word0);
    out.write(db->word1);
    out.write(db->hasKeypointSet);
    out.write(db->hasCentroids);
    out.write(db->dist_type_);
    out.write(db->branch_factor_);
    out.write(db->depth_);
    out.write(db->dscr_thresh_);
    out.write(uint32_t(db->nodeCount));
    if (db->nodeCount != 0) {
        // The nodes' counts are summed afresh instead of using db->entryCount, so the total
        // matches the nodes written below, as readTree demands.
        int32_t entries = 0;
        for (int32_t i = 0; i < db->nodeCount; ++i) entries += db->node(i).n;
        out.write(entries);
        out.writeArray(db->nodeWeights.data(), uint64_t(db->nodeCount));
        for (int32_t i = 0; i < db->nodeCount; ++i) writeTreeNode(out, db->node(i));
    }
    out.write(db->groupCount);
    for (int32_t g = 0; g < db->groupCount; ++g) {
        const SparseVector& v = db->groupVectors[size_t(g)];
        out.write(v.count);
        if (v.count > 0) {
            out.writeArray(v.ids, uint64_t(v.count));
            out.writeArray(v.weights, uint64_t(v.count));
        }
    }
    // The flag is already written, so a flag without its object would promise a section that never
    // comes; that is reported as an error.
    if (db->hasCentroids != 0) {
        if (db->centroids) {
            writeCentroidStore(out, *db->centroids);
        } else {
            out.fail();
        }
    }
    if (db->hasKeypointSet != 0) {
        if (db->keypointSet) {
            writeModelKeypointSet(out, *db->keypointSet);
        } else {
            out.fail();
        }
    }
}

// Every header field is written in place, without seeking back, so the target count is taken from
// the table up front. The written version is always 6, even for a dictionary loaded with another,
// and headerValue1 is replaced by 0.
bool recognitionDictionarySave(DataStream* stream, const RecognitionDictionary* dictionary) {
    if (stream == nullptr || dictionary == nullptr) return false;
    streamClearError(stream);
    FieldWriter out(*stream);
    out.write(kDictionaryTag);
    out.write(kDictionaryWrittenVersion);
    out.write(uint64_t(0));
    out.write(dictionary->headerValue2);
    // 24 bytes of fields, these 32 and the two 4-byte words below reach offset 64, where the
    // loader expects the target count. It skips these 40 bytes unread.
    out.zeros(32);
    out.write(uint32_t(0));
    out.write(uint32_t(1));
    out.write(dictionary->targets != nullptr ? uint32_t(dictionary->targets->count) : 0u);
    out.zeros(kDictionaryHeaderBytes - kHeaderTargetCountOffset - 4);
    writeTargetTable(out, dictionary->targets);
    writeRecognitionDatabase(out, dictionary->database);
    // The argument is evaluated before the write adds to the count, so the total covers everything
    // up to here but not itself. It wraps at 4 GiB, as does the loader's comparison.
    out.write(uint32_t(out.bytes()));
    return true;
}

}  // namespace tarvo
