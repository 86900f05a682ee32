/*
 * Resizes interleaved 8-bit images in steps that each shrink an axis by a factor of two at most.
 * resizeU8 copies equal sizes, takes a single resizeU8Step when that is enough, and otherwise
 * walks a chain of halvings between two buffers before a last step into dst. The buffers come from
 * the global scratch when it is free and large enough, else from malloc. Creating, destroying or
 * measuring the scratch takes the same mutex and so waits for a resize that is using the block.
 */
#include "tarvo/imgproc/resampling/resize.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace tarvo {
namespace {

struct MallocFree {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using MallocBlock = std::unique_ptr<uint8_t, MallocFree>;

MallocBlock mallocBlock(size_t bytes) {
    // A request for 0 bytes asks for 1, since malloc(0) may return null and null must mean failure
    // here.
    auto* p = static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (p == nullptr) throw std::bad_alloc();
    return MallocBlock(p);
}

// The global scratch. `mutex` guards `block` and `size` and is held for the whole of a resize
// that runs through the block, so two threads never share it; a resize that finds it taken
// falls back to malloc rather than wait. A standard mutex, since it must exist before the
// library is initialised and can never fail to be made.
struct ResizeScratch {
    std::mutex mutex;
    MallocBlock block;
    uint32_t size = 0;
};

ResizeScratch& globalScratch() {
    static ResizeScratch scratch;
    return scratch;
}

// The next size along one axis of the halving chain.
int nextSize(int current, int target) {
    // An axis halves, rounding up, while it is more than twice its target: 1000 to 100 goes 500,
    // 250, 125, 100. Rounding up keeps a halved axis above its target; an axis within a factor of
    // two, or one that grows, takes the target size at once.
    return 2 * int64_t{target} < current ? (current + 1) / 2 : target;
}

uint64_t chainBytes(int w, int h, int channels) {
    return uint64_t(w) * uint64_t(h) * channels;
}

// Position of one output column or row in the source: index, index of the next neighbour
// (clamped into the source) and the 10-bit fraction.
struct Tap {
    int index;
    int next;
    int fraction;
};

Tap bilinearTap(int i, int64_t step, int srcSize) {
    // The highest position is index srcSize - 2 with fraction 1023, so the next neighbour is still
    // a real pixel; a source of one pixel gets 0, with both indices 0.
    const int64_t upper = std::max<int64_t>(0, int64_t{srcSize} * 1024 - 1025);
    // Positions count 1/1024 of a source pixel: the centre of output i, less half a source pixel.
    // For 4 pixels to 3 the step is 1365, and output 1 lands at 1365 + 682 - 512 = 1535, which is
    // index 1 with fraction 511.
    const int64_t f = std::clamp<int64_t>(i * step + (step >> 1) - 512, 0, upper);
    const int index = static_cast<int>(f >> 10);
    return {index, std::min(index + 1, srcSize - 1), static_cast<int>(f & 1023)};
}

void boxHalveStep(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src,
                  int srcStride, int channels) {
    const auto box = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
    };
    for (int y = 0; y < dstH; ++y) {
        const uint8_t* top = src + static_cast<ptrdiff_t>(2 * y) * srcStride;
        const uint8_t* bottom = top + srcStride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        if (channels == 1) {
            for (int x = 0; x < dstW; ++x) {
                out[x] = box(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
            }
            continue;
        }
        for (int x = 0; x < dstW; ++x) {
            for (int k = 0; k < channels; ++k) {
                const ptrdiff_t left = static_cast<ptrdiff_t>(2 * x) * channels + k;
                out[static_cast<ptrdiff_t>(x) * channels + k] =
                    box(top[left], top[left + channels], bottom[left], bottom[left + channels]);
            }
        }
    }
}

void bilinearStep(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcW,
                  int srcH, int srcStride, int channels) {
    const int64_t sx = int64_t{srcW} * 1024 / dstW;
    const int64_t sy = int64_t{srcH} * 1024 / dstH;
    for (int y = 0; y < dstH; ++y) {
        const Tap ty = bilinearTap(y, sy, srcH);
        const uint8_t* row0 = src + static_cast<ptrdiff_t>(ty.index) * srcStride;
        const uint8_t* row1 = src + static_cast<ptrdiff_t>(ty.next) * srcStride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        const uint32_t ay = static_cast<uint32_t>(ty.fraction);
        for (int x = 0; x < dstW; ++x) {
            const Tap tx = bilinearTap(x, sx, srcW);
            const uint32_t ax = static_cast<uint32_t>(tx.fraction);
            // Each weight is truncated on its own, so the four sum to at most 1024 and sometimes
            // less: ax = ay = 1 gives 1021, 0, 0 and 0. The result fits a byte, as (255 * 1024 +
            // 512) >> 10 = 255.
            const uint32_t w00 = ((1024 - ax) * (1024 - ay)) >> 10;
            const uint32_t w10 = (ax * (1024 - ay)) >> 10;
            const uint32_t w01 = ((1024 - ax) * ay) >> 10;
            const uint32_t w11 = (ax * ay) >> 10;
            const ptrdiff_t c0 = static_cast<ptrdiff_t>(tx.index) * channels;
            const ptrdiff_t c1 = static_cast<ptrdiff_t>(tx.next) * channels;
            for (int k = 0; k < channels; ++k) {
                const uint32_t sum = w00 * row0[c0 + k] + w10 * row0[c1 + k] + w01 * row1[c0 + k] +
                                     w11 * row1[c1 + k] + 512;
                out[static_cast<ptrdiff_t>(x) * channels + k] = static_cast<uint8_t>(sum >> 10);
            }
        }
    }
}

}  // namespace

void resizeU8Step(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcW,
                  int srcH, int srcStride, int channels) {
    if (dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1 || channels < 1) return;
    // The box applies only when both axes are exactly 2:1; 640 x 480 to 320 x 241 is bilinear. The
    // 64-bit doubling cannot overflow.
    if (srcW == 2 * int64_t{dstW} && srcH == 2 * int64_t{dstH}) {
        boxHalveStep(dst, dstW, dstH, dstStride, src, srcStride, channels);
    } else {
        bilinearStep(dst, dstW, dstH, dstStride, src, srcW, srcH, srcStride, channels);
    }
}

void resizeU8(uint8_t* dst, int dstW, int dstH, int dstStride, const uint8_t* src, int srcW,
              int srcH, int srcStride, int channels) {
    if (dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1 || channels < 1) return;
    if (dstW == srcW && dstH == srcH) {
        const size_t rowBytes = static_cast<size_t>(srcW) * channels;
        for (int y = 0; y < srcH; ++y) {
            std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride,
                        src + static_cast<ptrdiff_t>(y) * srcStride, rowBytes);
        }
        return;
    }
    if (2 * int64_t{dstW} >= srcW && 2 * int64_t{dstH} >= srcH) {
        resizeU8Step(dst, dstW, dstH, dstStride, src, srcW, srcH, srcStride, channels);
        return;
    }

