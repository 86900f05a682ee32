/*
 * Builds Gaussian and second-derivative kernels and applies them as separable float convolutions.
 * rowPass and columnPass do the filtering for every source type; the callers differ only in the
 * lambdas that fetch and add a symmetric pair. Both passes leave a border of the kernel radius
 * unwritten, so gaussianSmoothF32 first pads the image by that radius, filters it, and copies out
 * the interior, which has the input's size. Its three working planes lie one after another in a
 * single scratch buffer.
 */
#include "tarvo/imgproc/smoothing/gaussian_f32.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/float_to_int.h"
#include "tarvo/imgproc/smoothing/mirror_pad.h"

namespace tarvo {
namespace {

// Sample i of an n-tap kernel sits at i - (n - 1) / 2, the centre rounded toward zero.
float samplePosition(int i, int n) {
    // For n = 9 the centre is 4 and positions run from -4 to 4; for n = 4 it is 1 and they run
    // from -1 to 2.
    const int centre = (n - 1) / 2;
    return static_cast<float>(i - centre);
}

// The row pass of every separable form: `pair(x, j)` is the float sum of the two source values
// j apart from x, `centre(x)` the centre value.
template <typename Pair, typename Centre>
void rowPass(int W, int H, int r, const float* kx, float* temp, Pair pair, Centre centre) {
    // Rows inside the vertical border are filtered too, because columnPass reads them as
    // neighbours.
    for (int y = 0; y < H; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * W;
        for (int x = r; x < W - r; ++x) {
            float t = centre(row + x) * kx[r];
            // Float addition is not associative, so changing the order of the pairs would change
            // the low bits of the result.
            for (int j = 1; j <= r; ++j) t += pair(row + x, j) * kx[r - j];
            temp[row + x] = t;
        }
    }
}

void columnPass(const float* temp, int W, int H, int r, const float* ky, float* dst) {
    for (int x = r; x < W - r; ++x) {
        for (int y = r; y < H - r; ++y) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(y) * W + x;
            float t = temp[at] * ky[r];
            for (int j = 1; j <= r; ++j) {
                const ptrdiff_t offset = static_cast<ptrdiff_t>(j) * W;
                t += (temp[at - offset] + temp[at + offset]) * ky[r - j];
            }
            dst[at] = t;
        }
    }
}

}  // namespace

int32_t kernelSizeFromSigma(float sigma) {
    if (sigma * 6.0f + 1.0f < 1.0f) return 3;
    // The form 8m + 1 is always odd, so the kernel has a true centre, with radius 4m: sigma 2
    // gives m = 2, 17 taps and radius 8. The 64-bit product keeps a large sigma from overflowing
    // before the clamp.
    const int64_t size = 8 * int64_t{truncToInt(sigma + 0.5f)} + 1;
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

uint32_t smoothScratchSizeF32(int w, int h, float sigma) {
    // p is twice the radius, the padding of both sides together, and 12 is three planes of 4-byte
    // floats. For 100 x 50 and sigma 1, p = 8 and the size is 12 * 108 * 58 = 75168.
    const int p = kernelSizeFromSigma(sigma) - 1;
    return static_cast<uint32_t>(12 * (int64_t{w} + p) * (int64_t{h} + p));
}

bool gaussianKernel(float* kernel, int n, float sigma) {
    if (kernel == nullptr) return false;
    const float s = sigma * sigma;
    for (int i = 0; i < n; ++i) {
        const float x = samplePosition(i, n);
        kernel[i] = std::exp(-(x * x) / (s + s));
    }
    return true;
}

void normaliseKernel(float* kernel, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += kernel[i];
    for (int i = 0; i < n; ++i) kernel[i] /= sum;
}

// Each sign is scaled by its own total, so the balanced weights add up to zero and a flat area
// gives no response. For {1, -3, 1} the totals are 2 and 3, and the result is {0.25, -0.5, 0.25}.
void balanceKernel(float* kernel, int n) {
    float negative = 0.0f;
    float positive = 0.0f;
    for (int i = 0; i < n; ++i) {
        if (kernel[i] < 0.0f) {
            negative += std::fabs(kernel[i]);
        } else {
            positive += std::fabs(kernel[i]);
        }
    }
    for (int i = 0; i < n; ++i) {
        kernel[i] /= kernel[i] < 0.0f ? negative + negative : positive + positive;
    }
}

bool applySecondDerivative(const float* gauss, float* out, int n, float sigma) {
    if (out == nullptr || gauss == nullptr) return false;
    const float s2 = sigma * sigma;
    const float s4 = s2 * s2;
    for (int i = 0; i < n; ++i) {
        const float x = samplePosition(i, n);
        // The Gaussian's analytic second derivative: negative within one sigma of the centre, zero
        // at it and positive beyond. Each element depends only on its own input, so out may be
        // gauss.
        out[i] = ((x * x) / s4 - 1.0f / s2) * gauss[i];
    }
    return true;
}

bool gaussianSecondDerivativeKernels(float* gauss, float* deriv, int n, float sigma) {
    if (gauss == nullptr || deriv == nullptr) return false;
    if (n <= 0) return true;
    gaussianKernel(gauss, n, sigma);
    normaliseKernel(gauss, n);
    applySecondDerivative(gauss, deriv, n, sigma);
    // Sampling and cutting off the tails leave the derivative's sum slightly off zero, which
    // balancing corrects before the norm is taken.
    balanceKernel(deriv, n);
    float norm = 0.0f;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) norm += std::fabs(gauss[i] * deriv[j]);
    }
    // Each kernel takes the square root, so their product is divided by the whole norm. With n = 1
    // and sigma 1, gauss is 1, deriv -0.5 and the norm 0.5; after scaling the product is -1, of
    // norm 1.
    const float scale = std::sqrt(norm);
    for (int i = 0; i < n; ++i) {
        gauss[i] /= scale;
        deriv[i] /= scale;
    }
    return true;
}

