/*
 * Recycles a fixed set of pixel buffers for incoming frames. chooseSlot takes a reference on a
 * free buffer, the caller copies the pixels in, and storeChosen stamps the buffer, moves it to the
 * newest end and drops the reference. The stamp also marks the pyramid stale, so ensurePyramid
 * computes it only once somebody asks for it.
 */
#include "tarvo/engine/frame_pool.h"

#include <new>

namespace tarvo {

FrameSlot::~FrameSlot() {
    // Runs before the members go, while the pixels that the pyramid was built over still exist.
    releaseFramePyramid(pyramid_);
}

void FrameSlot::init(int32_t levels, uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    pixels_ = AllocArray<uint8_t>(uint64_t{width} * height);
    levels_ = static_cast<uint32_t>(levels);
    buildFramePyramid(pyramid_, pixels_.data(), static_cast<int32_t>(width),
                      static_cast<int32_t>(height), levels);
    pyramidBuilt_ = false;
}

bool FrameSlot::ensurePyramid(int32_t levels) {
    if (static_cast<uint32_t>(levels) == levels_ && pyramidBuilt_) return true;
    if (static_cast<uint32_t>(levels) != levels_) {
        releaseFramePyramid(pyramid_);
        levels_ = static_cast<uint32_t>(levels);
        pyramidBuilt_ = false;
    }
    try {
        // pyramidBuilt_ is false on every path to here, so after a failure the next call tries
        // again.
        buildFramePyramid(pyramid_, pixels_.data(), static_cast<int32_t>(width_),
                          static_cast<int32_t>(height_), levels);
    } catch (const std::bad_alloc&) {
        // A table whose levels are not all computed is no pyramid.
        releaseFramePyramid(pyramid_);
        return false;
    }
    pyramidBuilt_ = true;
    return true;
}

void FramePool::init(uint32_t width, uint32_t height, int32_t slotCount, int32_t levels) {
    AllocArray<FrameSlot> slots(static_cast<uint64_t>(slotCount));
    for (FrameSlot& s : slots) s.init(levels, width, height);
    for (int32_t i = 0; i + 1 < slotCount; ++i) {
        FrameSlot& newer = slots[static_cast<size_t>(i)];
        FrameSlot& older = slots[static_cast<size_t>(i) + 1];
        newer.older = &older;
        older.newer = &newer;
    }
    count_ = slotCount;
    slots_ = std::move(slots);
    newest_ = slotCount > 0 ? &slots_[0] : nullptr;
    oldest_ = slotCount > 0 ? &slots_[static_cast<size_t>(slotCount - 1)] : nullptr;
}

FrameSlot* FramePool::chooseSlot() {
    // Stopping at the newest means that a pool of one slot never yields a buffer.
    for (FrameSlot* s = oldest_; s != nullptr && s != newest_; s = s->newer) {
        if (s->refs() == 0) {
            s->addRef();
            return s;
        }
    }
    return nullptr;
}

void FramePool::storeChosen(FrameSlot* slot, uint64_t timestamp) {
    // The slot leaves its place in the age list and goes to the newest end.
    if (slot != newest_) {
        if (slot->newer != nullptr) slot->newer->older = slot->older;
        if (slot->older != nullptr) slot->older->newer = slot->newer;
        // Must read slot->newer before it is cleared below. Storing B in A, B, C (oldest first)
        // gives A, C, B; storing A instead makes B the oldest.
        if (oldest_ == slot) oldest_ = slot->newer;
        slot->older = newest_;
        slot->newer = nullptr;
        newest_->newer = slot;
        newest_ = slot;
    }
    slot->stamp(timestamp);
    slot->release();
}

}  // namespace tarvo
