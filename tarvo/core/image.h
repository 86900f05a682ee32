// Image: the library's one image type, an 8-bit buffer of width x height pixels with `channels`
// interleaved channels (1 for tracking, 3 for colour), packed row after row.
//
// An image either owns its pixels (a zeroed block from gAllocator, freed when it is replaced or
// the image goes) or borrows them (a camera frame, a pyramid level of somebody else's): a
// borrowed image never frees or writes its buffer on its own. An image with pixels always has
// width * height * channels bytes behind them; an image without pixels has the shape 0 x 0 x 0
// or a shape whose byte count is 0.
//
// Allocation failure throws std::bad_alloc and leaves the image empty.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

class Image {
public:
    Image() = default;
    Image(const Image& src);
    Image& operator=(const Image& src);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image() = default;

    // Every field 0: owned pixels are freed, a view is dropped.
    void init() noexcept;

    // init(), then resize(w, h, channels).
    bool create(uint32_t w, uint32_t h, uint8_t channels);

    // A borrowed image first drops its view (the buffer is not touched) and becomes 0 x 0 x 0.
    // The same shape with pixels present keeps the pixels and their values. Otherwise the owned
    // pixels are freed and, when w * h * channels is not 0, a zeroed block of that many bytes is
    // taken. Always true; throws std::bad_alloc (image left empty) when the block cannot be had,
    // or when the byte count does not fit 32 bits.
    bool resize(uint32_t w, uint32_t h, uint8_t channels);

    // Views caller memory of w * h * channels bytes, which must outlive the view. Owned pixels
    // are freed first; attach() is the same call returning true.
    void wrap(uint8_t* pixels, uint32_t w, uint32_t h, uint8_t channels) noexcept;
    bool attach(uint8_t* pixels, uint32_t w, uint32_t h, uint8_t channels) noexcept;

    // An owning image frees its pixels and becomes 0 x 0 x 0; a borrowed image stays exactly as
    // it is, shape and pointer.
    void release() noexcept;

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint8_t channels() const { return channels_; }
    uint8_t* pixels() const { return pixels_; }
    bool borrowed() const { return borrowed_; }
    // width * height * channels.
    uint64_t byteCount() const { return uint64_t{width_} * height_ * channels_; }

private:
    void dropPixels() noexcept;

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint8_t channels_ = 0;
    uint8_t* pixels_ = nullptr;
    bool borrowed_ = false;
    AllocArray<uint8_t> owned_;
};

}  // namespace tarvo
