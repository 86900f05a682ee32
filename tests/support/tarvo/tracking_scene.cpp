#include "support/tarvo/tracking_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "support/tarvo/recognition_scene.h"

namespace tarvo::testing {

namespace {

// [1 2 1] / 4 along rows, then along columns; edge pixels repeat.
Picture soften(const Picture& in) {
    const int32_t w = in.width, h = in.height;
    std::vector<int32_t> rows(in.pixels.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            rows[size_t(y) * size_t(w) + size_t(x)] =
                in.at(std::max(x - 1, 0), y) + 2 * in.at(x, y) + in.at(std::min(x + 1, w - 1), y);
        }
    }
    Picture out{w, h, std::vector<uint8_t>(in.pixels.size())};
    for (int32_t y = 0; y < h; ++y) {
        const int32_t* up = rows.data() + size_t(std::max(y - 1, 0)) * size_t(w);
        const int32_t* mid = rows.data() + size_t(y) * size_t(w);
        const int32_t* down = rows.data() + size_t(std::min(y + 1, h - 1)) * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            out.pixels[size_t(y) * size_t(w) + size_t(x)] =
                static_cast<uint8_t>((up[x] + 2 * mid[x] + down[x] + 8) / 16);
        }
    }
    return out;
}

}  // namespace

TarvoCameraConfig cameraConfigOf(const Camera& camera) {
    const float fov = static_cast<float>(2.0 * std::atan(camera.height / 2.0 / camera.f));
    return TarvoCameraConfig{uint32_t(camera.width), uint32_t(camera.height), fov, 0, nullptr};
}

SceneFrames::SceneFrames(const Camera& camera, uint32_t seed)
    : camera_(camera),
      background_(makePicture(camera.width, camera.height, seed)),
      noise_(0x9E3779B97F4A7C15ull ^ seed) {}

Picture SceneFrames::render(const Pose& pose, const Picture& picture) const {
    return soften(testing::render(camera_, pose, picture, &background_));
}

Picture SceneFrames::empty() const {
    return soften(background_);
}

Picture SceneFrames::noisy(const Picture& clean) {
    // A plain xorshift generator: frames are large and many, and the noise needs no quality
    // beyond being fresh for every pixel and frame.
    Picture out = clean;
    for (uint8_t& v : out.pixels) {
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 7;
        noise_ ^= noise_ << 17;
        const int offset = static_cast<int>((noise_ >> 32) % 9) - 4;
        v = static_cast<uint8_t>(std::clamp(v + offset, 0, 255));
    }
    return out;
}

Pose poseOfResult(const TarvoTrackingResult& r) {
    const float q[4] = {r.orientation[0], r.orientation[3], r.orientation[2], -r.orientation[1]};
    const double C[3] = {r.position[0], r.position[1], r.position[2]};
    return poseFrom(rotationOf(q), C);
}

double outlineError(const Camera& camera, const TarvoTrackingResult& result, const Pose& truth,
                    int32_t pictureW, int32_t pictureH) {
    return cornerRms(pictureToFrame(camera, poseOfResult(result), pictureW, pictureH),
                     pictureToFrame(camera, truth, pictureW, pictureH), pictureW, pictureH);
}

Picture readPgm(const std::string& path) {
    fixture::Picture read = fixture::readPgm(path.c_str());
    return Picture{read.width, read.height, std::move(read.pixels)};
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

}  // namespace tarvo::testing