bool padMirrorF32(const float* src, int w, int h, int r, float* dst) {
    return padMirrorPlane(src, w, h, r, dst);
}

bool separableConvolveF32(const float* src, int W, int H, float* dst, int k, const float* kx,
                          const float* ky, float* temp) {
    const int r = (k - 1) / 2;
    if (r < 0) return true;
    rowPass(
        W, H, r, kx, temp, [src](ptrdiff_t at, int j) { return src[at - j] + src[at + j]; },
        [src](ptrdiff_t at) { return src[at]; });
    // dst is first written here, after src has been read in full, so the two may be the same
    // buffer; temp must be separate from both.
    columnPass(temp, W, H, r, ky, dst);
    return true;
}

bool separableFilterF32(const float* src, int W, int H, float* dst, int k, const float* kx,
                        const float* ky, float* temp) {
    // Declared outside the branch so that the buffer lives until the convolution returns.
    AllocArray<float> own;
    if (temp == nullptr) {
        if (W <= 0 || H <= 0) return true;
        own = AllocArray<float>(uint64_t(W) * uint64_t(H));
        temp = own.data();
    }
    return separableConvolveF32(src, W, H, dst, k, kx, ky, temp);
}

void convolveSeparableI32(const int32_t* src, int W, int H, float* dst, int k, const float* kx,
                          const float* ky, float* temp) {
    const int r = (k - 1) / 2;
    if (r < 0) return;
    rowPass(
        W, H, r, kx, temp,
        [src](ptrdiff_t at, int j) {
            // Unsigned addition wraps where a signed sum would be undefined: 2147483647 + 1
            // becomes -2147483648. Adding before converting also rounds once, so 16777217 + 1
            // gives exactly 16777218.
            const uint32_t sum =
                static_cast<uint32_t>(src[at - j]) + static_cast<uint32_t>(src[at + j]);
            return static_cast<float>(static_cast<int32_t>(sum));
        },
        [src](ptrdiff_t at) { return static_cast<float>(src[at]); });
    columnPass(temp, W, H, r, ky, dst);
}

void convolveSeparableU8(const uint8_t* src, int W, int H, float* dst, int k, const float* kx,
                         const float* ky, float* temp) {
    const int r = (k - 1) / 2;
    if (r < 0) return;
    rowPass(
        W, H, r, kx, temp,
        [src](ptrdiff_t at, int j) {
            return static_cast<float>(src[at - j]) + static_cast<float>(src[at + j]);
        },
        [src](ptrdiff_t at) { return static_cast<float>(src[at]); });
    columnPass(temp, W, H, r, ky, dst);
}

bool gaussianSmoothF32(const float* src, int w, int h, float* dst, float* scratch, float sigma) {
    const int n = kernelSizeFromSigma(sigma);
    const int r = (n - 1) / 2;
    // Checked before anything is allocated, which also bounds the kernel length by the image size.
    if (w < r || h < r) return false;
    // Must return before the kernel is built: for sigma 0 the centre weight would be the
    // exponential of 0 / 0, a NaN. memmove allows dst to overlap src.
    if (n == 1) {
        if (w > 0 && h > 0) {
            std::memmove(dst, src, static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(float));
        }
        return true;
    }
    AllocArray<float> kernel(static_cast<uint64_t>(n));
    gaussianKernel(kernel.data(), n, sigma);
    normaliseKernel(kernel.data(), n);

    const int W = w + 2 * r;
    const int H = h + 2 * r;
    const size_t count = static_cast<size_t>(W) * static_cast<size_t>(H);
    AllocArray<float> own;
    if (scratch == nullptr) {
        own = AllocArray<float>(3 * uint64_t{count});
        scratch = own.data();
    }
    float* padded = scratch;
    float* filtered = scratch + count;
    float* temp = scratch + 2 * count;
    padMirrorF32(src, w, h, r, padded);
    separableFilterF32(padded, W, H, filtered, n, kernel.data(), kernel.data(), temp);
    // The interior starts at row r, column r of the padded plane. For 100 x 50 and sigma 1.2, r is
    // 4 and W is 108, so the first output comes from index 4 * 108 + 4 = 436. The unwritten border
    // of filtered is never read.
    for (int y = 0; y < h; ++y) {
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * w,
                    filtered + static_cast<ptrdiff_t>(r + y) * W + r,
                    static_cast<size_t>(w) * sizeof(float));
    }
    return true;
}

}  // namespace tarvo
