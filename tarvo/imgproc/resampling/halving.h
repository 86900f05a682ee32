// Making 8-bit images half as large: the 2 x 2 box average used by camera frames and their
// pyramids, plain decimation used by the smoothed pyramid, and a 5-tap blur-then-halve family
// for offline use.
//
// Buffers are packed: pixel (x, y), channel k at byte (y * w + x) * c + k. Output sizes are the
// integer halves (w / c of a factor). Source rows always advance by the true stride w * c, so an
// odd width only drops its last column. Nothing here allocates except the *Alloc and *WithWork
// forms, whose buffers come from gAllocator (std::bad_alloc when they cannot be had).
#pragma once

#include <cstdint>

namespace tarvo {

// (w/2) x (h/2) output, each value (a + b + c + d + 2) >> 2 of a 2 x 2 block, per channel. A
// trailing odd row or column is ignored; nothing is written when h < 2 or w < 2.
void halveImageBox(const uint8_t* src, uint8_t* dst, int w, int h, int channels);

// (w/factor) x (h/factor) output taking source pixel (x * factor, y * factor). Nothing is
// written when factor < 1 or an output side is 0.
void decimateImage(const uint8_t* src, uint8_t* dst, int w, int h, int channels, int factor);

// Separable [1 4 6 4 1] / 16 filter centred on source pixel (2x, 2y), rounded after each pass,
// into dst of (w/2) x (h/2); tmp holds w x (h/2) bytes. Output rows 0 and h/2 - 1 repeat their
// neighbours, and so do output columns 0 and w/2 - 1. Nothing is done when h < 5 or w < 6.
void pyrDown5(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int w, int h);
void pyrDown5Alloc(const uint8_t* src, uint8_t* dst, int w, int h);

// blurImage5 from src into work (w x h, through scratch of w x h), then every second pixel of
// every second row into dst. The output border columns come from the columns of work that the
// blur does not write, so they hold whatever work held before.
void blurHalve5(const uint8_t* src, uint8_t* dst, uint8_t* work, uint8_t* scratch, int w, int h);
// The same with the scratch allocated here.
void blurHalve5WithWork(const uint8_t* src, uint8_t* dst, uint8_t* work, int w, int h);
// The same with scratch and a zeroed work buffer allocated here (output border columns are 0).
void blurHalve5Alloc(const uint8_t* src, uint8_t* dst, int w, int h);

// One, two or three blurHalve5 steps, each sized by the integer halves of the one before, then
// the final (w/2^n) x (h/2^n) bytes copied to out. tmp, tmpA and tmpB hold (w/2) x (h/2) bytes;
// work and scratch w x h.
void halveImageOnce(const uint8_t* src, int w, int h, uint8_t* out, uint8_t* tmp, uint8_t* work,
                    uint8_t* scratch);
void halveImageTwice(const uint8_t* src, int w, int h, uint8_t* out, uint8_t* tmpA, uint8_t* tmpB,
                     uint8_t* work, uint8_t* scratch);
void halveImageThrice(const uint8_t* src, int w, int h, uint8_t* out, uint8_t* tmpA, uint8_t* tmpB,
                      uint8_t* work, uint8_t* scratch);

}  // namespace tarvo
