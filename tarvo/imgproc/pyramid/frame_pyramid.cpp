/*
 * Builds a chain of images over the given base pixels, each level half the size of the one before.
 * Every level is first given its size, then filled, so calls with unchanged dimensions and level
 * count keep the existing images.
 */
#include "tarvo/imgproc/pyramid/frame_pyramid.h"

#include "tarvo/imgproc/resampling/halving.h"

namespace tarvo {

void buildFramePyramid(FramePyramid& table, uint8_t* pixels, int32_t w, int32_t h, int32_t levels) {
    if (levels < 1 || w < 1 || h < 1) return;
    if (table && table.size() != uint64_t(levels)) table.reset();
    if (!table) table = FramePyramid(uint64_t(levels));

    Owned<Image>& base = table[0];
    if (!base || base->pixels() != pixels || base->width() != uint32_t(w) ||
        base->height() != uint32_t(h)) {
        base = makeOwned<Image>();
        base->wrap(pixels, uint32_t(w), uint32_t(h), 1);
    }
    uint32_t lw = uint32_t(w);
    uint32_t lh = uint32_t(h);
    for (int32_t l = 1; l < levels; ++l) {
        // Integer division drops an odd column or row: width 45 gives 22, then 11, then 5.
        lw /= 2;
        lh /= 2;
        Owned<Image>& level = table[size_t(l)];
        if (!level) level = makeOwned<Image>();
        if (level->width() != lw || level->height() != lh || level->pixels() == nullptr) {
            level->resize(lw, lh, 1);
        }
    }
    // Runs in ascending order because each level is computed from the one just filled.
    for (int32_t l = 1; l < levels; ++l) {
        const Image& from = *table[size_t(l - 1)];
        halveImageBox(from.pixels(), table[size_t(l)]->pixels(), int(from.width()),
                      int(from.height()), 1);
    }
}

void releaseFramePyramid(FramePyramid& table) noexcept {
    table.reset();
}

}  // namespace tarvo
