// The camera every new tracker starts with, which is also the recognizer's fixed frame size:
// 1280 x 800 with a vertical field of view of 0.904211 rad.
#pragma once

#include <qel/tarvo.h>

namespace tarvo {

inline constexpr TarvoCameraConfig kDefaultCameraConfig = {1280, 800, 0.904211f, 0, nullptr};

inline const TarvoCameraConfig& getDefaultCameraConfig() {
    return kDefaultCameraConfig;
}

// The size rules of a camera: width and height non-zero multiples of 16, at least 160 x 120,
// and the reserved word 0. The intrinsics pointer is the exported functions' concern.
inline bool isValidCameraSize(const TarvoCameraConfig& config) {
    return config.width != 0 && config.height != 0 && config.width % 16 == 0 &&
           config.height % 16 == 0 && config.width >= 160 && config.height >= 120 &&
           config.reserved == 0;
}

}  // namespace tarvo
