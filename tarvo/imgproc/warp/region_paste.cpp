/*
 * Places the block first, extends its edge rows up and down, then widens every row from its own
 * edge columns, so the corners take the block's corner pixels.
 */
#include "tarvo/imgproc/warp/region_paste.h"

#include <cstddef>
#include <cstring>

namespace tarvo {

void pasteRegion(const uint8_t* src, int w, int h, int r, uint8_t* dst, int dstW, int dstH) {
    if (w < 1 || h < 1 || r < 0 || dstW < r + w || dstH < r + h) return;
    const size_t rowBytes = static_cast<size_t>(w);
    const auto at = [&](int y) { return dst + static_cast<ptrdiff_t>(y) * dstW + r; };
    for (int y = 0; y < h; ++y)
        std::memcpy(at(r + y), src + static_cast<ptrdiff_t>(y) * w, rowBytes);
    for (int y = 0; y < r; ++y) std::memcpy(at(y), src, rowBytes);
    const uint8_t* last = src + static_cast<ptrdiff_t>(h - 1) * w;
    for (int y = r + h; y < dstH; ++y) std::memcpy(at(y), last, rowBytes);
    // Runs last: it reads columns r and r + w - 1 of the padding rows, which the loops above fill.
    for (int y = 0; y < dstH; ++y) {
        uint8_t* row = dst + static_cast<ptrdiff_t>(y) * dstW;
        std::memset(row, row[r], static_cast<size_t>(r));
        std::memset(row + r + w, row[r + w - 1], static_cast<size_t>(dstW - r - w));
    }
}

}  // namespace tarvo
