// Fixed-point binomial smoothing of 8-bit images, and its 16-bit signed twin for structure-tensor
// planes.
//
// Kernels: 7-tap [2 7 14 18 14 7 2] / 64 and 5-tap [1 4 6 4 1] / 16, applied separably; each pass
// sums in integers, adds half the divisor and shifts right, so the result is rounded after every
// pass. Buffers are packed (row stride = width). A pass writes only the pixels where the whole
// kernel fits inside the image and leaves every other byte of the destination as it was, so a
// pass over an image narrower or lower than its kernel writes nothing. Nothing here allocates
// except the two *Alloc drivers, whose scratch comes from gAllocator (std::bad_alloc when it
// cannot be had).
#pragma once

#include <cstdint>

namespace tarvo {

// Output i is the kernel centred on src[i + 3] (7-tap) or src[i + 2] (5-tap): the caller passes
// src at the left end of the kernel's reach. Writes 8 * blocks + tail outputs.
void blurRow7(const uint8_t* src, uint8_t* dst, int blocks, int tail);
void blurRow5(const uint8_t* src, uint8_t* dst, int blocks, int tail);

// Horizontal passes over every row: columns 3 .. w - 4 (7-tap) or 2 .. w - 3 (5-tap).
void blurRows7(const uint8_t* src, uint8_t* dst, int w, int h);
void blurRows5(const uint8_t* src, uint8_t* dst, int w, int h);

// Vertical passes: rows 3 .. h - 4 and columns 3 .. w - 4 (7-tap), rows 2 .. h - 3 and columns
// 2 .. w - 3 (5-tap). Columns outside that range are neither read nor written, so the output of
// the matching row pass can feed them directly.
void blurColumns7(const uint8_t* src, uint8_t* dst, int w, int h);
void blurColumns5(const uint8_t* src, uint8_t* dst, int w, int h);

// The 5-tap passes on signed 16-bit planes: sums in 32 bits, + 8, arithmetic shift by 4
// (rounding toward minus infinity). Same output ranges as the 8-bit 5-tap passes.
void blurRows5S16(const int16_t* src, int16_t* dst, int w, int h);
void blurColumns5S16(const int16_t* src, int16_t* dst, int w, int h);

// Row pass from src into scratch (w * h bytes), column pass from scratch into dst, then the top
// 3 (7-tap) or 2 (5-tap) rows become copies of the first smoothed row and the bottom ones copies
// of the last, over the full width (skipped when h is below the tap count). The border columns
// of the rows in between keep what dst held: the unsmoothed input when src == dst, which the
// pyramids do, and whose side stripes their stored keypoints were made with.
void blurImage7(const uint8_t* src, uint8_t* dst, uint8_t* scratch, int w, int h);
void blurImage5(const uint8_t* src, uint8_t* dst, uint8_t* scratch, int w, int h);

// The drivers above with a zeroed scratch from gAllocator for the call.
void blurImage7Alloc(const uint8_t* src, uint8_t* dst, int w, int h);
void blurImage5Alloc(const uint8_t* src, uint8_t* dst, int w, int h);

// kernelSize 5 selects the 5-tap kernel, any other value the 7-tap one.
void gaussianBlur(const uint8_t* src, uint8_t* dst, int w, int h, int kernelSize);

}  // namespace tarvo
