// ImageFrame: a camera frame held by the tracking session and its jobs, counted by references.
// The tracker's frame pool provides them; references are taken and given back only under the
// tracker module's mutex.
#pragma once

#include <cstdint>

#include "tarvo/imgproc/pyramid/frame_pyramid.h"

namespace tarvo {

class ImageFrame {
public:
    virtual ~ImageFrame() = default;
    virtual void addRef() = 0;
    virtual void release() = 0;
    virtual const uint8_t* pixels() const = 0;
    virtual uint64_t timestamp() const = 0;
    // Builds the frame's pyramid with `levels` levels unless it has it; false when memory runs
    // out (the pyramid then has fewer levels than asked).
    virtual bool ensurePyramid(int32_t levels) = 0;
    virtual const FramePyramid& pyramid() const = 0;
};

}  // namespace tarvo
