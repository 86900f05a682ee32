/*
 * Turns an image's keypoints into a sparse histogram of tree nodes and ranks the database's groups
 * by how much their vectors intersect it. retrieveModels() gets the histogram from
 * computeQueryVector(), which picks one of three builders by mode. The two verified builders first
 * match keypoints to leaves, filter the matches by centre votes and model counts, and then walk up
 * from the surviving leaves; with too few matches they fall back to pathHistogram(). init() must
 * succeed before a query. Matches, weights and node lists are scratch members overwritten by each
 * query, so one object can serve only one at a time.
 */
#include "tarvo/recognition/retrieval/model_retriever.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>

#include "tarvo/imgproc/matching/vector_distances.h"

namespace tarvo {

namespace {

constexpr int32_t kMaxMatches = kMaxQueryKeypoints;
constexpr uint64_t kReservedPathNodes = 245760;
constexpr uint32_t kMinVotesWeighted = 4;  // a model needs more than 3 votes in mode 1
constexpr uint32_t kMinVotesKnn = 2;
constexpr int32_t kFewMatches = 3;  // this many or fewer fall back to the path histogram
// The zero width and height would be refused by the verifier; each caller copies this and fills in
// the image size.
constexpr HoughOptions kHough{0, 0, 10, 0.5f};

struct DescentEnd {
    int32_t node = 0;       // the last node reached
    float distance = 0.0f;  // of the last entry chosen
    int32_t modelId = -1;   // of the entry that led to a leaf
};

// Follows the nearest entry from the root until a node chooses none, calling reached(child) for
// every node entered. A loaded tree has no cycle and no path deeper than 32 below the root.
template <typename Reached>
DescentEnd descend(const RecognitionDatabase& db, const float* descriptor, Reached reached) {
    // Starts at node 0. If the root chooses nothing, the result stays at node 0 with distance 0,
    // so a small distance alone does not show that a leaf was reached.
    DescentEnd end;
    for (;;) {
        float distance = 0.0f;
        int32_t child = -1, entry = -1;
        const TreeNode& node = db.node(end.node);
        if (!treeNodeNearestEntry(node, descriptor, distance, child, entry) || child < 0) break;
        end.distance = distance;
        // The ids belong to the entry in the parent, so they are read here, before end.node moves
        // on to the child. If they cannot be read, modelId stays -1.
        if (db.node(child).is(TreeNodeState::kLeaf)) {
            uint32_t modelId = kUnsetId, subId = kUnsetId;
            if (treeNodeGetIds(node, entry, modelId, subId)) end.modelId = int32_t(modelId);
        }
        reached(child);
        end.node = child;
    }
    return end;
}

// leaf.leaf is dereferenced, so callers check it for null first.
GeometryPair matchOf(int32_t query, float distance, const KeypointRecord& keypoint,
                     const TreeNode& leaf, int32_t leafNode, int32_t modelId) {
    GeometryPair m;
    m.queryIndex = query;
    m.distance = distance;
    m.query = keypoint.geometry;
    m.model = leaf.leaf->geometry;
    m.leafNode = leafNode;
    m.modelIndex = modelId;
    return m;
}

// Counts matches per model into votes, over the first n matches or, when which is given, over the
// n matches it lists. Models 4, 4 and 9 give votes[4] = 2 and votes[9] = 1. Model ids outside the
// table, such as -1 for an unknown model, are left out.
void countVotes(AllocArray<uint32_t>& votes, const GeometryPair* matches, const int32_t* which,
                int32_t n) {
    std::fill(votes.begin(), votes.end(), 0u);
    for (int32_t c = 0; c < n; ++c) {
        const int32_t model = matches[which != nullptr ? which[c] : c].modelIndex;
        if (model >= 0 && model < kMaxDictionaryTargets) ++votes[size_t(model)];
    }
}

}  // namespace

bool TreeMatchDatabase::init() {
    try {
        matchWeights = AllocArray<float>(kMaxMatches);
        distinctNodes.reserve(kReservedPathNodes);
        pathNodes.reserve(kReservedPathNodes);
        modelVotes = AllocArray<uint32_t>(kMaxDictionaryTargets);
        matches = AllocArray<GeometryPair>(kMaxMatches);
        keptIndices = AllocArray<int32_t>(kMaxMatches);
        leafNodes = AllocArray<int32_t>(kMaxMatches);
        hough = makeOwned<HoughVerifier>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return hough->init();
}

// Sums the weight of each visit in pathNodes and scales the sums to total 1. Paths {1, 5} and {1,
// 6} sort to 1, 1, 5, 6; with node weights 0.5, 1 and 2 for nodes 1, 5 and 6 the sums are 1, 1 and
// 2, and the result is 0.25, 0.25 and 0.5. Sorting brings repeats together, so the ids come out
// ascending. The distinct nodes are counted first because the output is sized before it is filled.
bool TreeMatchDatabase::histogramFromPaths(const float* weights, SparseVector& out) {
    std::sort(pathNodes.begin(), pathNodes.end());
    distinctNodes.clear();
    distinctNodes.reserve(pathNodes.size());
    for (int32_t node : pathNodes) {
        if (distinctNodes.size() == 0 || distinctNodes[distinctNodes.size() - 1] != node) {
            distinctNodes.push(node);
        }
    }
    if (!sparseVectorResize(out, int32_t(distinctNodes.size()))) return false;
    // A reused vector of equal size keeps its old weights: start from zero.
    std::fill(out.weights, out.weights + out.count, 0.0f);
    float total = 0.0f;
    int32_t at = -1;
    for (uint64_t i = 0; i < pathNodes.size(); ++i) {
        // The same comparison that built distinctNodes, so at advances once per distinct node and
        // stays below out.count.
        if (i == 0 || pathNodes[i] != pathNodes[i - 1]) {
            ++at;
            out.ids[at] = uint32_t(pathNodes[i]);
        }
        const float w = weights[pathNodes[i]];
        out.weights[at] += w;
        total += w;
    }
    // The total is 0 when there are no visits or the weights add up to nothing; dividing would
    // then spread NaN or infinity through the vector.
    if (total != 0.0f) {
        const float scale = 1.0f / total;
        for (int32_t i = 0; i < out.count; ++i) out.weights[i] *= scale;
    }
    return true;
}

// Adds each keypoint's whole path below the root to the histogram, without any distance threshold
// or geometric check. A path is held in a local array until the descent ends, because only then is
// it known whether it reached a leaf; one that did not contributes nothing.
bool TreeMatchDatabase::pathHistogram(const KeypointRecord* keypoints, int32_t count,
                                      const RecognitionDatabase& db, SparseVector& out) {
    if (db.dist_type_ != kHistogramIntersection || count > kMaxQueryKeypoints) return false;
    try {
        pathNodes.clear();
        distinctNodes.clear();
        // The clamp matters because a negative count converted to uint64_t would ask for an
        // enormous reservation.
        pathNodes.reserve(uint64_t(std::max(count, 0)) * 30);
        distinctNodes.reserve(uint64_t(std::max(count, 0)) * 30);
        int32_t path[kMaxTreeDepth];
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            const DescentEnd end = descend(db, keypoints[i].descriptor, [&](int32_t child) {
                if (length < kMaxTreeDepth) path[length++] = child;
            });
            if (!db.node(end.node).is(TreeNodeState::kLeaf) || length == 0) continue;
            for (int32_t k = 0; k < length; ++k) pathNodes.push(path[k]);
        }
        return histogramFromPaths(db.nodeWeights.data(), out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Builds the histogram from leaves already chosen, climbing parent links instead of descending
// again. A leaf listed twice counts twice, along with its ancestors. A single node that is not a
// leaf fails the whole call, whereas pathHistogram() merely skips such a keypoint.
bool TreeMatchDatabase::ancestorHistogram(const int32_t* leaves, int32_t n,
                                          const RecognitionDatabase& db, SparseVector& out) {
    if (db.dist_type_ != kHistogramIntersection || n > kMaxQueryKeypoints) return false;
    try {
        pathNodes.clear();
        distinctNodes.clear();
        pathNodes.reserve(uint64_t(std::max(n, 0)) * 30);
        distinctNodes.reserve(uint64_t(std::max(n, 0)) * 30);
        for (int32_t i = 0; i < n; ++i) {
            if (!db.node(leaves[i]).is(TreeNodeState::kLeaf)) return false;
            for (int32_t at = leaves[i];;) {
                // Pushed before the stop test, so the node that ends the climb is counted too. The
                // order of pushes does not matter, as histogramFromPaths() sorts them.
                pathNodes.push(at);
                const int32_t parent = db.node(at).parent;
                if (at == 0 || parent == kRootParent) break;
                at = parent;
            }
        }
        return histogramFromPaths(db.nodeWeights.data(), out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Makes one greedy descent per keypoint and writes accepted matches without gaps, so found may be
// lower than count; queryIndex keeps the keypoint's own position. matchWeights is filled in step
// with matches, since the verifier reads both by the same index.
int32_t TreeMatchDatabase::collectLeafMatches(const KeypointRecord* keypoints, int32_t count,
                                              const RecognitionDatabase& db) {
    int32_t found = 0;
    for (int32_t i = 0; i < count && found < kMaxMatches; ++i) {
        const DescentEnd end = descend(db, keypoints[i].descriptor, [](int32_t) {});
        const TreeNode& last = db.node(end.node);
        // Only the distance of the last step is tested, and one equal to the threshold passes. The
        // null test is needed because matchOf() reads the leaf's geometry.
        if (end.distance > db.dscr_thresh_ || last.is(TreeNodeState::kRejected) ||
            last.leaf == nullptr) {
            continue;
        }
        matchWeights[size_t(found)] = 1.0f;
        matches[found++] = matchOf(i, end.distance, keypoints[i], last, end.node, end.modelId);
    }
    return found;
}

bool TreeMatchDatabase::matchVerifiedHistogram(const KeypointRecord* keypoints, int32_t count,
                                               int32_t width, int32_t height,
                                               const RecognitionDatabase& db, SparseVector& out) {
    if (count > kMaxQueryKeypoints) return false;
    std::fill(matchWeights.begin(), matchWeights.end(), 0.0f);
    const int32_t found = collectLeafMatches(keypoints, count, db);
    // With 3 matches or fewer, the votes would say little, so the plain path histogram, which
    // needs no match, is used instead.
    if (found <= kFewMatches) return pathHistogram(keypoints, count, db, out);

    countVotes(modelVotes, matches.data(), nullptr, found);
    for (int32_t m = 0; m < found; ++m) {
        const int32_t model = matches[size_t(m)].modelIndex;
        // Matches of weakly supported models lose their vote but stay in the list. With 5 matches
        // for model 7 and 2 for model 9, only model 7's add to the accumulator, yet a match of
        // model 9 is still kept if its square reaches a marked cell.
        if (model < 0 || model >= kMaxDictionaryTargets ||
            modelVotes[size_t(model)] < kMinVotesWeighted) {
            matchWeights[size_t(m)] = 0.0f;
        }
    }
    HoughOptions hough = kHough;
    hough.width = width;
    hough.height = height;
    int32_t kept = 0;
    float peak = 0.0f;
    // The result is not tested because a refused selection leaves kept at 0, which the branch
    // below treats like too few survivors: all matches are used. The output cannot overflow, as
    // found is at most kMaxMatches. "this->" is needed because the local options hide the member.
    this->hough->selectIndices(hough, matches.data(), matchWeights.data(), found,
                               keptIndices.data(), kMaxMatches, kept, peak);
    if (kept <= 1) {
        kept = found;
        for (int32_t c = 0; c < found; ++c) keptIndices[size_t(c)] = c;
    }
    for (int32_t c = 0; c < kept; ++c)
        leafNodes[size_t(c)] = matches[size_t(keptIndices[size_t(c)])].leafNode;
    return ancestorHistogram(leafNodes.data(), kept, db, out);
}

// Compares each keypoint with every leaf entry that has a centre instead of descending, so it
// finds leaves that a greedy descent would miss, at a cost of keypoints times leaf entries.
// matchWeights is not set here, which is why the caller must use the unweighted selection.
int32_t TreeMatchDatabase::collectLeafMatchesExhaustive(const KeypointRecord* keypoints,
                                                        int32_t count,
                                                        const RecognitionDatabase& db) {
    int32_t found = 0;
    for (int32_t i = 0; i < count && found < kMaxMatches; ++i) {
        std::fflush(stdout);
        const KeypointRecord& k = keypoints[i];
        const auto length = int32_t(k.descriptorLength);
        float best = FLT_MAX;
        int32_t bestLeaf = -1;
        for (int32_t n = 0; n < db.nodeCount; ++n) {
            const TreeNode& node = db.node(n);
            if (!node.is(TreeNodeState::kInternal) || node.n == 0) continue;
            for (int32_t j = 0; j < node.n; ++j) {
                const int32_t child = node.children[j];
                if (!db.node(child).is(TreeNodeState::kLeaf) || node.centres[j] == nullptr)
                    continue;
                const float d =
                    squaredDistanceBounded(k.descriptor, node.centres[j], length, &best) /
                    float(length);
                // Strict comparison: among equal distances the entry met first, by node index and
                // then by position, is kept.
                if (best > d) {
                    best = d;
                    bestLeaf = child;
                }
            }
        }
        if (bestLeaf < 0 || best > db.dscr_thresh_ || db.node(bestLeaf).leaf == nullptr) continue;
        const TreeNode& leaf = db.node(bestLeaf);
        int32_t modelId = -1;
        // The search remembers only the leaf, so the model id is looked up again through the
        // parent entry that points to it. It stays -1 if no entry yields ids.
        const TreeNode& parent = db.node(leaf.parent);
        for (int32_t j = 0; j < parent.n; ++j) {
            uint32_t id = kUnsetId, sub = kUnsetId;
            if (parent.children[j] == bestLeaf && treeNodeGetIds(parent, j, id, sub)) {
                modelId = int32_t(id);
                break;
            }
        }
        matches[found++] = matchOf(i, best, k, leaf, bestLeaf, modelId);
    }
    return found;
}

// Works in the opposite order to matchVerifiedHistogram(): each match votes for a centre with
// weight 1, and models are counted afterwards, among the survivors only.
bool TreeMatchDatabase::matchVerifiedHistogramKnn(const KeypointRecord* keypoints, int32_t count,
                                                  int32_t width, int32_t height,
                                                  const RecognitionDatabase& db,
                                                  SparseVector& out) {
    std::puts("eftdicknn");
    if (count > kMaxQueryKeypoints) return false;
    const int32_t found = collectLeafMatchesExhaustive(keypoints, count, db);
    if (found <= kFewMatches) return pathHistogram(keypoints, count, db, out);

    HoughOptions hough = kHough;
    hough.width = width;
    hough.height = height;
    int32_t kept = 0;
    float peak = 0.0f;
    this->hough->selectIndicesUnweighted(hough, matches.data(), found, keptIndices.data(),
                                         kMaxMatches, kept, peak);
    if (kept <= 1) {
        kept = found;
        for (int32_t c = 0; c < found; ++c) keptIndices[size_t(c)] = c;
    }
    countVotes(modelVotes, matches.data(), keptIndices.data(), kept);
    int32_t leaves = 0;
    for (int32_t c = 0; c < kept; ++c) {
        const GeometryPair& m = matches[size_t(keptIndices[size_t(c)])];
        // Survivors of models 4, 4 and 9 leave the two leaves of model 4, since model 9 has a
        // single vote. Models 4, 9 and 12 leave none, and the fallback below then takes all three.
        // A model that passes brings at least two leaves, so the count is never exactly 1.
        if (m.modelIndex >= 0 && m.modelIndex < kMaxDictionaryTargets &&
            modelVotes[size_t(m.modelIndex)] >= kMinVotesKnn) {
            leafNodes[leaves++] = m.leafNode;
        }
    }
    // Too few leaves survive the vote: the kept matches stand for the frame.
    if (leaves < 2) {
        leaves = kept;
        for (int32_t c = 0; c < kept; ++c)
            leafNodes[size_t(c)] = matches[size_t(keptIndices[size_t(c)])].leafNode;
    }
    return ancestorHistogram(leafNodes.data(), leaves, db, out);
}

bool ModelRetriever::init() {
    try {
        matchDatabase = makeOwned<TreeMatchDatabase>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!matchDatabase->init()) {
        // Dropping the half-built object makes computeQueryVector() return false on its null test
        // instead of using missing buffers.
        matchDatabase.reset();
        return false;
    }
    return true;
}

// Grows the score table without keeping its contents, as retrieveModels() fills it anew for each
// query. The capacity is raised only after the allocation succeeds.
bool ModelRetriever::modelRetrieverReserve(int32_t n) {
    if (scoredCapacity >= n) return true;
    scoredGroups.reset();
    scoredCapacity = 0;
    try {
        scoredGroups = AllocArray<ScoredGroup>(size_t(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    scoredCapacity = n;
    return true;
}

bool ModelRetriever::computeQueryVector(const KeypointRecord* keypoints, int32_t count,
                                        int32_t width, int32_t height,
                                        const RecognitionDatabase& db, SparseVector& query,
                                        int32_t mode) {
    if (!matchDatabase) return false;
    TreeMatchDatabase& m = *matchDatabase;
    // mode arrives as a plain integer; a value that matches no case leaves the switch and returns
    // false.
    switch (RetrievalMode(mode)) {
        case RetrievalMode::kMatchVerifiedHistogram:
            return m.matchVerifiedHistogram(keypoints, count, width, height, db, query);
        case RetrievalMode::kMatchVerifiedHistogramKnn:
            return m.matchVerifiedHistogramKnn(keypoints, count, width, height, db, query);
        case RetrievalMode::kPathHistogram: return m.pathHistogram(keypoints, count, db, query);
    }
    return false;
}

bool ModelRetriever::retrieveModels(const KeypointRecord* keypoints, int32_t count, int32_t width,
                                    int32_t height, const RecognitionDatabase& db,
                                    int32_t* rankedGroups, float* scores, int32_t mode) {
    SparseVector query;
    if (!computeQueryVector(keypoints, count, width, height, db, query, mode)) return false;
    if (!modelRetrieverReserve(db.groupCount)) return false;
    if (db.dist_type_ != kHistogramIntersection) return false;
    for (int32_t g = 0; g < db.groupCount; ++g) {
        const float s = sparseVectorIntersection(query, db.groupVectors[size_t(g)]);
        // File weights are not checked: a NaN similarity ranks as no similarity.
        scoredGroups[size_t(g)] = {g, std::isnan(s) ? 0.0f : s};
    }
    // Orders groups from highest to lowest score. The NaN replacement above is needed here: NaN
    // would break the strict weak ordering std::sort requires. The sort is not stable, so the
    // order of groups with equal scores is unspecified.
    std::sort(scoredGroups.data(), scoredGroups.data() + db.groupCount,
              [](const ScoredGroup& a, const ScoredGroup& b) { return a.score > b.score; });
    // Both output arrays need room for db.groupCount entries, because every group is returned,
    // even those scoring 0. They are not touched when the call fails.
    for (int32_t r = 0; r < db.groupCount; ++r) {
        rankedGroups[r] = scoredGroups[size_t(r)].group;
        scores[r] = scoredGroups[size_t(r)].score;
    }
    return true;
}

}  // namespace tarvo
