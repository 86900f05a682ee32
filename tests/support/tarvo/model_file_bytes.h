// Assembles target model files byte by byte, independently of the library's writer, so that
// tests can load known files and damage single fields.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::testing {

struct LeafRecord {
    uint8_t num = 0;
    uint32_t countWordHigh = 0;    // version 8: upper 24 bits of the count word
    std::vector<uint8_t> entries;  // class, weight, class, weight, ...
    uint8_t offset = 0;            // version 9
    float base = 0.0f;             // version 8
};

struct ModelFileLayout {
    uint8_t major = 9;
    uint8_t minor = 2;
    uint8_t flags = 0;
    uint64_t id = 0;
    uint32_t reserved0 = 3;
    uint32_t detWidth = 16;
    uint32_t detHeight = 12;
    float physicalWidth = 2.0f;
    uint32_t patchRadius = 2;
    uint32_t modelWidth = 8;
    uint32_t modelHeight = 8;
    uint32_t reserved2 = 0;
    uint32_t detectThreshold = 40;
    uint32_t regionCheck = 1;
    float regionThreshold = 0.5f;
    uint32_t regionRect[4] = {1, 2, 6, 7};
    float score = 0.0f;

    // Header counts; by default those of the sections below.
    uint32_t numKeypoints = 2;
    uint32_t numFerns = 1;
    uint32_t fernDepth = 1;
    uint32_t numGridLevels = 2;
    uint32_t numTrackingPoints = 3;
    uint32_t extraInfoSize = 3;
    int64_t payloadSizeDelta = 0;  // added to the true payload size in the header

    struct Keypoint {
        float u, v, level, score;
        int32_t idx;
    };
    std::vector<Keypoint> keypoints = {{1.5f, 2.5f, 0.0f, 7.0f, 0}, {3.0f, 4.0f, 1.0f, 9.0f, 1}};
    std::vector<uint32_t> first = {0};
    std::vector<uint32_t> second = {24};
    std::vector<LeafRecord> leaves = {{1, 0, {1, 5}, 3, 0.0f}, {2, 0, {0, 2, 1, 4}, 7, 0.0f}};
    std::vector<uint8_t> image = std::vector<uint8_t>(64, 0);
    std::vector<int32_t> tracking = {1, 1, 4, 5, 6, 2};
    std::vector<uint32_t> gridCounts = {2, 1};
    std::vector<uint8_t> extra = {9, 8, 7};

    // Sets the header counts from the sections.
    void syncCounts();
    uint32_t payloadSize() const;
    std::vector<uint8_t> bytes() const;
};

}  // namespace tarvo::testing
