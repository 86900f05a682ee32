/*
 * Turns a ModelFileLayout into the bytes of a model file. payloadOf lays the sections end to end
 * and bytes() puts the header in front of them. The header counts are written as stored, not taken
 * from the sections, so a test can make the two disagree; syncCounts brings them back in line
 * after the sections change.
 */
#include "support/tarvo/model_file_bytes.h"

#include <cstring>

namespace tarvo::testing {

namespace {

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    // Fields are copied in the host's byte order and without padding between them.
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

std::vector<uint8_t> payloadOf(const ModelFileLayout& s) {
    std::vector<uint8_t> p;
    for (const auto& kp : s.keypoints) {
        put(p, kp.u);
        put(p, kp.v);
        put(p, kp.level);
        put(p, kp.score);
        put(p, kp.idx);
    }
    for (uint32_t v : s.first) put(p, v);
    for (uint32_t v : s.second) put(p, v);
    for (const LeafRecord& leaf : s.leaves) {
        if (s.major == 8) {
            // The count sits in the low 8 bits: num 2 with countWordHigh 1 gives 0x102.
            put(p, uint32_t{leaf.num} | (leaf.countWordHigh << 8));
        } else {
            put(p, leaf.num);
        }
        p.insert(p.end(), leaf.entries.begin(), leaf.entries.end());
        if (s.major == 8) {
            put(p, leaf.base);
        } else {
            put(p, leaf.offset);
        }
    }
    p.insert(p.end(), s.image.begin(), s.image.end());
    for (int32_t v : s.tracking) put(p, v);
    if (s.major != 8) {
        for (uint32_t v : s.gridCounts) put(p, v);
    }
    p.insert(p.end(), s.extra.begin(), s.extra.end());
    return p;
}

}  // namespace

void ModelFileLayout::syncCounts() {
    numKeypoints = static_cast<uint32_t>(keypoints.size());
    // Tracking holds two values per point, so six values count as 3 points.
    numTrackingPoints = static_cast<uint32_t>(tracking.size() / 2);
    numGridLevels = major == 8 ? 1 : static_cast<uint32_t>(gridCounts.size());
    extraInfoSize = static_cast<uint32_t>(extra.size());
}

uint32_t ModelFileLayout::payloadSize() const {
    return static_cast<uint32_t>(payloadOf(*this).size());
}

std::vector<uint8_t> ModelFileLayout::bytes() const {
    const std::vector<uint8_t> payload = payloadOf(*this);
    std::vector<uint8_t> f;
    put(f, uint16_t{0xFFFF});
    // The sum is taken in 64 bits so that a negative delta works: a payload of 100 bytes with
    // delta -1 is stored as 99.
    put(f, static_cast<uint32_t>(static_cast<int64_t>(payload.size()) + payloadSizeDelta));
    put(f, major);
    put(f, minor);
    put(f, flags);
    put(f, uint8_t{0});
    put(f, id);
    put(f, reserved0);
    put(f, detWidth);
    put(f, detHeight);
    put(f, physicalWidth);
    put(f, uint32_t{0});
    put(f, numKeypoints);
    put(f, numFerns);
    put(f, fernDepth);
    put(f, patchRadius);
    put(f, modelWidth);
    put(f, modelHeight);
    put(f, numGridLevels);
    put(f, numTrackingPoints);
    put(f, extraInfoSize);
    // A version 8 header ends here, after 74 bytes; the other versions go on to 594 bytes before
    // the payload starts.
    if (major != 8) {
        put(f, reserved2);
        put(f, detectThreshold);
        put(f, regionCheck);
        put(f, regionThreshold);
        for (uint32_t v : regionRect) put(f, v);
        put(f, score);
        f.insert(f.end(), 484, 0);
    }
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

}  // namespace tarvo::testing
