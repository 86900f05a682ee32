// Smoothing of 8-bit grey images with a symmetric 5-tap or 7-tap kernel whose weights the caller
// gives, after mirror padding, so that the result keeps the size of the input and loses no
// border. The recognition pipeline smooths this way with 5-tap weights that sum to 128.
//
// Taps hold the outermost weight first and the centre weight last: {t0, t1, t2} is the kernel
// [t0 t1 t2 t1 t0], {t0, t1, t2, t3} is [t0 t1 t2 t3 t2 t1 t0]; S is the kernel's sum. The 5-tap
// passes divide by 128 whatever the weights (16-bit lanes: (sum + 64) >> 7), so they are exact
// only for weights that sum to 128; the 7-tap and the scalar 5-tap passes divide by S, rounding
// to nearest, and clamp to 255 (S = 0 gives 0). Every pass rounds to a byte.
//
// Images are packed; W x H is the padded size. Buffers not supplied by the caller come from
// gAllocator (std::bad_alloc when they cannot be had).
#pragma once

#include <cstdint>

namespace tarvo {

// Scratch bytes that smoothU8 needs for w x h and k taps: (w + p)(h + p) 6 with
// p = 2 ((k - 1) / 2).
uint32_t smoothScratchSize(int w, int h, int k);

// Smooths src into dst (both w x h). k must be 5 or 7, and w, h at least the radius
// (k - 1) / 2; otherwise false with dst untouched. scratch is null or smoothScratchSize bytes:
// padded image, smoothed padded image, then the passes' temporary.
bool smoothU8(const uint8_t* src, int w, int h, uint8_t* dst, const uint8_t* taps, int k,
              uint8_t* scratch);

// The 5-tap smoothU8 of src (w x h) at every second pixel of every second row: dst (dw x dh,
// packed) pixel (x, y) is the smoothed pixel (2x, 2y), with the same values; only the rows kept
// take the column pass. False, dst untouched, when w or h is below 2 or 2 dw > w + 1 or
// 2 dh > h + 1. scratch is null or smoothScratchSize(w, h, 5) bytes.
bool smoothU8Decimated(const uint8_t* src, int w, int h, uint8_t* dst, int dw, int dh,
                       const uint8_t* taps, uint8_t* scratch);

// The (w + 2r) x (h + 2r) mirror-padded copy of src; false, nothing written, when w < r or h < r.
bool padMirror(const uint8_t* src, int w, int h, int r, uint8_t* dst);

// Row pass then column pass through temp (W x H bytes; null: allocated for the call). Only the
// pixels the column pass defines are written (see the passes below).
void smooth5(const uint8_t* src, int W, int H, uint8_t* dst, const uint8_t* taps, uint8_t* temp);
void smooth7(const uint8_t* src, int W, int H, uint8_t* dst, const uint8_t* taps, uint8_t* temp);

// Every row, columns 2 .. W - 3: the low byte of ((t0 (a + e) + t1 (b + d) + t2 c + 64) >> 7)
// in 16-bit arithmetic.
void smooth5Rows(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps);
// Rows 2 .. H - 3, columns 2 .. W - 3: the same down the column, saturated to 255; then the two
// leftmost columns of each such row take the value of column 2, the two rightmost that of
// column W - 3.
void smooth5Columns(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps);
// The same positions, (sum + S / 2) / S clamped to 255; the column pass sets no border columns.
void smooth5RowsScalar(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps);
void smooth5ColumnsScalar(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps);
// Every row, columns 3 .. W - 4; rows 3 .. H - 4, columns 3 .. W - 4: (sum + S / 2) / S, clamped.
void smooth7Rows(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps);
void smooth7Columns(const uint8_t* src, uint8_t* dst, int W, int H, const uint8_t* taps);

// 5-tap smoothing and halving in one, with the scalar rounding: tmp row j (W wide) is the
// column filter centred on source row 2j, and dst (W/2 wide) row j, column i the row filter of
// tmp row j centred on column 2i, for j = 1 .. H/2 - 2 and i = 1 .. W/2 - 2; dst columns 0 and
// W/2 - 1 of those rows repeat their neighbours. Rows 0 and H/2 - 1 of dst are not written.
void smoothHalve5(const uint8_t* src, uint8_t* tmp, uint8_t* dst, int W, int H,
                  const uint8_t* taps);

// 3 w h.
uint32_t tripleByteScratchSize(int w, int h);

}  // namespace tarvo
