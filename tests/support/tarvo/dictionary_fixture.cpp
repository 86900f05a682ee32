/*
 * Builds a recognition dictionary from target keypoints and turns dictionaries into bytes. The
 * builder copies the targets, splits all their keypoints into a tree by repeated clustering,
 * weights each node by how few targets lie below it, and gives each target a normalized histogram
 * of those weights. Children, node weights and group ids all refer to positions in the one node
 * list, so its order must not change afterwards. The writer emits the parts in a fixed order, and
 * optional counts in the dictionary replace the derived ones, which lets a caller write counts
 * that disagree with the contents.
 */
#include "support/tarvo/dictionary_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

namespace fixture {

namespace {

// Appends the raw memory of each value, so the byte order is the host's and the argument's type
// fixes the width. The casts at the calls are therefore part of the format.
class Bytes {
public:
    template <typename T>
    void put(T value) {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        out_.insert(out_.end(), raw, raw + sizeof(T));
    }
    template <typename T>
    void putAll(const std::vector<T>& values) {
        for (const T& v : values) put(v);
    }
    void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    std::vector<uint8_t>& bytes() { return out_; }

private:
    std::vector<uint8_t> out_;
};

}  // namespace

std::vector<uint8_t> writeDictionaryBytes(const FixtureDictionary& d) {
    Bytes b;
    const auto targetCount = uint32_t(d.targets.size());
    b.put(uint32_t(20));
    b.put(d.version);
    b.put(d.headerValue1);
    b.put(d.headerValue2);
    b.zeros(32);
    b.put(uint32_t(0));
    b.put(uint32_t(1));
    b.put(d.headerTargetCount.value_or(targetCount));
    b.zeros(516);

    // An override changes only the number written; the loop still writes every target.
    b.put(d.tableCount.value_or(int32_t(targetCount)));
    for (const FixtureTarget& t : d.targets) {
        b.put(t.sourceIndex);
        b.put(t.key);
        b.put(t.modelIndex);
        b.put(t.group);
    }

    for (uint32_t w : d.words) b.put(w);
    b.put(d.descriptorThreshold);
    const uint32_t nodeCount = d.nodeCount.value_or(uint32_t(d.nodes.size()));
    b.put(nodeCount);
    // Tests the count as written: an override of 0 leaves out the entry count, weights and nodes,
    // while another value still writes all of d.nodes.
    if (nodeCount != 0) {
        int32_t entries = 0;
        for (const FixtureNode& n : d.nodes) entries += int32_t(n.children.size());
        b.put(d.entryCount.value_or(entries));
        b.putAll(d.nodeWeights);
        for (const FixtureNode& n : d.nodes) {
            b.put(n.state);
            b.put(n.tag);
            b.put(n.dim);
            // Only the number of children is stored, so modelIds, subIds and children must have
            // equal lengths; position j in each describes the same child.
            b.put(uint32_t(n.children.size()));
            b.putAll(n.modelIds);
            b.putAll(n.subIds);
            b.putAll(n.children);
        }
    }
    b.put(d.groupCount.value_or(int32_t(d.groups.size())));
    for (const FixtureGroup& g : d.groups) {
        b.put(g.storedCount.value_or(int32_t(g.ids.size())));
        b.putAll(g.ids);
        b.putAll(g.weights);
    }
    // words[3] switches this section on and words[2] the next one. Both words were written
    // earlier, so they announce which sections follow.
    if (d.words[3] != 0) {
        b.put(d.centroidWords[0]);
        b.put(d.centroidWords[1]);
        b.put(d.centroidWidth);
        b.put(d.centroidIdCount.value_or(int32_t(d.rowCounts.size())));
        b.putAll(d.rowCounts);
        for (const auto& rows : d.centroidRows) b.putAll(rows);
    }
    if (d.words[2] != 0) {
        b.put(d.keypointWords[0]);
        b.put(d.keypointWords[1]);
        b.put(d.keypointTargetCount.value_or(int32_t(targetCount)));
        if (!d.targets.empty()) {
            // Stored by column: all widths, all heights, all keypoint counts, then the keypoints
            // target by target.
            for (const FixtureTarget& t : d.targets) b.put(t.width);
            for (const FixtureTarget& t : d.targets) b.put(t.height);
            if (d.keypointCounts) {
                b.putAll(*d.keypointCounts);
            } else {
                for (const FixtureTarget& t : d.targets) b.put(int32_t(t.keypoints.size()));
            }
            for (const FixtureTarget& t : d.targets) {
                for (const FixtureKeypoint& k : t.keypoints) {
                    for (float g : k.geometry) b.put(g);
                    b.put(k.length);
                    // A length of 0 writes no descriptor; any other value writes the whole vector,
                    // whatever its size.
                    if (k.length != 0) b.putAll(k.descriptor);
                    b.put(k.radius);
                }
            }
        }
    }
    // The size is taken before put appends, so the total does not count its own four bytes.
    if (d.writeTotal) b.put(uint32_t(b.bytes().size()));
    // bytes() returns a reference, so without the move the whole buffer would be copied.
    return std::move(b.bytes());
}

namespace {

// The descriptor is borrowed from the dictionary's own targets, which must stay in place while the
// tree is built.
struct KeypointRef {
    int32_t target;
    int32_t index;
    const float* descriptor;
};

// Both pointers must lead to 128 floats. The root is left out because only the order of distances
// matters.
float squaredDistance(const float* a, const float* b) {
    float sum = 0.0f;
    for (int i = 0; i < 128; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

class TreeBuilder {
public:
    TreeBuilder(FixtureDictionary& d, uint32_t seed) : d_(d), random_(seed) {}

    // Makes node `at` over the given keypoints and returns nothing; children are appended.
    void build(int32_t at, const std::vector<KeypointRef>& members) {
        std::vector<std::vector<KeypointRef>> clusters;
        std::vector<std::vector<float>> centres;
        // Up to ten keypoints become one leaf each, and their centres stay empty because a leaf
        // never reads one. From eleven on, cluster returns at least two non-empty parts, so each
        // call gets fewer members and the recursion ends.
        if (members.size() <= 10) {
            for (const KeypointRef& m : members) clusters.push_back({m});
            centres.resize(clusters.size());
        } else {
            cluster(members, clusters, centres);
        }
        FixtureNode& node = d_.nodes[size_t(at)];
        node.state = 1;
        // The position this node's block of centroid rows will take. It holds only if nothing else
        // is added to rowCounts before the block is pushed below.
        const uint32_t id = uint32_t(d_.rowCounts.size());
        std::vector<float> rows;
        uint32_t rowCount = 0;
        std::vector<std::pair<int32_t, std::vector<KeypointRef>>> internal;
        for (size_t c = 0; c < clusters.size(); ++c) {
            const int32_t child = int32_t(d_.nodes.size());
            d_.nodes.push_back(FixtureNode{});
            // push_back may move the nodes: address the parent by index from here on.
            FixtureNode& parent = d_.nodes[size_t(at)];
            if (clusters[c].size() == 1) {
                // A leaf entry names the target and the keypoint's index within that target.
                parent.modelIds.push_back(uint32_t(clusters[c][0].target));
                parent.subIds.push_back(uint32_t(clusters[c][0].index));
                d_.nodes[size_t(child)].state = 2;
            } else {
                // An inner child is named by block and row: the second inner child in block 3 gets
                // 1000003 and row 1. Target indices must stay below 1000000 to be told apart.
                parent.modelIds.push_back(1000000u + id);
                parent.subIds.push_back(rowCount++);
                rows.insert(rows.end(), centres[c].begin(), centres[c].end());
                internal.emplace_back(child, clusters[c]);
            }
            parent.children.push_back(child);
        }
        if (rowCount > 0) {
            d_.rowCounts.push_back(rowCount);
            d_.centroidRows.push_back(std::move(rows));
        }
        // Recursion waits until this node's block is stored, since the children take the following
        // positions. If the root has block 0, the next block added below it is 1.
        for (auto& [child, cluster] : internal) build(child, cluster);
    }

private:
    void cluster(const std::vector<KeypointRef>& members,
                 std::vector<std::vector<KeypointRef>>& clusters,
                 std::vector<std::vector<float>>& centres) {
        constexpr int k = 10;
        std::vector<size_t> order(members.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The first ten shuffled members become the starting means, so at least ten members are
        // needed; build calls this only with more. The generator lives across calls, so the tree
        // depends on the seed and on the order of the calls.
        std::shuffle(order.begin(), order.end(), random_);
        std::vector<std::vector<float>> means(k);
        for (int c = 0; c < k; ++c) {
            means[size_t(c)].assign(members[order[size_t(c)]].descriptor,
                                    members[order[size_t(c)]].descriptor + 128);
        }
        std::vector<int> assignment(members.size(), 0);
        auto assign = [&] {
            for (size_t i = 0; i < members.size(); ++i) {
                int best = 0;
                float bestDistance = squaredDistance(members[i].descriptor, means[0].data());
                for (int c = 1; c < k; ++c) {
                    const float d = squaredDistance(members[i].descriptor, means[size_t(c)].data());
                    // The strict comparison keeps the lowest cluster on a tie, so identical
                    // descriptors all land in cluster 0.
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = c;
                    }
                }
                assignment[i] = best;
            }
        };
        for (int round = 0; round < 10; ++round) {
            assign();
            std::vector<std::vector<float>> sums(k, std::vector<float>(128, 0.0f));
            std::vector<int> sizes(k, 0);
            for (size_t i = 0; i < members.size(); ++i) {
                const int c = assignment[i];
                ++sizes[size_t(c)];
                for (int j = 0; j < 128; ++j)
                    sums[size_t(c)][size_t(j)] += members[i].descriptor[j];
            }
            for (int c = 0; c < k; ++c) {
                // An empty cluster keeps its old mean, which also avoids a division by zero.
                if (sizes[size_t(c)] == 0) continue;
                for (int j = 0; j < 128; ++j) {
                    means[size_t(c)][size_t(j)] =
                        sums[size_t(c)][size_t(j)] / float(sizes[size_t(c)]);
                }
            }
        }
        // The last round moved the means after assigning, so members are matched once more to the
        // final ones.
        assign();
        std::vector<std::vector<KeypointRef>> byCluster(k);
        for (size_t i = 0; i < members.size(); ++i)
            byCluster[size_t(assignment[i])].push_back(members[i]);
        for (int c = 0; c < k; ++c) {
            // Empty clusters are dropped, so fewer than ten may come back; clusters and centres
            // are pushed in pairs to stay parallel.
            if (byCluster[size_t(c)].empty()) continue;
            clusters.push_back(std::move(byCluster[size_t(c)]));
            centres.push_back(means[size_t(c)]);
        }
        if (clusters.size() == 1) {
            // All fell in one cluster (identical descriptors): split evenly.
            std::vector<KeypointRef> all = std::move(clusters[0]);
            clusters.assign(k, {});
            // Dealt out in turn: 12 members give two each to clusters 0 and 1 and one to each of
            // the other eight. Without this, build would recurse on the same members without end.
            for (size_t i = 0; i < all.size(); ++i) clusters[i % k].push_back(all[i]);
            centres.assign(k, std::vector<float>(128, 0.0f));
            for (int c = 0; c < k; ++c) {
                for (const KeypointRef& m : clusters[size_t(c)]) {
                    for (int j = 0; j < 128; ++j) {
                        centres[size_t(c)][size_t(j)] +=
                            m.descriptor[j] / float(clusters[size_t(c)].size());
                    }
                }
            }
        }
    }

    FixtureDictionary& d_;
    std::mt19937 random_;
};

}  // namespace

FixtureDictionary buildFixtureDictionary(const std::vector<TargetKeypoints>& targets,
                                         uint32_t seed) {
    FixtureDictionary d;
    std::vector<KeypointRef> all;
    for (size_t t = 0; t < targets.size(); ++t) {
        FixtureTarget entry;
        entry.sourceIndex = uint32_t(t);
        entry.key = targets[t].key;
        entry.modelIndex = int32_t(t);
        entry.group = int32_t(t);
        entry.width = targets[t].width;
        entry.height = targets[t].height;
        entry.keypoints = targets[t].keypoints;
        d.targets.push_back(std::move(entry));
    }
    // Pointers are taken only when d.targets is complete, and lead into the dictionary's own copy
    // rather than the caller's.
    for (size_t t = 0; t < d.targets.size(); ++t) {
        for (size_t k = 0; k < d.targets[t].keypoints.size(); ++k) {
            all.push_back({int32_t(t), int32_t(k), d.targets[t].keypoints[k].descriptor.data()});
        }
    }
    // build fills an existing node, so the root must be there first. Without keypoints it stays
    // alone, with state 1 and no children.
    d.nodes.push_back(FixtureNode{});
    TreeBuilder(d, seed).build(0, all);

    // Parents, then the groups under each node (a group is a target here).
    const size_t n = d.nodes.size();
    // A parent of -1 marks the root and ends the upward walks below; a leafTarget of -1 marks a
    // node that is no leaf.
    std::vector<int32_t> parent(n, -1);
    std::vector<int32_t> leafTarget(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const FixtureNode& node = d.nodes[i];
        for (size_t j = 0; j < node.children.size(); ++j) {
            parent[size_t(node.children[j])] = int32_t(i);
            if (node.modelIds[j] < 1000000u)
                leafTarget[size_t(node.children[j])] = int32_t(node.modelIds[j]);
        }
    }
    const size_t groups = targets.size();
    std::vector<std::vector<bool>> under(n, std::vector<bool>(groups, false));
    for (size_t i = 0; i < n; ++i) {
        if (leafTarget[i] < 0) continue;
        // Marks the leaf and all its ancestors, so under[i][g] tells whether target g has a
        // keypoint at or below node i.
        for (int32_t at = int32_t(i); at >= 0; at = parent[size_t(at)]) {
            under[size_t(at)][size_t(leafTarget[i])] = true;
        }
    }
    d.nodeWeights.assign(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const auto count = std::count(under[i].begin(), under[i].end(), true);
        // The fewer targets below a node, the more it weighs: of 4 targets, a node over one gets
        // ln 4, about 1.39, and a node over all four gets 0.
        d.nodeWeights[i] = count == 0 ? 0.0f : std::log(float(groups) / float(count));
    }
    for (size_t g = 0; g < groups; ++g) {
        std::map<uint32_t, float> histogram;
        for (size_t i = 0; i < n; ++i) {
            if (leafTarget[i] != int32_t(g)) continue;
            for (int32_t at = int32_t(i); at >= 0; at = parent[size_t(at)]) {
                // Each leaf adds its whole path, so a node above three leaves of this target is
                // counted three times.
                histogram[uint32_t(at)] += d.nodeWeights[size_t(at)];
            }
        }
        float total = 0.0f;
        for (const auto& [id, w] : histogram) total += w;
        FixtureGroup group;
        for (const auto& [id, w] : histogram) {
            group.ids.push_back(id);
            // Scales the weights to a sum of 1. With a single target every node weighs ln 1 = 0,
            // and dividing by that total would give NaN. The map keeps ids ascending, and a target
            // without keypoints gets an empty group.
            group.weights.push_back(total != 0.0f ? w / total : w);
        }
        d.groups.push_back(std::move(group));
    }
    return d;
}

}  // namespace fixture
