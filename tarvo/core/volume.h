// Volume<T>: a stack of `planes` planes of width x height values (bytes or floats) in one
// element block; plane p starts at planeOffset(p) = p x width x height and is row-major.
//
// The element block comes from gAllocator and is zeroed when made; the plane-offset table lives
// on the general heap. A resize to the same element count keeps the block and its values; any
// other count takes a fresh zeroed block. width x height x planes must stay below 2^31: a larger
// size is refused as an allocation failure. Allocation failure throws std::bad_alloc, leaving
// the volume as it was.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

template <typename T>
class Volume {
public:
    Volume() = default;
    Volume(const uint32_t& width, const uint32_t& height, const uint32_t& planes) {
        resize(width, height, planes);
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    virtual ~Volume() = default;

    void resize(const uint32_t& width, const uint32_t& height, const uint32_t& planes) {
        const uint64_t count = uint64_t{width} * height * planes;
        if (count >= (uint64_t{1} << 31)) throw std::bad_alloc();
        // Both allocations come before anything changes, so a failure leaves the volume as it
        // was. The offset table is resized in place: the same or fewer planes allocate nothing.
        const bool freshBlock = !data_ || count != uint64_t{width_} * height_ * planes_;
        AllocArray<T> block;
        if (freshBlock) block = AllocArray<T>(count);
        planeOffsets_.resize(planes);
        if (freshBlock) data_ = std::move(block);
        const uint32_t planeSize = width * height;
        for (uint32_t p = 0; p < planes; ++p) planeOffsets_[p] = p * planeSize;
        width_ = width;
        height_ = height;
        planes_ = planes;
    }

    T* data() const { return data_.data(); }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t planes() const { return planes_; }
    uint32_t planeOffset(uint32_t plane) const { return planeOffsets_[plane]; }
    T* plane(uint32_t plane) const { return data_.data() + planeOffsets_[plane]; }

private:
    AllocArray<T> data_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t planes_ = 0;
    std::vector<uint32_t> planeOffsets_;
};

}  // namespace tarvo
