#include "tarvo/imgproc/warp/warp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "tarvo/base/float_to_int.h"

namespace tarvo {
namespace {

constexpr uint8_t kOutside = 128;

// A sample position along one axis: the index it truncates to, after the offset, and the
// fraction. False when the index would leave 0 .. size - 2 (NaN included).
bool samplePosition(float position, int offset, int size, int& index, float& fraction) {
    const float whole = std::trunc(position);
    const double at = static_cast<double>(whole) + offset;
    if (!(at >= 0.0 && at < static_cast<double>(size) - 1.0)) return false;
    index = static_cast<int>(at);
    fraction = position - whole;
    return true;
}

uint8_t clampToByte(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<uint8_t>(value);
}

uint8_t bilinear(const uint8_t* src, int stride, int ix, int iy, float ax, float ay) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(iy) * stride + ix;
    const float value = (1.0f - ax) * (1.0f - ay) * p[0] + ax * (1.0f - ay) * p[1] +
                        (1.0f - ax) * ay * p[stride] + ax * ay * p[stride + 1];
    return clampToByte(value);
}

int firstPatchOffset(int n) {
    return n % 2 != 0 ? -(n >> 1) : -((n - 1) >> 1);
}

}  // namespace

void warpPatch(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst, int pw,
               int ph, int ox, int oy, float fx, float fy) {
    const int firstX = firstPatchOffset(pw);
    const int firstY = firstPatchOffset(ph);
    for (int row = 0; row < ph; ++row) {
        const float Y = static_cast<float>(firstY + row) + fy;
        for (int col = 0; col < pw; ++col) {
            const float X = static_cast<float>(firstX + col) + fx;
            const float d = H[6] * X + H[7] * Y + H[8];
            const float u = (H[0] * X + H[1] * Y + H[2]) / d;
            const float v = (H[3] * X + H[4] * Y + H[5]) / d;
            int ix;
            int iy;
            float ax;
            float ay;
            uint8_t sample = kOutside;
            if (samplePosition(u, ox, srcW, ix, ax) && samplePosition(v, oy, srcH, iy, ay)) {
                sample = bilinear(src, srcW, ix, iy, ax, ay);
            }
            dst[static_cast<ptrdiff_t>(row) * pw + col] = sample;
        }
    }
}

void warpImageRect(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst,
                   int dstStride, int dstH, int x0, int y0, int x1, int y1, bool fill) {
    if (fill && dstStride > 0 && dstH > 0) {
        std::memset(dst, kOutside, static_cast<size_t>(dstStride) * static_cast<size_t>(dstH));
    }
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, dstStride);
    y1 = std::min(y1, dstH);
    if (y0 >= y1 || x0 >= x1) return;

    const float h0 = H[0], h1 = H[1], h2 = H[2], h3 = H[3], h4 = H[4], h5 = H[5], h6 = H[6],
                h7 = H[7], h8 = H[8];
    const float det =
        h0 * h4 * h8 + h3 * h7 * h2 + h6 * h1 * h5 - h7 * (h0 * h5) - h4 * h2 * h6 - h8 * (h3 * h1);
    const float g0 = (h4 * h8 - h7 * h5) / det;
    const float g1 = (h7 * h2 - h8 * h1) / det;
    const float g2 = (h1 * h5 - h4 * h2) / det;
    const float g3 = (h6 * h5 - h8 * h3) / det;
    const float g4 = (h0 * h8 - h2 * h6) / det;
    const float g5 = (h3 * h2 - h0 * h5) / det;
    const float g6 = (h3 * h7 - h4 * h6) / det;
    const float g7 = (h6 * h1 - h0 * h7) / det;
    const float g8 = (h0 * h4 - h3 * h1) / det;

    for (int y = y0; y < y1; ++y) {
        const float fy = static_cast<float>(y);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = x0; x < x1; ++x) {
            const float fx = static_cast<float>(x);
            const float w = g8 + (g7 * fy + g6 * fx);
            if (w == 0.0f) continue;
            int iu;
            int iv;
            float au;
            float av;
            const float u = (g2 + (g1 * fy + g0 * fx)) / w;
            if (!samplePosition(u, 0, srcW, iu, au)) continue;
            const float v = (g5 + (g4 * fy + g3 * fx)) / w;
            if (!samplePosition(v, 0, srcH, iv, av)) continue;
            out[x] = bilinear(src, srcW, iu, iv, au, av);
        }
    }
}

