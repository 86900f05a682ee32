// ImageResampler: the stateless object through which the recognition pipeline crops and resizes.
// It holds no data and one instance serves any number of calls on any thread; each member
// forwards to the free function of the same name.
#pragma once

#include <cstdint>

#include "tarvo/core/image_buffers.h"
#include "tarvo/imgproc/resampling/plane_resize.h"

namespace tarvo {

class ImageResampler {
public:
    virtual ~ImageResampler() = default;

    bool cropImageRegion(uint8_t* dst, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         const uint8_t* src, int32_t srcWidth, int32_t srcHeight) const {
        return tarvo::cropImageRegion(dst, x0, y0, x1, y1, src, srcWidth, srcHeight);
    }
    void resizeBilinearPlanes(uint8_t* dst, int32_t dstW, int32_t dstH, const uint8_t* src,
                              int32_t srcW, int32_t srcH, int32_t planes) const {
        tarvo::resizeBilinearPlanes(dst, dstW, dstH, src, srcW, srcH, planes);
    }
};

}  // namespace tarvo
