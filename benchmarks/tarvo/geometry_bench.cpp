// The per-frame geometry paths at the sizes the detectors and the tracking step use.
#include <vector>

#include <benchmark/benchmark.h>

#include "tarvo/base/random.h"
#include "tarvo/geometry/homography/homography_basics.h"
#include "tarvo/geometry/homography/homography_estimator.h"
#include "tarvo/geometry/l1/l1_homography.h"
#include "tarvo/geometry/pose/planar_epnp.h"
#include "tarvo/geometry/pose/pose_refinement.h"
#include "tarvo/geometry/pose/three_point_pose.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

// Times homography and pose solvers on a flat set of points seen by a synthetic camera. PlaneScene
// makes the input that all but the fixed four-corner case use: plane points and their projected
// pixels, some of which it can replace with pseudo-random ones. The two RANSAC cases take scenes
// with such outliers, while pose refinement and the L1 fit take 25 exact projections. Points,
// workspaces and result buffers are prepared before each timed loop, so the loops hold little but
// solver calls.
struct PlaneScene {
    testing::Scene scene;
    std::vector<testing::Vec3d> plane;
    std::vector<std::array<double, 2>> pixels;
    PlaneScene(int n, bool outliers) : plane(testing::planePoints(n, 3)) {
        uint32_t state = 9;
        for (int i = 0; i < n; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each run. The
            // state advances for good points too, which ties an outlier's pixel to its index alone
            // and not to how many outliers came before it.
            state = state * 1664525u + 1013904223u;
            // Two points in five are wrong: with n = 64 that is 24 in the first 60 points plus
            // indices 61 and 63, 26 in all.
            const bool wrong = outliers && (i % 5 == 1 || i % 5 == 3);
            pixels.push_back(wrong ? std::array<double, 2>{double(state % 640), double(state % 480)}
                                   : scene.project(plane[i]));
        }
    }
};

void BM_FourCornerHomography(benchmark::State& state) {
    const float src[8] = {0, 0, 400, 0, 400, 300, 0, 300};
    const float dst[8] = {500, 260, 820, 300, 790, 540, 470, 500};
    float buffer[176], H[9];
    for (auto _ : state) {
        benchmark::DoNotOptimize(homographyFromPoints(src, dst, 4, H, buffer, false));
    }
}
BENCHMARK(BM_FourCornerHomography);

void BM_RecognizerRansac(benchmark::State& state) {
    const int n = int(state.range(0));
    const PlaneScene s(n, true);
    std::vector<float> src, dst, quality;
    std::vector<int32_t> ids;
    for (int i = 0; i < n; ++i) {
        // Plane units become pixels of a 400 x 300 picture with its origin in the middle and y
        // pointing down: the plane point (0.25, 0.25) lands at (300, 50).
        src.push_back(float(s.plane[i][0] * 400 + 200));
        src.push_back(float(150 - s.plane[i][1] * 400));
        dst.push_back(float(s.pixels[i][0]));
        dst.push_back(float(s.pixels[i][1]));
        // Qualities run from 0 down to -12 and repeat every 13 points, so many points tie.
        quality.push_back(-float(i % 13));
        ids.push_back(i);
    }
    RansacOptions options;
    options.srcWidth = 400;
    options.srcHeight = 300;
    options.dstWidth = 640;
    options.dstHeight = 480;
    HomographyEstimator estimator;
    std::vector<float> projected(2 * n);
    std::vector<int32_t> mask(n);
    // The fit holds bare pointers into these two vectors, which must outlive it and keep their
    // size: two floats and one mask entry a point.
    RansacFit fit{projected.data(), mask.data()};
    float H[9];
    randomSeed(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimator.estimateRansac(src.data(), dst.data(), quality.data(), n,
                                                          H, options, fit, ids.data()));
    }
}
BENCHMARK(BM_RecognizerRansac)->Arg(64)->Arg(1024);

void BM_RansacPose(benchmark::State& state) {
    const int n = int(state.range(0));
    const PlaneScene s(n, true);
    const Matrix<float> objects = testing::rowsOf(s.plane);
    const Matrix<float> image = testing::rowsOf(s.pixels);
    float C[3];
    Mat3 R;
    int32_t inliers = 0;
    // Seeded once and not per iteration, so a run starts from a fixed random state without timing
    // the seeding.
    randomSeed(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ransacPose(objects, image, s.scene.K(), n, 9.0f, 3, 50.0f, C, R,
                                            inliers, nullptr, true, true, -1));
    }
}
BENCHMARK(BM_RansacPose)->Arg(128)->Arg(256);

void BM_PlanarPoseAndRefinement(benchmark::State& state) {
    const PlaneScene s(25, false);
    const Matrix<float> objects = testing::rowsOf(s.plane);
    const Matrix<float> image = testing::rowsOf(s.pixels);
    std::vector<float> buffer(planarPoseBufferSize(25));
    Owned<PoseRefineWorkspace> ws = createPoseRefineWorkspace();
    Quaternion q, refined;
    float C[3], refinedC[3];
    for (auto _ : state) {
        // Both steps are timed together: q and C from the direct estimate are the starting pose of
        // the refinement below.
        estimatePlanarPose(objects, image, s.scene.K(), q, C, buffer.data());
        benchmark::DoNotOptimize(refinePlanarPose(objects, image, s.scene.K(), q, C, refined,
                                                  0.004f, 0.004f, refinedC, *ws));
    }
}
BENCHMARK(BM_PlanarPoseAndRefinement);

void BM_L1Homography(benchmark::State& state) {
    const PlaneScene s(25, false);
    std::vector<float> src, dst;
    for (int i = 0; i < 25; ++i) {
        src.push_back(float(s.plane[i][0] * 400 + 200));
        src.push_back(float(150 - s.plane[i][1] * 400));
        dst.push_back(float(s.pixels[i][0]));
        dst.push_back(float(s.pixels[i][1]));
    }
    float start[9];
    // The starting homography comes from the same 25 points and is computed outside the loop, so
    // the figure covers the L1 estimate alone.
    homographyFromPoints(src.data(), dst.data(), 25, start, nullptr, false);
    Owned<HomographyWorkspace> ws = createHomographyWorkspace(25);
    float H[9];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            estimateHomographyL1(src.data(), dst.data(), 25, H, start, ws.get()));
    }
}
BENCHMARK(BM_L1Homography);

}  // namespace
}  // namespace tarvo
