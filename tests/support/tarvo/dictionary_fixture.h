// Recognition dictionaries for tests, written byte by byte here so that the library's reader is
// tested against an independent writer.
//
// `FixtureDictionary` mirrors the file's sections field for field; tests damage a field (or the
// bytes) to make a broken file. `buildFixtureDictionary` makes a working dictionary from the
// keypoints of target pictures: a vocabulary tree by k-means over all keypoints, one group per
// target, node weights ln(groups / groups under the node) and L1-normalised group vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fixture {

struct FixtureKeypoint {
    float geometry[6] = {-1, -1, -1, -1, -1, -1};  // x, y, scale, orientation, centre angle, offset
    uint32_t length = 128;                         // as stored; 128 floats follow any non-zero one
    std::vector<float> descriptor = std::vector<float>(128, 0.0f);
    float radius = 0.0f;
};

struct FixtureTarget {
    uint32_t sourceIndex = 0;
    uint64_t key = 0;
    int32_t modelIndex = 0;
    int32_t group = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<FixtureKeypoint> keypoints;
};

struct FixtureNode {
    uint32_t state = 2;
    int32_t tag = -1;
    uint32_t dim = 128;
    std::vector<uint32_t> modelIds;
    std::vector<uint32_t> subIds;
    std::vector<int32_t> children;
};

struct FixtureGroup {
    std::vector<uint32_t> ids;
    std::vector<float> weights;
    std::optional<int32_t> storedCount;  // stored instead of ids.size() when set
};

struct FixtureDictionary {
    uint64_t version = 6;
    uint64_t headerValue1 = 0;
    uint64_t headerValue2 = 0;
    std::optional<uint32_t> headerTargetCount;  // the number of targets unless set
    std::optional<int32_t> tableCount;          // likewise
    std::vector<FixtureTarget> targets;

    // word0, word1, hasKeypointSet, hasCentroids, dist_type_, branch_factor_, depth_
    uint32_t words[7] = {1, 0, 1, 1, 2, 10, 30};
    float descriptorThreshold = 0.0015f;
    std::optional<uint32_t> nodeCount;  // the number of nodes unless set
    std::optional<int32_t> entryCount;  // the sum of the nodes' entries unless set
    std::vector<float> nodeWeights;
    std::vector<FixtureNode> nodes;
    std::vector<FixtureGroup> groups;
    std::optional<int32_t> groupCount;  // the number of groups unless set

    uint32_t centroidWords[2] = {0, 0};
    uint32_t centroidWidth = 128;
    std::optional<int32_t> centroidIdCount;  // the number of row counts unless set
    std::vector<uint32_t> rowCounts;
    std::vector<std::vector<float>> centroidRows;  // per id, rowCounts[id] * width floats

    uint32_t keypointWords[2] = {0, 0};
    std::optional<int32_t> keypointTargetCount;
    std::optional<std::vector<int32_t>> keypointCounts;

    bool writeTotal = true;
};

// The file's bytes.
std::vector<uint8_t> writeDictionaryBytes(const FixtureDictionary& d);

// A target picture's keypoints, as the describer makes them.
struct TargetKeypoints {
    uint64_t key = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<FixtureKeypoint> keypoints;
};

// A working dictionary: target i is model i and group i. The tree comes from seeded k-means.
FixtureDictionary buildFixtureDictionary(const std::vector<TargetKeypoints>& targets,
                                         uint32_t seed = 1);

}  // namespace fixture
