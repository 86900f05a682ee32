// Single-precision filtering: Gaussian smoothing of float images by a standard deviation, with
// mirror padding so the result keeps the input's size; sampled Gaussian and second-derivative
// kernels; separable convolution with symmetric kernels.
//
// Kernels are n floats, sample i at position i - (n - 1) / 2. The convolutions read only the
// left half and the centre (indices 0 .. r, r = (k - 1) / 2) and treat the kernel as symmetric;
// each output is the centre term plus the symmetric pairs from the innermost outward. Images are
// row-major with stride equal to the width. Buffers not given by the caller come from
// gAllocator (std::bad_alloc when they cannot be had).
#pragma once

#include <cstdint>

namespace tarvo {

// 3 for a negative sigma, else 8 trunc(sigma + 0.5) + 1 (1 below 0.5, 9 from 0.5, 17 from 1.5).
int32_t kernelSizeFromSigma(float sigma);

// 12 (w + p)(h + p) bytes with p = kernelSizeFromSigma(sigma) - 1.
uint32_t smoothScratchSizeF32(int w, int h, float sigma);

// Smooths the w x h image src into dst with a normalised Gaussian of sigma over the mirror-padded
// image. scratch is null or smoothScratchSizeF32 bytes (padded, filtered, temporary). A one-tap
// kernel (sigma below 0.5, 0 included) copies the image. False, dst untouched, when the image is
// smaller than the kernel radius.
bool gaussianSmoothF32(const float* src, int w, int h, float* dst, float* scratch, float sigma);

// kernel[i] = expf(-(x * x) / (s + s)), s = sigma^2, not normalised. False for a null kernel;
// n <= 0 writes nothing.
bool gaussianKernel(float* kernel, int n, float sigma);

// Divides every weight by their sum (in index order). Nothing for n <= 0.
void normaliseKernel(float* kernel, int n);

// Scales the negative weights to a sum of -0.5 and the others to +0.5.
void balanceKernel(float* kernel, int n);

// out[i] = ((x x) / sigma^4 - 1 / sigma^2) gauss[i]. False for a null array; n < 1 is true.
bool applySecondDerivative(const float* gauss, float* out, int n, float sigma);

// gauss = the normalised Gaussian, deriv = its balanced second derivative, then both divided by
// the square root of the L1 norm of their separable 2-D product. False for a null array.
bool gaussianSecondDerivativeKernels(float* gauss, float* deriv, int n, float sigma);

// The float form of the byte mirror padding.
bool padMirrorF32(const float* src, int w, int h, int r, float* dst);

// separableConvolveF32 through temp, or through W x H floats allocated for the call.
bool separableFilterF32(const float* src, int W, int H, float* dst, int k, const float* kx,
                        const float* ky, float* temp);

// Row pass into temp over columns r .. W - r - 1 of every row, then column pass into dst over
// rows r .. H - r - 1 of those columns. Only that interior of dst is written. True.
bool separableConvolveF32(const float* src, int W, int H, float* dst, int k, const float* kx,
                          const float* ky, float* temp);

// The same two passes from 32-bit integers (each symmetric pair added as integers, then
// converted) and from bytes (each value converted, then added).
void convolveSeparableI32(const int32_t* src, int W, int H, float* dst, int k, const float* kx,
                          const float* ky, float* temp);
void convolveSeparableU8(const uint8_t* src, int W, int H, float* dst, int k, const float* kx,
                         const float* ky, float* temp);

}  // namespace tarvo
