// Pasting a block into a larger image and replicating its edges outward.
#pragma once

#include <cstdint>

namespace tarvo {

// Copies the packed w x h block into dst (row stride dstW) at (r, r); rows 0 .. r - 1 then
// repeat the block's first row and rows r + h .. dstH - 1 its last (columns r .. r + w - 1), and
// in every row columns 0 .. r - 1 repeat column r and columns r + w .. dstW - 1 repeat column
// r + w - 1. dst must hold the block: dstW >= r + w and dstH >= r + h; nothing is done for an
// empty block.
void pasteRegion(const uint8_t* src, int w, int h, int r, uint8_t* dst, int dstW, int dstH);

}  // namespace tarvo
