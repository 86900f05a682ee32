// Hot image kernels on a 1280 x 800 camera frame (and on the tile and patch sizes where the
// trackers call them). Each reports its time per pixel as "per_pixel"; BM_MemcpyFrame gives the
// scale.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarvo/core/image.h"
#include "tarvo/imgproc/derivatives.h"
#include "tarvo/imgproc/matching/template_matching.h"
#include "tarvo/imgproc/matching/vector_distances.h"
#include "tarvo/imgproc/pyramid/frame_pyramid.h"
#include "tarvo/imgproc/resampling/halving.h"
#include "tarvo/imgproc/smoothing/blur.h"
#include "tarvo/imgproc/smoothing/mirror_smoothing.h"
#include "tarvo/imgproc/warp/warp.h"
#include "tarvo/tracking/follow/template_search.h"

namespace tarvo {
namespace {

// Times single image and descriptor kernels on generated data and reports the cost per unit of
// work, so that kernels working on different sizes can be compared. Inputs come from seeded
// generators and are built, with the output and scratch buffers, before the timed loop. The loop
// calls the kernel and uses the benchmark library's barriers to keep its results from being
// optimized away. The patch, search and descriptor cases also move their input position from one
// iteration to the next, so they do not measure one location over and over.
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr size_t kPixels = size_t(kWidth) * kHeight;

// Noise from a generator whose output the C++ standard fixes, so a seed gives the same bytes
// everywhere; the cast keeps the low 8 bits of each draw. Callers that need a template beside the
// frame pass another seed, since with the same one the template would equal the frame's first
// pixels.
std::vector<uint8_t> frame(size_t n = kPixels, uint32_t seed = 1) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> pixels(n);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(generator());
    return pixels;
}

// Reports the time per pixel of `pixels` processed per iteration, as "per_pixel" with an SI
// prefix (0.5 ns shows as 500ps).
void perPixel(benchmark::State& state, double pixels) {
    // The rate flag multiplies the value by the iteration count and divides by the elapsed time,
    // giving pixels per second; the invert flag turns that into seconds per pixel. A frame of
    // 1,024,000 pixels in 0.512 ms thus reports 500ps.
    state.counters["per_pixel"] = benchmark::Counter(
        pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MemcpyFrame(benchmark::State& state) {
    const auto src = frame();
    std::vector<uint8_t> dst(kPixels);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kPixels);
        // This lets the buffer's address escape, and the clobber after it makes the compiler
        // assume that the bytes are read. Without the pair the copy could be removed as dead code.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    perPixel(state, kPixels);
}
BENCHMARK(BM_MemcpyFrame);

void BM_FramePyramid4(benchmark::State& state) {
    auto src = frame();
    FramePyramid pyramid;
    // One untimed build comes first, so that any work done only on a pyramid's first use stays out
    // of the figure.
    buildFramePyramid(pyramid, src.data(), kWidth, kHeight, 4);
    for (auto _ : state) {
        buildFramePyramid(pyramid, src.data(), kWidth, kHeight, 4);
        benchmark::ClobberMemory();
    }
    perPixel(state, kPixels);
}
BENCHMARK(BM_FramePyramid4);

void BM_HalveImageBox(benchmark::State& state) {
    const auto src = frame();
    // Half the width and half the height: 640 x 400, or 256,000 bytes. The reported time is still
    // per source pixel, not per output pixel.
    std::vector<uint8_t> dst(kPixels / 4);
    for (auto _ : state) {
        halveImageBox(src.data(), dst.data(), kWidth, kHeight, 1);
        benchmark::ClobberMemory();
    }
    perPixel(state, kPixels);
}
BENCHMARK(BM_HalveImageBox);

void BM_DecimateImage(benchmark::State& state) {
    const auto src = frame();
    std::vector<uint8_t> dst(kPixels / 4);
    for (auto _ : state) {
        decimateImage(src.data(), dst.data(), kWidth, kHeight, 1, 2);
        benchmark::ClobberMemory();
    }
    perPixel(state, kPixels);
}
BENCHMARK(BM_DecimateImage);

// The kernel is a template argument, so each instantiation calls a function known at compile time.
// Another blur can be added with one registration line if it has this same signature.
template <void (*Blur)(const uint8_t*, uint8_t*, uint8_t*, int, int)>
void BM_BlurImage(benchmark::State& state) {
    const auto src = frame();
    std::vector<uint8_t> dst(kPixels), scratch(kPixels);
    for (auto _ : state) {
        Blur(src.data(), dst.data(), scratch.data(), kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    perPixel(state, kPixels);
}
BENCHMARK(BM_BlurImage<blurImage5>)->Name("BM_BlurImage5");
BENCHMARK(BM_BlurImage<blurImage7>)->Name("BM_BlurImage7");

void BM_Laplacian16(benchmark::State& state) {
    const auto src = frame();
    // One signed 16-bit value a pixel makes the output 2,048,000 bytes, twice the size of the
    // frame.
    std::vector<int16_t> dst(kPixels);
    for (auto _ : state) {
        laplacian16(src.data(), dst.data(), kWidth, kHeight, 2);
        benchmark::ClobberMemory();
    }
    perPixel(state, kPixels);
}
BENCHMARK(BM_Laplacian16);

void BM_ComputeGradients(benchmark::State& state) {
    const auto src = frame();
    // Each float plane takes 4,096,000 bytes, so the two outputs together are eight times the size
    // of the source.
    std::vector<float> orientation(kPixels), magnitude(kPixels);
    for (auto _ : state) {
        computeGradients(src.data(), kWidth, kHeight, orientation.data(), magnitude.data());
        benchmark::ClobberMemory();
    }
    perPixel(state, kPixels);
}
BENCHMARK(BM_ComputeGradients);

// The same on a smooth scene (blurred noise), whose small differences keep the table reads in
// a few cache lines, as camera frames mostly do.
void BM_ComputeGradientsScene(benchmark::State& state) {
    const auto noise = frame();
    std::vector<uint8_t> scene(kPixels), scratch(kPixels);
    blurImage7(noise.data(), scene.data(), scratch.data(), kWidth, kHeight);
    // The second pass runs in place, with the scene as both source and destination; only the
    // scratch buffer is separate.
    blurImage7(scene.data(), scene.data(), scratch.data(), kWidth, kHeight);
    std::vector<float> orientation(kPixels), magnitude(kPixels);
    for (auto _ : state) {
        computeGradients(scene.data(), kWidth, kHeight, orientation.data(), magnitude.data());
        benchmark::ClobberMemory();
    }
    perPixel(state, kPixels);
}
BENCHMARK(BM_ComputeGradientsScene);

void BM_SmoothU8(benchmark::State& state) {
    const auto src = frame();
    std::vector<uint8_t> dst(kPixels);
    // The scratch size is asked for with the same width, height and length 5 as the call below;
    // change them together.
    std::vector<uint8_t> scratch(smoothScratchSize(kWidth, kHeight, 5));
    const uint8_t taps[3] = {4, 30, 60};
    for (auto _ : state) {
        smoothU8(src.data(), kWidth, kHeight, dst.data(), taps, 5, scratch.data());
        benchmark::ClobberMemory();
    }
    perPixel(state, kPixels);
}
BENCHMARK(BM_SmoothU8);

// The keypoint detector's 28 x 28 tiles: structure tensor, then the 16-bit 5-tap blurs.
void BM_StructureTensorTile28(benchmark::State& state) {
    constexpr int n = 28;
    const auto src = frame(n * n);
    std::vector<int16_t> xx(n * n), yy(n * n), xy(n * n), tmp(n * n);
    for (auto _ : state) {
        structureTensorProducts(src.data(), xx.data(), yy.data(), xy.data(), n, n, n);
        // Each plane is blurred along rows into tmp and then along columns back into itself, so
        // one temporary serves all three. The products are written anew at the start of every
        // iteration, which keeps the blur from building up across iterations. The reported time
        // per pixel covers the products and all six blur passes.
        for (std::vector<int16_t>* plane : {&xx, &yy, &xy}) {
            blurRows5S16(plane->data(), tmp.data(), n, n);
            blurColumns5S16(tmp.data(), plane->data(), n, n);
        }
        benchmark::ClobberMemory();
    }
    perPixel(state, n * n);
}
BENCHMARK(BM_StructureTensorTile28);

void BM_WarpPatch8(benchmark::State& state) {
    const auto src = frame();
    const float H[9] = {1.02f, 0.03f, 0.4f, -0.02f, 0.98f, 0.3f, 1e-5f, 2e-5f, 1.0f};
    uint8_t patch[64];
    int x = 100;
    for (auto _ : state) {
        warpPatch(src.data(), kWidth, kHeight, H, patch, 8, 8, x, 300, 0.0f, 0.0f);
        benchmark::DoNotOptimize(patch);
        // x goes 100, 107 and so on up to 1101, then returns to 100, which gives 144 positions
        // along row 300.
        x = x < 1100 ? x + 7 : 100;
    }
    perPixel(state, 64);
}
BENCHMARK(BM_WarpPatch8);

void BM_CorrelatePatchWithSums8(benchmark::State& state) {
    const auto src = frame();
    const auto templ = frame(64, 2);
    uint64_t sum, sumSq;
    // The template does not change, so its sums are taken once here and the loop times only the
    // work done for each image window.
    patchSums(templ.data(), 8, &sum, &sumSq);
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(correlatePatchWithSums(src.data() + 300 * kWidth + x, templ.data(),
                                                        kWidth, 8, sum, sumSq));
        // x runs from 0 to 1200 and starts again. The last 8-pixel window ends before column 1208,
        // inside the 1280-pixel row, so no window runs over into the next one.
        x = x < 1200 ? x + 1 : 0;
    }
    perPixel(state, 64);
}
BENCHMARK(BM_CorrelatePatchWithSums8);

// One tracker template search: an 8 x 8 template over a window of range(0) x range(0) centres,
// the sizes of the tracking step (9 or 13 on the coarsest level, 5 on the finer ones).
void BM_SearchTemplateNcc8(benchmark::State& state) {
    const auto src = frame();
    Image image;
    Image templ;
    image.create(kWidth, kHeight, 1);
    templ.create(8, 8, 1);
    // The frame is copied as one run of 1,024,000 bytes, which relies on the image's rows
    // following each other without padding.
    std::memcpy(image.pixels(), src.data(), src.size());
    const auto t = frame(64, 2);
    std::memcpy(templ.pixels(), t.data(), t.size());
    const int32_t window = int32_t(state.range(0));
    float predicted[2] = {20.0f, 300.0f};
    float position[2];
    float best = 0.0f;
    for (auto _ : state) {
        searchTemplateNcc(image, templ, predicted, 8, window, position, &best, nullptr);
        benchmark::DoNotOptimize(best);
        // The prediction moves one pixel a call, from 20 to 1200, and then starts again at 20.
        predicted[0] = predicted[0] < 1200.0f ? predicted[0] + 1.0f : 20.0f;
    }
    // The unit of work is a candidate centre here, not a pixel: a window of 5 counts 25 and one of
    // 13 counts 169. The time per centre can therefore be compared across window sizes.
    state.counters["per_centre"] =
        benchmark::Counter(double(window) * window, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_SearchTemplateNcc8)->Arg(5)->Arg(9)->Arg(13);

// Values are drawn between 0 and 1. The standard leaves the distribution's algorithm open, so the
// same seed may give other floats with another standard library.
std::vector<float> descriptors(size_t n, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> v(n);
    for (float& f : v) f = value(generator);
    return v;
}

void BM_MeanSquaredDistance32(benchmark::State& state) {
    const auto a = descriptors(32 * 256, 1);
    const auto b = descriptors(32, 2);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(meanSquaredDistance(a.data() + 32 * i, b.data(), 32));
        // The mask wraps 255 back to 0 and works because the 256 vectors in a are a power of two;
        // changing that count means changing the mask too.
        i = (i + 1) & 255;
    }
    // A pixel here stands for one vector element, 32 per distance.
    perPixel(state, 32);
}
BENCHMARK(BM_MeanSquaredDistance32);

void BM_SquaredDistanceBounded128(benchmark::State& state) {
    const auto a = descriptors(128 * 256, 3);
    const auto b = descriptors(128, 4);
    // The largest finite float serves as the bound. With elements between 0 and 1 the sum of 128
    // squared differences is at most 128, so the threshold is never reached and the figure is for
    // a full-length distance.
    const float threshold = 3.4028235e38f;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            squaredDistanceBounded(a.data() + 128 * i, b.data(), 128, &threshold));
        i = (i + 1) & 255;
    }
    perPixel(state, 128);
}
BENCHMARK(BM_SquaredDistanceBounded128);

}  // namespace
}  // namespace tarvo
