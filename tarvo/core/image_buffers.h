// Plain utilities on raw 8-bit buffers: cutting rectangles out, copying between strides,
// filling, thresholding, channel extraction and expansion, and two coordinate helpers.
//
// A buffer of width w and c channels holds pixel (x, y), channel k at byte (y * w + x) * c + k
// unless a stride is given. Nothing here allocates. The crops refuse rectangles that leave the
// source and then leave dst untouched.
#pragma once

#include <cstdint>

namespace tarvo {

// Copies columns x0 .. x1 - 1 and rows y0 .. y1 - 1 of the 1-channel src (row stride srcWidth)
// into dst packed. False unless 0 <= x0 < x1 <= srcWidth and 0 <= y0 < y1 <= srcHeight.
bool cropImageRegion(uint8_t* dst, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     const uint8_t* src, int32_t srcWidth, int32_t srcHeight);

// Copies the w x h rectangle at (x, y) of a packed width x height buffer of `channels` channels
// into dst packed. False when the rectangle leaves the buffer or w or h is negative; true with
// nothing copied when h is 0.
bool cropImage(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int8_t channels,
               int32_t x, int32_t y, int32_t w, int32_t h);

// height rows of width * channels bytes; rows srcStride and dstStride pixels apart. One block
// copy when both strides equal the width. Nothing for height <= 0.
void copyImageStrided(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                      int32_t channels, int32_t srcStride, int32_t dstStride);

// Sets w * h bytes to the low 8 bits of value.
void fillImage(uint8_t* dst, int32_t w, int32_t h, int32_t value);

// Every one of the w * h bytes becomes `value` when it is >= threshold, else 0. False for a null
// buffer.
bool thresholdImage(uint8_t* pixels, int32_t w, int32_t h, uint8_t threshold, uint8_t value);

// dst[i] = src[3 i + k] for the w * h pixels of an interleaved 3-channel buffer.
void extractChannel(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t k);

// Each grey byte src[i] into dst[3 i], dst[3 i + 1] and dst[3 i + 2].
void expandGreyToRgb(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h);

// max(a / c, b / d) in float: the factor by which an a x b region exceeds a c x d one.
float largerAxisRatio(int32_t a, int32_t b, int32_t c, int32_t d);

// Folds a point back into a width x height image, each coordinate with its own extent n:
// mirrored about 0 before the left or top edge and about n - 1.5 past the right or bottom
// (n - 1 becomes n - 2, n becomes n - 3).
void reflectIntoImage(float& x, float& y, int32_t width, int32_t height);

}  // namespace tarvo
