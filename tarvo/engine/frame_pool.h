// FramePool: the camera frames of a started tracker, in a few preallocated buffers with lazily
// built pyramids, kept in an age list from oldest to newest.
//
// A new frame goes into the oldest buffer that no job references, never into the newest one, so
// the frame a job works on is never overwritten; with none free the frame is dropped. Choosing a
// buffer and relinking it run under the tracker module mutex (references change only there);
// only the copy of the pixels runs without it, on a buffer that the chooser holds a reference on.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/imgproc/pyramid/frame_pyramid.h"
#include "tarvo/tracking/session/image_frame.h"

namespace tarvo {

class FrameSlot : public ImageFrame {
public:
    ~FrameSlot() override;

    void addRef() override { ++refs_; }
    void release() override { --refs_; }
    const uint8_t* pixels() const override { return pixels_.data(); }
    uint64_t timestamp() const override { return timestamp_; }
    bool ensurePyramid(int32_t levels) override;
    const FramePyramid& pyramid() const override { return pyramid_; }

    // Allocates the zeroed pixels and builds the pyramid over them (not marked built). Throws
    // std::bad_alloc.
    void init(int32_t levels, uint32_t width, uint32_t height);

    uint32_t refs() const { return refs_; }
    uint8_t* mutablePixels() { return pixels_.data(); }
    void stamp(uint64_t timestamp) {
        timestamp_ = timestamp;
        pyramidBuilt_ = false;
    }

    FrameSlot* newer = nullptr;
    FrameSlot* older = nullptr;

private:
    uint32_t refs_ = 0;
    AllocArray<uint8_t> pixels_;
    uint64_t timestamp_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool pyramidBuilt_ = false;
    uint32_t levels_ = 0;
    FramePyramid pyramid_;
};

class FramePool {
public:
    // Throws std::bad_alloc, leaving no slot.
    void init(uint32_t width, uint32_t height, int32_t slotCount, int32_t levels);

    // The oldest unreferenced buffer other than the newest, with a reference taken for the
    // copy; null when there is none (the frame is then dropped).
    FrameSlot* chooseSlot();
    // After the copy: the slot becomes the newest with the frame's time stamp, and the
    // chooser's reference is given back.
    void storeChosen(FrameSlot* slot, uint64_t timestamp);

    FrameSlot* newest() const { return newest_; }
    FrameSlot* oldest() const { return oldest_; }
    FrameSlot& slot(int32_t i) const { return slots_[static_cast<size_t>(i)]; }

private:
    int32_t count_ = 0;
    AllocArray<FrameSlot> slots_;
    FrameSlot* newest_ = nullptr;
    FrameSlot* oldest_ = nullptr;
};

}  // namespace tarvo
