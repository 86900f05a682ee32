// General resize of 8-bit images: halve by 2 x 2 boxes (or bilinear steps where a side is odd)
// until within a factor two of the destination, then one bilinear step in 10-bit fixed point.
//
// Strides are in bytes, sizes signed. Any side below 1 makes the resize do nothing. The halving
// chain runs through two temporaries from the C library's malloc (std::bad_alloc when it fails),
// or through the global resize scratch when one exists, is large enough and is free.
#pragma once

#include <cstdint>

namespace tarvo {

void resizeU8(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcW,
              int srcH, int srcStride, int channels);

// One step: the 2 x 2 box average when the source is exactly twice the destination, otherwise
// bilinear with the centre-aligned position (x + 0.5) * srcW / dstW - 0.5, its four weights
// truncated separately to 10 bits. Neighbour indices are clamped into the source, so a source
// of one column or row simply repeats it.
void resizeU8Step(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcW,
                  int srcH, int srcStride, int channels);

// resizeU8 of packed 1-channel and 3-channel buffers.
void resizeGrey(const uint8_t* src, int srcW, int srcH, uint8_t* dst, int dstW, int dstH);
void resizeRgb(const uint8_t* src, int srcW, int srcH, uint8_t* dst, int dstW, int dstH);

// The global resize scratch, for a program that resizes many images of one size on one thread
// at a time: (a1 * b1 + a2 * b2) * channels bytes from malloc with a1 = (w + 1) / 2,
// a2 = (a1 + 1) / 2 and b1, b2 likewise. Create frees any previous scratch and returns whether
// malloc succeeded; the recorded size is then 0 on failure. A resize that finds the scratch too
// small, or in use by another thread, takes its own temporaries.
bool resizeScratchCreate(int w, int h, int channels);
void resizeScratchDestroy();
uint32_t resizeScratchSize();

}  // namespace tarvo
