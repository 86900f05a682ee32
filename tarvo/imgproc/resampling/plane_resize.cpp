#include "tarvo/imgproc/resampling/plane_resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace tarvo {
namespace {

struct Sample {
    int index;
    int next;
    double fraction;
};

Sample samplePoint(int i, float step, int size) {
    const float at = static_cast<float>(i) * step;
    const int index = std::min(static_cast<int>(at), size - 1);
    return {index, std::min(index + 1, size - 1), static_cast<double>(at) - index};
}

}  // namespace

void resizeBilinearPlanes(uint8_t* dst, int32_t dstW, int32_t dstH, const uint8_t* src,
                          int32_t srcW, int32_t srcH, int32_t planes) {
    if (dstW < 1 || dstH < 1 || planes < 1) return;
    const size_t dstPlane = static_cast<size_t>(dstW) * static_cast<size_t>(dstH);
    if (srcW < 1 || srcH < 1) {
        std::memset(dst, 0, dstPlane * static_cast<size_t>(planes));
        return;
    }
    const size_t srcPlane = static_cast<size_t>(srcW) * static_cast<size_t>(srcH);
    const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
    const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
    // The column samples are the same on every row: they are worked out once per block of
    // columns, and every row of every plane is then filled for that block.
    constexpr int32_t kBlock = 256;
    Sample columns[kBlock];
    for (int32_t i0 = 0; i0 < dstW; i0 += kBlock) {
        const int32_t count = std::min(kBlock, dstW - i0);
        for (int32_t c = 0; c < count; ++c) columns[c] = samplePoint(i0 + c, sx, srcW);
        for (int32_t p = 0; p < planes; ++p) {
            const uint8_t* in = src + p * srcPlane;
            uint8_t* out = dst + p * dstPlane + i0;
            for (int32_t j = 0; j < dstH; ++j) {
                const Sample y = samplePoint(j, sy, srcH);
                const uint8_t* row0 = in + static_cast<ptrdiff_t>(y.index) * srcW;
                const uint8_t* row1 = in + static_cast<ptrdiff_t>(y.next) * srcW;
                const double fy = y.fraction;
                uint8_t* line = out + static_cast<ptrdiff_t>(j) * dstW;
                for (int32_t c = 0; c < count; ++c) {
                    const Sample& x = columns[c];
                    const double fx = x.fraction;
                    const double value = (1.0 - fx) * (1.0 - fy) * row0[x.index] +
                                         fx * (1.0 - fy) * row0[x.next] +
                                         (1.0 - fx) * fy * row1[x.index] + fx * fy * row1[x.next];
                    line[c] = static_cast<uint8_t>(value);
                }
            }
        }
    }
}

}  // namespace tarvo