    // Two buffers suffice: intermediates alternate between A and B, and no axis grows after the
    // first step, so each later one fits where an earlier one did. 1000 x 800 to 100 x 80 in grey
    // needs 500 * 400 = 200000 and 250 * 200 = 50000 bytes.
    const int a1 = nextSize(srcW, dstW);
    const int b1 = nextSize(srcH, dstH);
    const int a2 = nextSize(a1, dstW);
    const int b2 = nextSize(b1, dstH);
    const uint64_t bytesA = chainBytes(a1, b1, channels);
    const uint64_t bytesB = chainBytes(a2, b2, channels);

    ResizeScratch& scratch = globalScratch();
    std::unique_lock<std::mutex> scratchLock(scratch.mutex, std::try_to_lock);
    MallocBlock ownA;
    MallocBlock ownB;
    uint8_t* bufferA = nullptr;
    uint8_t* bufferB = nullptr;
    if (scratchLock.owns_lock() && scratch.block && bytesA + bytesB <= scratch.size) {
        bufferA = scratch.block.get();
        bufferB = scratch.block.get() + bytesA;
    } else {
        // Given back before the mallocs so that another resize can take the block meanwhile. Both
        // mallocs come before the first write to dst, so a bad_alloc leaves dst as it was.
        if (scratchLock.owns_lock()) scratchLock.unlock();
        ownA = mallocBlock(bytesA);
        ownB = mallocBlock(bytesB);
        bufferA = ownA.get();
        bufferB = ownB.get();
    }

    int w = a1;
    int h = b1;
    resizeU8Step(bufferA, w, h, w * channels, src, srcW, srcH, srcStride, channels);
    uint8_t* current = bufferA;
    uint8_t* other = bufferB;
    // This is the halving condition of nextSize on either axis, so the loop ends once one step can
    // reach dst; an axis already at its target stays there while the other goes on.
    while (w > 2 * int64_t{dstW} || h > 2 * int64_t{dstH}) {
        const int nextW = nextSize(w, dstW);
        const int nextH = nextSize(h, dstH);
        resizeU8Step(other, nextW, nextH, nextW * channels, current, w, h, w * channels, channels);
        std::swap(current, other);
        w = nextW;
        h = nextH;
    }
    resizeU8Step(dst, dstW, dstH, dstStride, current, w, h, w * channels, channels);
}

void resizeGrey(const uint8_t* src, int srcW, int srcH, uint8_t* dst, int dstW, int dstH) {
    resizeU8(dst, dstW, dstH, dstW, src, srcW, srcH, srcW, 1);
}

void resizeRgb(const uint8_t* src, int srcW, int srcH, uint8_t* dst, int dstW, int dstH) {
    resizeU8(dst, dstW, dstH, 3 * dstW, src, srcW, srcH, 3 * srcW, 3);
}

bool resizeScratchCreate(int w, int h, int channels) {
    const auto half = [](int n) { return n > 0 ? (n + 1) / 2 : 0; };
    const int a1 = half(w);
    const int b1 = half(h);
    const int a2 = half(a1);
    const int b2 = half(b1);
    // Fits the chain of a w x h source when both axes halve twice: 1000 x 800 in grey reserves
    // 250000 bytes, enough for 100 x 80. A target of 100 x 500 needs 500 * 500 + 250 * 500 =
    // 375000 and goes to malloc.
    const uint64_t bytes =
        (uint64_t(a1) * b1 + uint64_t(a2) * b2) * uint64_t(std::max(channels, 0));
    ResizeScratch& scratch = globalScratch();
    std::lock_guard<std::mutex> lock(scratch.mutex);
    // The old block goes first, so after a false return there is no scratch and chained resizes
    // use malloc.
    scratch.block.reset();
    scratch.size = 0;
    if (bytes == 0 || bytes > UINT32_MAX) return false;
    scratch.block.reset(static_cast<uint8_t*>(std::malloc(bytes)));
    if (!scratch.block) return false;
    scratch.size = static_cast<uint32_t>(bytes);
    return true;
}

// Resizing still works afterwards, through malloc, and resizeScratchCreate can make a new block.
void resizeScratchDestroy() {
    ResizeScratch& scratch = globalScratch();
    std::lock_guard<std::mutex> lock(scratch.mutex);
    scratch.block.reset();
    scratch.size = 0;
}

uint32_t resizeScratchSize() {
    ResizeScratch& scratch = globalScratch();
    std::lock_guard<std::mutex> lock(scratch.mutex);
    return scratch.size;
}

}  // namespace tarvo
