// What the tarvo fuzzers feed a loaded target or dictionary: the seeds' own picture (the first
// of make-fixture's pictures), seen in a camera frame, so that detection and matching reach the
// data under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <qel/tarvo.h>

namespace fuzz {

constexpr int32_t kFrameWidth = 1280;
constexpr int32_t kFrameHeight = 800;

// 1280 x 800 grey pixels: the seed picture at about half the frame's height, slightly turned.
const std::vector<uint8_t>& seedPictureFrame();

// Stops the process with a message: a fuzzer's own check failed.
[[noreturn]] void fail(const char* what, int64_t value);

}  // namespace fuzz
