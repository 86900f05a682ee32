/*
 * Keeps an image's shape, pixel pointer and ownership in step through copies, moves and resizes.
 * Reads go through pixels_; owned_ holds the block behind it when the image owns one, and
 * borrowed_ marks a caller's buffer. Changes of shape or buffer start from dropPixels(), apart
 * from the moves, which take over the source's fields and leave it 0 x 0 x 0.
 */
#include "tarvo/core/image.h"

#include <cstring>
#include <new>
#include <utility>

namespace tarvo {

Image::Image(const Image& src) {
    *this = src;
}

Image& Image::operator=(const Image& src) {
    if (this == &src) return *this;
    // A borrowed target loses its view here, so the copy lands in a block of its own and not in
    // the caller's buffer.
    resize(src.width_, src.height_, src.channels_);
    if (pixels_ != nullptr && src.pixels_ != nullptr) {
        std::memcpy(pixels_, src.pixels_, static_cast<size_t>(byteCount()));
    }
    return *this;
}

Image::Image(Image&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      channels_(std::exchange(other.channels_, 0)),
      pixels_(std::exchange(other.pixels_, nullptr)),
      borrowed_(std::exchange(other.borrowed_, false)),
      owned_(std::move(other.owned_)) {}

Image& Image::operator=(Image&& other) noexcept {
    if (this == &other) return *this;
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    channels_ = std::exchange(other.channels_, 0);
    pixels_ = std::exchange(other.pixels_, nullptr);
    borrowed_ = std::exchange(other.borrowed_, false);
    owned_ = std::move(other.owned_);
    return *this;
}

void Image::dropPixels() noexcept {
    owned_.reset();
    pixels_ = nullptr;
    borrowed_ = false;
    width_ = 0;
    height_ = 0;
    channels_ = 0;
}

void Image::init() noexcept {
    dropPixels();
}

bool Image::create(uint32_t w, uint32_t h, uint8_t channels) {
    init();
    return resize(w, h, channels);
}

bool Image::resize(uint32_t w, uint32_t h, uint8_t channels) {
    // Comes before the shape test, which would otherwise keep a caller's buffer of the same shape.
    if (borrowed_) dropPixels();
    if (pixels_ != nullptr && w == width_ && h == height_ && channels == channels_) return true;
    dropPixels();
    // Widened first: 65536 x 65536 x 1 is 2^32 here and refused, where 32-bit arithmetic would
    // give 0.
    const uint64_t bytes = uint64_t{w} * h * channels;
    if (bytes > UINT32_MAX) throw std::bad_alloc();
    if (bytes != 0) {
        owned_ = AllocArray<uint8_t>(bytes);
        pixels_ = owned_.data();
    }
    // Set only after the block is taken, so a throw leaves 0 x 0 x 0.
    width_ = w;
    height_ = h;
    channels_ = channels;
    return true;
}

void Image::wrap(uint8_t* pixels, uint32_t w, uint32_t h, uint8_t channels) noexcept {
    dropPixels();
    pixels_ = pixels;
    width_ = w;
    height_ = h;
    channels_ = channels;
    borrowed_ = true;
}

bool Image::attach(uint8_t* pixels, uint32_t w, uint32_t h, uint8_t channels) noexcept {
    wrap(pixels, w, h, channels);
    return true;
}

void Image::release() noexcept {
    if (borrowed_) return;
    dropPixels();
}

}  // namespace tarvo