void warpImage(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst, int dstW,
               int dstH, bool fill) {
    warpImageRect(src, srcW, srcH, H, dst, dstW, dstH, 0, 0, dstW, dstH, fill);
}

void mapFourPoints(const float points[8], const float H[9], float out[8]) {
    for (int i = 0; i < 4; ++i) {
        const float x = points[2 * i];
        const float y = points[2 * i + 1];
        const float d = H[6] * x + H[7] * y + H[8];
        out[2 * i] = (H[0] * x + H[1] * y + H[2]) / d;
        out[2 * i + 1] = (H[3] * x + H[4] * y + H[5]) / d;
    }
}

void warpImageBounded(const uint8_t* src, int srcW, int srcH, const float H[9], uint8_t* dst,
                      int dstW, int dstH, bool fill) {
    const float right = static_cast<float>(srcW - 1);
    const float bottom = static_cast<float>(srcH - 1);
    const float corners[8] = {0.0f, 0.0f, 0.0f, bottom, right, bottom, right, 0.0f};
    float mapped[8];
    mapFourPoints(corners, H, mapped);
    constexpr float kInf = std::numeric_limits<float>::infinity();
    float minX = kInf, minY = kInf, maxX = -kInf, maxY = -kInf;
    for (int i = 0; i < 4; ++i) {
        const float x = mapped[2 * i];
        const float y = mapped[2 * i + 1];
        if (!std::isnan(x)) {
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
        }
        if (!std::isnan(y)) {
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    const int x0 = minX < 0.0f ? 0 : truncToInt(minX + 0.5f);
    const int y0 = minY < 0.0f ? 0 : truncToInt(minY + 0.5f);
    const int x1 = truncToInt(std::min(static_cast<float>(dstW), maxX) + 0.5f);
    const int y1 = truncToInt(std::min(static_cast<float>(dstH), maxY) + 0.5f);
    warpImageRect(src, srcW, srcH, H, dst, dstW, dstH, x0, y0, x1, y1, fill);
}

void warpAffine(const uint8_t* src, int srcW, int srcH, const float A[6], uint8_t* dst, int dstW,
                int dstH) {
    if (dstW <= 0 || dstH <= 0) return;
    std::memset(dst, kOutside, static_cast<size_t>(dstW) * static_cast<size_t>(dstH));
    const float a = A[0], b = A[1], c = A[2], d = A[3], e = A[4], f = A[5];
    const float det = a * e - d * b;
    for (int y = 0; y < dstH; ++y) {
        const float Y = static_cast<float>(y) - f;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstW;
        for (int x = 0; x < dstW; ++x) {
            const float X = static_cast<float>(x) - c;
            int iu;
            int iv;
            float au;
            float av;
            if (!samplePosition((X * e - Y * b) / det, 0, srcW, iu, au)) continue;
            if (!samplePosition((Y * a - X * d) / det, 0, srcH, iv, av)) continue;
            out[x] = bilinear(src, srcW, iu, iv, au, av);
        }
    }
}

bool samplePatchBilinear(const uint8_t* src, uint8_t* dst, int srcW, int srcH, int channels, int w,
                         int h, float fx, float fy) {
    if (!(fx >= 0.0f) || !(fy >= 0.0f)) return false;
    if (static_cast<float>(w) + fx >= static_cast<float>(srcW) ||
        static_cast<float>(h) + fy >= static_cast<float>(srcH)) {
        return false;
    }
    if (h < 1 || w < 1 || channels < 1) return true;
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    const float ax = fx - static_cast<float>(ix);
    const float ay = fy - static_cast<float>(iy);
    const float w00 = (1.0f - ax) * (1.0f - ay);
    const float w10 = ax * (1.0f - ay);
    const float w01 = (1.0f - ax) * ay;
    const float w11 = ax * ay;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(srcW) * channels;
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(w) * channels;
    const uint8_t* origin = src + (static_cast<ptrdiff_t>(iy) * srcW + ix) * channels;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = origin + y * stride;
        uint8_t* out = dst + y * rowBytes;
        for (ptrdiff_t i = 0; i < rowBytes; ++i) {
            const float sum = w00 * p[i] + w10 * p[i + channels] + w01 * p[i + stride] +
                              w11 * p[i + stride + channels];
            // Non-negative weights: adding a half and truncating rounds to nearest.
            const float rounded = sum + 0.5f;
            out[i] = static_cast<uint8_t>(rounded);
        }
    }
    return true;
}

}  // namespace tarvo
