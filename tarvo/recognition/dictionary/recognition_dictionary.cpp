/*
 * Links a vocabulary tree to the data its entries refer to, and manages who holds the database.
 * Once the nodes have their ids and children, linkTreeParents proves that the child indices form a
 * tree; linkTreeCentres must come after it, because it follows those indices unchecked to attach
 * centres and leaf keypoints. buildBinaryCodes needs only the keypoint set. RecognitionDictionary
 * reaches its database and target table through raw pointers, whether they are its own or a
 * caller's.
 */
#include "tarvo/recognition/dictionary/recognition_dictionary.h"

#include <new>

namespace tarvo {

namespace {

// Lies above kMaxTreeDepth, so no real depth can be mistaken for it.
constexpr uint8_t kUnknownDepth = 0xFF;

}  // namespace

// Members are destroyed in reverse order of declaration, which would free the entry arrays before
// the nodes. A borrowed node still writes nulls into its centres when cleared, so this explicit
// clear has to take the nodes first.
RecognitionDatabase::~RecognitionDatabase() {
    recognitionDatabaseClear(*this);
}

void recognitionDatabaseInit(RecognitionDatabase& db) {
    recognitionDatabaseClear(db);
    db.word0 = 1;
    db.word1 = 0;
    db.hasKeypointSet = 0;
    db.hasCentroids = 0;
    db.dist_type_ = kHistogramIntersection;
    db.branch_factor_ = 10;
    db.depth_ = 30;
    db.dscr_thresh_ = 0.0015f;
}

void recognitionDatabaseClear(RecognitionDatabase& db) {
    db.nodeTable.reset();
    db.nodeWeights.reset();
    db.groupVectors.reset();
    db.nodeCount = 0;
    db.groupCount = 0;
    db.keypointSet.reset();
    db.hasKeypointSet = 0;
    db.centroids.reset();
    db.hasCentroids = 0;
    db.codes.reset();
    // The nodes go before the flat arrays whose slices they hold.
    db.nodes.reset();
    db.entryModelIds.reset();
    db.entrySubIds.reset();
    db.entryChildren.reset();
    db.entryCentres.reset();
    db.entryCount = 0;
}

bool linkTreeParents(RecognitionDatabase& db) {
    const int32_t count = db.nodeCount;
    if (count < 1) return false;
    // -1 means that no entry has named the node yet, which is how the next loop notices a second
    // naming.
    for (int32_t i = 0; i < count; ++i) db.nodeTable[size_t(i)]->parent = -1;
    for (int32_t i = 0; i < count; ++i) {
        const TreeNode& node = *db.nodeTable[size_t(i)];
        for (int32_t j = 0; j < node.n; ++j) {
            const int32_t c = node.children[j];
            if (c <= 0 || c >= count) return false;  // outside the nodes, or the root
            TreeNode& child = *db.nodeTable[size_t(c)];
            if (child.parent != -1) return false;  // named twice
            child.parent = i;
        }
    }
    db.nodeTable[0]->parent = kRootParent;

    // Depth of each named node, found by walking up to a node of known depth. A walk longer than
    // the deepest allowed path is a cycle, a chain too deep, or hangs from a node no entry names.
    AllocArray<uint8_t> depth;  // kUnknownDepth until found
    try {
        depth = AllocArray<uint8_t>(size_t(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t i = 1; i < count; ++i) depth[size_t(i)] = kUnknownDepth;
    // If node 0 names 5 and 5 names 3, the walk from 3 takes 2 steps to the root and stores depth
    // 2 for node 3 and 1 for node 5. Later walks stop at either of them, so each depth is worked
    // out once. Nodes that no entry names are passed over.
    for (int32_t i = 1; i < count; ++i) {
        if (db.nodeTable[size_t(i)]->parent == -1 || depth[size_t(i)] != kUnknownDepth) continue;
        int32_t steps = 0;
        int32_t at = i;
        while (at != 0 && depth[size_t(at)] == kUnknownDepth) {
            at = db.nodeTable[size_t(at)]->parent;
            if (at < 0 || ++steps > kMaxTreeDepth) return false;
        }
        const int32_t base = depth[size_t(at)];
        // The step limit alone misses a short walk that ends at a deep node: base 30 plus 3 steps
        // gives 33 and is refused.
        if (base + steps > kMaxTreeDepth) return false;
        for (int32_t k = i, d = base + steps; k != at; k = db.nodeTable[size_t(k)]->parent, --d) {
            depth[size_t(k)] = uint8_t(d);
        }
    }
    return true;
}

bool linkTreeCentres(RecognitionDatabase& db) {
    if (!db.nodeTable || !db.nodeWeights || !db.groupVectors || !db.keypointSet || !db.centroids) {
        return false;
    }
    const ModelKeypointSet& keypoints = *db.keypointSet;
    const CentroidStore& centroids = *db.centroids;
    for (int32_t i = 0; i < db.nodeCount; ++i) {
        TreeNode& node = *db.nodeTable[size_t(i)];
        if (!node.is(TreeNodeState::kInternal) || node.n == 0) continue;
        for (int32_t j = 0; j < node.n; ++j) {
            uint32_t modelId = 0, subId = 0;
            if (!treeNodeGetIds(node, j, modelId, subId)) return false;
            if (modelId == kUnsetId || subId == kUnsetId) continue;
            TreeNode& child = *db.nodeTable[size_t(node.children[j])];
            if (modelId >= kCentroidModelBase) {
                if (!child.is(TreeNodeState::kInternal)) return false;
                // The distance runs over the node's dim, which must fit in a centroid row.
                if (node.dim > centroids.width) return false;
                // A missing row gives a null centre here, as a missing keypoint does below. The
                // validation at the end refuses it, because the entry's ids are set.
                treeNodeSetCentre(
                    node, j,
                    centroidStoreGetRow(centroids, int32_t(modelId - kCentroidModelBase), subId));
            } else {
                if (child.is(TreeNodeState::kInternal)) return false;
                if (child.is(TreeNodeState::kRejected)) continue;
                KeypointRecord* record =
                    modelKeypointSetGetKeypoint(keypoints, int32_t(modelId), int32_t(subId));
                treeNodeSetCentre(node, j, record != nullptr ? record->descriptor : nullptr);
                // Fails if the leaf already has a keypoint, so a tree with linked leaves cannot be
                // linked a second time.
                if (!treeNodeSetLeaf(child, record)) return false;
            }
        }
    }
    for (int32_t i = 0; i < db.nodeCount; ++i) {
        if (!treeNodeValidate(*db.nodeTable[size_t(i)])) return false;
    }
    return true;
}

bool buildBinaryCodes(RecognitionDatabase& db) {
    // The old table goes first, so no stale codes remain when the keypoint set or the memory is
    // missing.
    db.codes.reset();
    if (!db.keypointSet) return false;
    try {
        db.codes = makeOwned<BinaryCodeTable>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return buildBinaryCodeTable(*db.codes, *db.keypointSet);
}

RecognitionDictionary::~RecognitionDictionary() {
    release();
}

bool RecognitionDictionary::attach(RecognitionDatabase* db, TargetTable* table) {
    // One pointer being set is enough to refuse, so the pair is only replaced after a release.
    if (database != nullptr || targets != nullptr) return false;
    database = db;
    targets = table;
    borrowed = true;
    return true;
}

bool RecognitionDictionary::release() {
    if (database == nullptr && targets == nullptr) return false;
    // The raw pointers are just dropped; only the owning handles below free anything.
    database = nullptr;
    targets = nullptr;
    ownedDatabase_.reset();
    ownedTargets_.reset();
    borrowed = false;
    return true;
}

int32_t RecognitionDictionary::targetCount() const {
    if (database == nullptr || !database->keypointSet) return 0;
    return database->keypointSet->targetCount;
}

}  // namespace tarvo
