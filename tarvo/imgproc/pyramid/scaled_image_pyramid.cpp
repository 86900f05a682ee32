/*
 * Builds a table whose level 0 wraps the caller's pixels and whose further levels are owned
 * images, each resized from the one before. The table takes shape in a local and becomes the
 * member only when complete, and levels_ is set after that.
 */
#include "tarvo/imgproc/pyramid/scaled_image_pyramid.h"

#include <new>

#include "tarvo/imgproc/resampling/resize.h"

namespace tarvo {

void ScaledImagePyramid::release() noexcept {
    level_.reset();
    levels_ = 0;
}

bool ScaledImagePyramid::build(uint8_t* pixels, int32_t w, int32_t h, int32_t levels) {
    if (levels < 1 || w < 1 || h < 1) return false;
    // The old levels go before the new ones are made, so the two sets never take up memory
    // together; a failure below therefore leaves no levels at all.
    release();
    try {
        AllocArray<Owned<Image>> table(static_cast<uint64_t>(levels));
        table[0] = makeOwned<Image>();
        table[0]->wrap(pixels, uint32_t(w), uint32_t(h), 1);
        for (int32_t l = 1; l < levels; ++l) {
            const Image& from = *table[size_t(l - 1)];
            table[size_t(l)] = makeOwned<Image>();
            Image& to = *table[size_t(l)];
            to.create(from.width() / 2, from.height() / 2, 1);
            resizeGrey(from.pixels(), int(from.width()), int(from.height()), to.pixels(),
                       int(to.width()), int(to.height()));
        }
        level_ = std::move(table);
    } catch (const std::bad_alloc&) {
        return false;
    }
    levels_ = levels;
    return true;
}

bool ScaledImagePyramid::buildFromImage(const Image& image, int32_t levels) {
    return build(image.pixels(), int32_t(image.width()), int32_t(image.height()), levels);
}

bool ScaledImagePyramid::serializedSize(uint64_t& out) const {
    if (levels_ == 0) {
        out = 12;
        return true;
    }
    // Two levels with 8 pixel bytes at level 1 give 20 + 16 + 18 + 18 + 8 = 80.
    uint64_t size = 20 + 8 * uint64_t(levels_);
    for (int32_t l = 0; l < levels_; ++l) {
        size += 18;
        if (l >= 1) size += level(l).byteCount();
    }
    out = size;
    return true;
}

}  // namespace tarvo
