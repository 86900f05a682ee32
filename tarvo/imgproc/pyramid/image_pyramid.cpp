/*
 * Works in two phases: allocate settles the table, the level images and the shared scratch, then
 * build blurs the input into level 0 and derives each further level from the finished one before
 * it, so the loop must run upwards. Memory running out while allocating or resizing is turned into
 * a false return here.
 */
#include "tarvo/imgproc/pyramid/image_pyramid.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "tarvo/imgproc/resampling/halving.h"
#include "tarvo/imgproc/resampling/resize.h"
#include "tarvo/imgproc/smoothing/blur.h"

namespace tarvo {

void ImagePyramid::freeStorage() noexcept {
    level_.reset();
    scratch_.reset();
    levels_ = 0;
    width_ = 0;
    height_ = 0;
}

bool ImagePyramid::allocate(int32_t w, int32_t h, int32_t levels) {
    // A negative side cannot match: cast to unsigned it exceeds INT32_MAX, which no stored side
    // does.
    if (level_ && uint32_t(w) == width_ && uint32_t(h) == height_ && levels == levels_) {
        return true;
    }
    freeStorage();
    if (w < 1 || h < 1 || levels < 1) return false;
    try {
        // Table and scratch are made in locals and moved in only once both exist, so a bad_alloc
        // midway leaves the members as freeStorage set them.
        AllocArray<Owned<Image>> table(static_cast<uint64_t>(levels));
        uint32_t lw = uint32_t(w);
        uint32_t lh = uint32_t(h);
        for (int32_t l = 0; l < levels; ++l) {
            table[size_t(l)] = makeOwned<Image>();
            table[size_t(l)]->create(lw, lh, 1);
            lw /= 2;
            lh /= 2;
        }
        AllocArray<uint8_t> scratch(uint64_t(w) * uint64_t(h));
        level_ = std::move(table);
        scratch_ = std::move(scratch);
    } catch (const std::bad_alloc&) {
        return false;
    }
    width_ = uint32_t(w);
    height_ = uint32_t(h);
    levels_ = levels;
    return true;
}

bool ImagePyramid::build(const uint8_t* pixels, int32_t w, int32_t h, int32_t levels,
                         int32_t blurKind) {
    if (blurKind != 5 && blurKind != 7) return false;
    if (!allocate(w, h, levels)) return false;
    const auto blur = blurKind == 7 ? blurImage7 : blurImage5;
    uint8_t* scratch = scratch_.data();
    blur(pixels, level(0).pixels(), scratch, w, h);
    try {
        for (int32_t l = 0; l + 1 < levels; ++l) {
            const Image& from = level(l);
            Image& to = level(l + 1);
            const int fw = int(from.width());
            const int fh = int(from.height());
            if (fw % 2 != 0 || fh % 2 != 0) {
                // Halving an odd side such as 321 to 160 takes resizeGrey through an intermediate
                // 161, for which it may need to malloc; hence the catch below.
                resizeGrey(from.pixels(), fw, fh, to.pixels(), int(to.width()), int(to.height()));
            } else {
                decimateImage(from.pixels(), to.pixels(), fw, fh, 1, 2);
            }
            blur(to.pixels(), to.pixels(), scratch, int(to.width()), int(to.height()));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

float scaleBetweenLevels(int32_t fromLevel, int32_t toLevel, float v) {
    if (fromLevel == toLevel) return v;
    // Beyond 2^±300 every float has become 0 or infinite; the clamp only keeps the int in range.
    const int64_t steps = std::clamp<int64_t>(int64_t{fromLevel} - toLevel, -300, 300);
    // A length of 8 at level 0 becomes 8 * 2^-2 = 2 at level 2; a length of 5 at level 3 becomes
    // 20 at level 1.
    return std::ldexp(v, static_cast<int>(steps));
}

}  // namespace tarvo
