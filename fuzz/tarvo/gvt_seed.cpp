// gvt-seed OUT: writes a small GVT dictionary, field by field, as a seed for fuzz-tarvo-gvt: a
// root with ten leaves, five keypoints of each of two pictures (the first being the fuzzers'
// seed picture), whose descriptors are the root's centroids.
#include <cstdio>
#include <vector>

#include "support/tarvo/recognition_scene.h"

namespace {

// Appends each value's bytes as they lie in memory, in the machine's own byte order and without
// padding between values. The argument's type sets the field's width, hence the explicit casts at
// the calls.
class Bytes {
public:
    template <typename T>
    void put(T v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
    std::vector<uint8_t> bytes;
};

constexpr uint32_t kLeavesPerModel = 5;
constexpr uint32_t kModels = 2;
constexpr uint32_t kLeaves = kLeavesPerModel * kModels;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gvt-seed OUT\n");
        return 2;
    }
    std::vector<fixture::FixtureKeypoint> leaves;
    for (uint32_t m = 0; m < kModels; ++m) {
        const fixture::Picture picture = fixture::syntheticPictures(m + 1, 1)[0];
        const fixture::TargetKeypoints target = fixture::pictureKeypoints(picture, 900 + m);
        // Each model needs exactly five leaves, so a picture with fewer keypoints ends the program
        // before anything is written.
        if (target.keypoints.size() < kLeavesPerModel) return 1;
        leaves.insert(leaves.end(), target.keypoints.begin(),
                      target.keypoints.begin() + kLeavesPerModel);
    }
    // The fields have no tags, so their order and widths alone define the file; moving one shifts
    // all that follow.
    Bytes out;
    out.put(uint32_t(30));
    out.put(uint32_t(1));
    out.put(uint32_t(2));
    out.put(int32_t(1));  // one node row
    out.put(uint32_t(0));
    out.put(uint32_t(1));
    out.put(int32_t(kModels));  // target table
    for (uint32_t m = 0; m < kModels; ++m) {
        out.put(m);
        // The same number that pictureKeypoints() was given above: 900 for the first picture and
        // 901 for the second.
        out.put(uint64_t(900 + m));
        out.put(int32_t(m));
        out.put(int32_t(m));
    }
    out.put(uint32_t(1));
    out.put(int32_t(-1));
    for (int32_t v : {2, 10, 30, 128}) out.put(v);
    out.put(0.0015f);
    // Eleven nodes: the root, which is node 0, and the ten leaves, nodes 1 to 10.
    out.put(int32_t(kLeaves + 1));
    out.put(int32_t(kModels));
    out.put(uint64_t(kLeaves));        // child pool
    // Ten centroids of 128 values make 1280. The pools written below must hold just as many
    // elements as are announced here.
    out.put(uint64_t(kLeaves * 128));  // centroid pool
    out.put(uint64_t(kLeaves));        // keypoint pool
    // One float for each of the eleven nodes, the root's first.
    out.put(0.0f);
    for (uint32_t i = 0; i < kLeaves; ++i) out.put(1.0f);
    for (uint32_t v : {1u, 0u, 128u, kLeaves, 0xFFFFFFFFu, 0xFFFFFFFFu}) out.put(v);
    for (uint32_t i = 0; i < kLeaves; ++i) {
        // Leaves are grouped by model, so the division gives the model: leaf 7 belongs to model 7
        // / 5 = 1.
        for (uint32_t v : {2u, 1u, 128u, 0u, i / kLeavesPerModel, i}) out.put(v);
    }
    // The root's children by node number; they start at 1 because the root itself is 0.
    for (uint32_t i = 0; i < kLeaves; ++i) out.put(int32_t(i + 1));
    for (const fixture::FixtureKeypoint& k : leaves) {
        for (float v : k.descriptor) out.put(v);
    }
    for (const fixture::FixtureKeypoint& k : leaves) {
        for (float g : k.geometry) out.put(g);
    }
    // Model 0 lists nodes 1 to 5 and model 1 nodes 6 to 10, each with weight 0.2, so a model's
    // weights add up to 1.
    for (uint32_t m = 0; m < kModels; ++m) {
        out.put(int32_t(kLeavesPerModel));
        for (uint32_t i = 0; i < kLeavesPerModel; ++i)
            out.put(uint32_t(m * kLeavesPerModel + i + 1));
        for (uint32_t i = 0; i < kLeavesPerModel; ++i) out.put(1.0f / kLeavesPerModel);
    }
    // The size is taken before put() appends it, so the trailer counts the bytes before itself and
    // not its own four.
    out.put(uint32_t(out.bytes.size()));
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) return 1;
    const bool written = std::fwrite(out.bytes.data(), 1, out.bytes.size(), f) == out.bytes.size();
    // The file is closed even after a short write, and a failed close also makes the program fail.
    return std::fclose(f) == 0 && written ? 0 : 1;
}
