// Matching and retrieval over a GVT tree: the counterparts of the main tree's path histogram and
// centre-verified leaf matches, with one word vector per model.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "tarvo/recognition/retrieval/model_retriever.h"

namespace tarvo {

namespace {

constexpr uint32_t kUnset = 0xFFFFFFFFu;
// A query keypoint gives at most one pair, so buffers of this size hold every pair of an accepted
// query.
constexpr uint64_t kMaxPairs = kMaxQueryKeypoints;
// Distance in floats from one raw descriptor to the next: descriptor 2 starts at float 272. The
// tree compares at most the first 128.
constexpr int32_t kRawFloats = 136;

// Where a descent stopped and the distance of its last step. Node 0 with distance 0 also stands
// for a descent that took no step.
struct GvtDescentEnd {
    int32_t node = 0;
    float distance = 0.0f;
};

// Follows the nearest child from the root until a node has none; reached(child) for each step.
// A tree read from a file has no cycle and no path deeper than 32 below the root.
template <typename Reached>
GvtDescentEnd descendGvt(const GvtTree& tree, const float* descriptor, Reached reached) {
    GvtDescentEnd end;
    if (tree.number_of_node_ < 1) return end;
    for (int32_t step = 0; step <= kMaxTreeDepth; ++step) {
        float distance = 0.0f;
        int32_t position = -1;
        const int32_t child =
            gvtNearestChild(tree.nodes[size_t(end.node)], descriptor, distance, position);
        if (child < 0 || child >= tree.number_of_node_) break;
        // Overwritten at each level, so the caller sees only the distance to the last child
        // chosen, not a sum along the path.
        end.distance = distance;
        reached(child);
        end.node = child;
    }
    return end;
}

}  // namespace

// Collects the paths of all counted keypoints in pathNodes, which histogramFromPaths turns into
// the vector with the tree's node weights. The lists are members reused by each call, so calls on
// one database must not overlap.
template <typename Descriptor>
bool TreeMatchDatabase::gvtPaths(Descriptor descriptor, int32_t count, const GvtTree& tree,
                                 SparseVector& out) {
    if (tree.dist_type_ != kHistogramIntersection || count > kMaxQueryKeypoints) return false;
    try {
        pathNodes.clear();
        distinctNodes.clear();
        int32_t path[kMaxTreeDepth + 1];
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            const GvtDescentEnd end = descendGvt(tree, descriptor(i), [&](int32_t child) {
                // The path is held back locally because only the state of its last node decides
                // whether any of it counts. The root is never part of it.
                if (length < kMaxTreeDepth) path[length++] = child;
            });
            if (tree.nodes[size_t(end.node)].state_ != 2 || length == 0) continue;
            for (int32_t k = 0; k < length; ++k) pathNodes.push(path[k]);
        }
        return histogramFromPaths(tree.nodeWeights.data(), out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Counts how often each node is passed, without node weights and whatever the state of the end
// node, unlike gvtPaths. The descents run twice: once to size the vector, once to fill it.
template <typename Descriptor>
bool TreeMatchDatabase::gvtCounts(Descriptor descriptor, int32_t count, const GvtTree& tree,
                                  SparseVector& out, int32_t& distinct, int oomNumber) {
    try {
        pathNodes.clear();
        for (int32_t i = 0; i < count; ++i) {
            descendGvt(tree, descriptor(i), [&](int32_t child) { pathNodes.push(child); });
        }
        std::sort(pathNodes.begin(), pathNodes.end());
        distinct = int32_t(std::unique(pathNodes.begin(), pathNodes.end()) - pathNodes.begin());
        // std::unique leaves unspecified values behind the distinct ones, so the repeats needed
        // for counting are gone and the list is filled afresh.
        pathNodes.clear();
        for (int32_t i = 0; i < count; ++i) {
            descendGvt(tree, descriptor(i), [&](int32_t child) { pathNodes.push(child); });
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!sparseVectorResize(out, distinct)) {
        std::printf("OUT_OF_MEMORY at %d\n", oomNumber);
        return false;
    }
    std::sort(pathNodes.begin(), pathNodes.end());
    std::fill(out.weights, out.weights + out.count, 0.0f);
    int32_t at = -1;
    // Equal nodes are adjacent after the sort, so a new entry starts at each change. Nodes 5, 2, 5
    // sort to 2, 5, 5 and give ids 2, 5 with weights 1, 2.
    for (uint64_t i = 0; i < pathNodes.size(); ++i) {
        if (i == 0 || pathNodes[i] != pathNodes[i - 1]) out.ids[++at] = uint32_t(pathNodes[i]);
        out.weights[at] += 1.0f;
    }
    return true;
}

bool TreeMatchDatabase::gvtPathHistogram(const KeypointRecord* keypoints, int32_t count,
                                         const GvtTree& tree, SparseVector& out) {
    return gvtPaths([&](int32_t i) { return keypoints[i].descriptor; }, count, tree, out);
}

bool TreeMatchDatabase::gvtPathHistogramRaw(const float* raw, int32_t count, const GvtTree& tree,
                                            SparseVector& out) {
    return gvtPaths([&](int32_t i) { return raw + size_t(i) * kRawFloats; }, count, tree, out);
}

bool TreeMatchDatabase::gvtCountHistogram(const KeypointRecord* keypoints, int32_t count,
                                          const GvtTree& tree, SparseVector& out,
                                          int32_t& distinct) {
    // The number only labels the out-of-memory message; quantizeRawDescriptors passes a different
    // one, which tells the two callers apart.
    return gvtCounts([&](int32_t i) { return keypoints[i].descriptor; }, count, tree, out, distinct,
                     517);
}

bool TreeMatchDatabase::quantizeRawDescriptors(const float* raw, int32_t count, const GvtTree& tree,
                                               SparseVector& out, int32_t& distinct) {
    return gvtCounts([&](int32_t i) { return raw + size_t(i) * kRawFloats; }, count, tree, out,
                     distinct, 612);
}

// Pairs each keypoint with the one stored at the end of its descent, lets the Hough step choose
// the pairs that agree, and builds the histogram from the chosen query keypoints. With too little
// evidence it falls back to a wider set of keypoints.
bool TreeMatchDatabase::matchAgainstDatabase(const KeypointRecord* keypoints, int32_t count,
                                             int32_t width, int32_t height, const GvtTree& tree,
                                             SparseVector& out) {
    if (count > kMaxQueryKeypoints) return false;
    try {
        // Allocated at full size on first use and kept, so later queries do not allocate these
        // buffers again.
        if (gvtPairs.size() < kMaxPairs) gvtPairs = AllocArray<KeypointPair>(kMaxPairs);
        if (gvtKeptPairs.size() < kMaxPairs) gvtKeptPairs = AllocArray<KeypointPair>(kMaxPairs);
        if (gvtRecords.size() < kMaxPairs) gvtRecords = AllocArray<KeypointRecord>(kMaxPairs);
        int32_t pairs = 0;
        for (int32_t i = 0; i < count && uint64_t(pairs) < kMaxPairs; ++i) {
            const GvtDescentEnd end = descendGvt(tree, keypoints[i].descriptor, [](int32_t) {});
            const GvtNode& node = tree.nodes[size_t(end.node)];
            // Drops keypoints too far from their last centroid, and end nodes in state 3 or
            // without both ids.
            if (end.distance > tree.dscr_thresh_ || node.state_ == 3 || node.id0 == kUnset) {
                continue;
            }
            if (node.id1 == kUnset) continue;
            KeypointPair& p = gvtPairs[pairs++];
            p.index = i;
            p.distance = end.distance;
            p.first = keypoints[i];
            p.second.geometry = tree.keypointPool.block[node.id1];
        }
        // With 3 pairs or fewer the Hough step is skipped and the whole query is used, unmatched
        // keypoints included.
        if (pairs < 4) return gvtPathHistogram(keypoints, count, tree, out);
        HoughOptions hough;
        hough.width = width;
        hough.height = height;
        int32_t kept = 0;
        float peak = 0.0f;
        // The local options hide the member of the same name, hence the explicit this.
        this->hough->selectPairsUnweighted(hough, gvtPairs.data(), pairs, gvtKeptPairs.data(),
                                           int32_t(kMaxPairs), kept, peak);
        // Fewer than 2 survivors count as no agreement, and all pairs are taken back: 12 pairs
        // with 1 kept continue as 12.
        if (kept < 2) {
            for (int32_t k = 0; k < pairs; ++k) gvtKeptPairs[size_t(k)] = gvtPairs[size_t(k)];
            kept = pairs;
        }
        for (int32_t k = 0; k < kept; ++k) gvtRecords[size_t(k)] = gvtKeptPairs[size_t(k)].first;
        return gvtPathHistogram(gvtRecords.data(), kept, tree, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Ranks all models of the tree, those scoring 0 included, so both output arrays need room for
// number_of_model_ entries.
bool ModelRetriever::retrieveModelsGvt(const KeypointRecord* keypoints, int32_t count,
                                       int32_t width, int32_t height, const GvtTree& tree,
                                       int32_t* rankedModels, float* scores) {
    if (!matchDatabase) return false;
    SparseVector query;
    if (!matchDatabase->matchAgainstDatabase(keypoints, count, width, height, tree, query)) {
        return false;
    }
    if (!modelRetrieverReserve(tree.number_of_model_)) return false;
    if (tree.dist_type_ != kHistogramIntersection) return false;
    for (int32_t m = 0; m < tree.number_of_model_; ++m) {
        const float s = sparseVectorIntersection(query, tree.modelVectors[size_t(m)]);
        // A NaN would break the strict ordering std::sort requires, so it becomes 0. Scores 0.2,
        // NaN, 0.7 rank the models 2, 0, 1.
        scoredGroups[size_t(m)] = {m, std::isnan(s) ? 0.0f : s};
    }
    std::sort(scoredGroups.data(), scoredGroups.data() + tree.number_of_model_,
              [](const ScoredGroup& a, const ScoredGroup& b) { return a.score > b.score; });
    for (int32_t r = 0; r < tree.number_of_model_; ++r) {
        rankedModels[r] = scoredGroups[size_t(r)].group;
        scores[r] = scoredGroups[size_t(r)].score;
    }
    return true;
}

}  // namespace tarvo
