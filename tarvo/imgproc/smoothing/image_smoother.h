// ImageSmoother: the stateless object through which the recognition pipeline smooths. It holds
// no data and one instance serves any number of calls on any thread; each member forwards to the
// free function of the same name.
#pragma once

#include <cstdint>

#include "tarvo/imgproc/smoothing/gaussian_f32.h"
#include "tarvo/imgproc/smoothing/mirror_smoothing.h"

namespace tarvo {

class ImageSmoother {
public:
    virtual ~ImageSmoother() = default;

    uint32_t smoothScratchSize(int32_t w, int32_t h, int32_t taps) const {
        return tarvo::smoothScratchSize(w, h, taps);
    }
    bool smoothU8(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst, const uint8_t* halfKernel,
                  int32_t taps, uint8_t* scratch) const {
        return tarvo::smoothU8(src, w, h, dst, halfKernel, taps, scratch);
    }
    bool smoothU8Decimated(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst, int32_t dw,
                           int32_t dh, const uint8_t* halfKernel, uint8_t* scratch) const {
        return tarvo::smoothU8Decimated(src, w, h, dst, dw, dh, halfKernel, scratch);
    }
    uint32_t smoothScratchSizeF32(int32_t w, int32_t h, float sigma) const {
        return tarvo::smoothScratchSizeF32(w, h, sigma);
    }
    bool gaussianSmoothF32(const float* src, int32_t w, int32_t h, float* dst, float* scratch,
                           float sigma) const {
        return tarvo::gaussianSmoothF32(src, w, h, dst, scratch, sigma);
    }
};

}  // namespace tarvo
