// Camera frames for tests that track through the C interface: a target picture rendered at a
// known pose over a cluttered background, softened as by a lens and with sensor noise, and the
// judgement of a reported pose by the outline it implies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qel/tarvo.h>

#include "support/tarvo/picture.h"
#include "support/tarvo/pinhole_renderer.h"

namespace tarvo::testing {

// The library's default camera, 1280 x 800, and the focal length its field of view gives.
inline constexpr Camera kMainCamera{1280, 800, 823.6337};

// The camera record that makes the tracker use `camera` (vertical field of view from f).
TarvoCameraConfig cameraConfigOf(const Camera& camera);

class SceneFrames {
public:
    // Frames of `camera` over a generated background of its size.
    SceneFrames(const Camera& camera, uint32_t seed);

    // The picture at the pose, with a [1 2 1] softening in both directions; no noise yet.
    Picture render(const Pose& pose, const Picture& picture) const;
    // The background alone, softened likewise.
    Picture empty() const;
    // A copy of a rendered frame with fresh noise, uniform in -4..4 grey levels.
    Picture noisy(const Picture& clean);

    const Camera& camera() const { return camera_; }

private:
    Camera camera_;
    Picture background_;
    uint64_t noise_;
};

// The pose of a result as the renderer's Pose (target to camera), from the position and the
// (x, y, z, w) orientation of the default output maps.
Pose poseOfResult(const TarvoTrackingResult& result);

// RMS distance in frame pixels between the corners of a W x H picture placed by the result and
// by the true pose.
double outlineError(const Camera& camera, const TarvoTrackingResult& result, const Pose& truth,
                    int32_t pictureW, int32_t pictureH);

// A binary 8-bit PGM (P5, maximum 255); empty when the file is missing or not of that kind.
Picture readPgm(const std::string& path);

// The whole content of a file; empty when it cannot be read.
std::vector<uint8_t> readFile(const std::string& path);

}  // namespace tarvo::testing
