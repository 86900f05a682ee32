// Planar EPnP and the damped refinement step, against a tilted, off-centre pose applied in
// double precision.
#include <cfloat>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/core/linalg.h"
#include "tarvo/geometry/pose/camera_pose.h"
#include "tarvo/geometry/pose/planar_epnp.h"
#include "tarvo/geometry/pose/pose_refinement.h"
#include "tests/tarvo/geometry/scene.h"

namespace tarvo {
namespace {

using testing::Scene;

// Model-image pixels of a W x H target and their plane points, the tracking model convention:
// ((x − ⌊W/2⌋)/W, (⌊H/2⌋ − y)/W, 0).
struct ModelPoints {
    static constexpr uint32_t W = 400, H = 300;
    // model[i] and plane[i] are one point in two frames, and the projections below keep this
    // order, which is what pairs object rows with image rows. The first point, (20, 15), becomes
    // (-0.45, 0.3375, 0): both axes are divided by W, so the aspect ratio survives, and y is
    // flipped.
    std::vector<std::array<double, 2>> model;
    std::vector<testing::Vec3d> plane;
    explicit ModelPoints(int n) {
        for (int i = 0; i < n; ++i) {
            const double x = 20 + (i * 37) % 360, y = 15 + (i * 53) % 270;
            model.push_back({x, y});
            plane.push_back({(x - W / 2) / W, (H / 2 - y) / W, 0.0});
        }
    }
};

TEST(PlanarPose, EpnpPoseReproducesThePixelsThroughTheTargetHomography) {
    const Scene scene;
    const ModelPoints points(25);
    std::vector<std::array<double, 2>> pixels;
    for (const auto& X : points.plane) pixels.push_back(scene.project(X));
    const Matrix<float> objects = testing::rowsOf(points.plane);
    const Matrix<float> image = testing::rowsOf(pixels);

    std::vector<float> buffer(planarPoseBufferSize(25));
    // 24 floats per point and 380 besides, 980 for 25 points. A buffer of this size lets the call
    // run without allocating, which the counter checks below.
    EXPECT_EQ(buffer.size(), 24u * 25 + 380);
    Quaternion q;
    float C[3];
    testing::CountingAllocator counter;
    const float error = estimatePlanarPose(objects, image, scene.K(), q, C, buffer.data());
    EXPECT_EQ(counter.allocations(), 0u);
    ASSERT_LT(error, 0.01f);

    // The tracking pose update's path: the quaternion's transposed matrix and the centre give
    // the homography from model pixels to frame pixels.
    Mat3 Rt;
    quatToMat3Transposed(Rt, q);
    Mat3 H;
    homographyFromPoseDefaultCamera(ModelPoints::W, ModelPoints::H, scene.K(), Rt, C, H);
    double worst = 0.0;
    for (size_t i = 0; i < points.model.size(); ++i) {
        const double x = points.model[i][0], y = points.model[i][1];
        const double w = H.m[2][0] * x + H.m[2][1] * y + H.m[2][2];
        const double u = (H.m[0][0] * x + H.m[0][1] * y + H.m[0][2]) / w;
        const double v = (H.m[1][0] * x + H.m[1][1] * y + H.m[1][2]) / w;
        worst = std::max(worst, std::hypot(u - pixels[i][0], v - pixels[i][1]));
    }
    EXPECT_LT(worst, 0.005);
    EXPECT_LT(testing::rotationAngleDegrees(testing::rotationOf(q), scene.R), 0.01);

    // Without a buffer the call allocates its own and gives it back.
    Quaternion q2;
    float C2[3];
    // Both calls solve the same data, so their errors must agree; the null form differs only in
    // who owns the memory.
    EXPECT_NEAR(estimatePlanarPose(objects, image, scene.K(), q2, C2, nullptr), error, 1e-6);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(PlanarPose, FrontoParallelSquareAndDegenerateInput) {
    // A camera at (0.5, 0.5, −2) looking along +Z at the unit square's middle.
    const Scene scene;
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Matrix<float> objects, image;
    objects.resize(4, 3);
    image.resize(4, 2);
    for (uint32_t i = 0; i < 4; ++i) {
        objects[i][0] = corners[i][0];
        objects[i][1] = corners[i][1];
        objects[i][2] = 0.0f;
        // Pinhole projection at depth 2: corner (0, 0) lands on (190, 110), corner (1, 1) on (450,
        // 370). The expected pose holds only while scene.K() uses the same 520 and (320, 240).
        image[i][0] = 320.0f + 520.0f * (corners[i][0] - 0.5f) / 2.0f;
        image[i][1] = 240.0f + 520.0f * (corners[i][1] - 0.5f) / 2.0f;
    }
    Quaternion q;
    float C[3];
    ASSERT_LT(estimatePlanarPose(objects, image, scene.K(), q, C, nullptr), 1e-3f);
    EXPECT_NEAR(C[0], 0.5f, 1e-4);
    EXPECT_NEAR(C[1], 0.5f, 1e-4);
    // C is the camera's centre in object coordinates, not the translation, which would be (-0.5,
    // -0.5, 2) for this unrotated camera. The rotation is checked by |w|, because q and -q are the
    // same rotation.
    EXPECT_NEAR(C[2], -2.0f, 1e-4);
    EXPECT_NEAR(std::fabs(q[0]), 1.0f, 1e-5);

    Matrix<float> none;
    none.resize(0, 0);
    // Having no points is a failure reported as FLT_MAX, so a caller that compares the error with
    // a limit rejects it without a special case.
    EXPECT_EQ(estimatePlanarPose(none, none, scene.K(), q, C, nullptr), FLT_MAX);
}

// An all-zero L leaves the linear systems without a unique solution, and the answer expected then
// is zero. The first function overwrites the stale 5s with 0, and the refinement returns its start
// unchanged with a step of 0.
TEST(PlanarPose, SingularBetaSystemsGiveZeroSteps) {
    const float L[18] = {};
    const float rho[3] = {1, 1, 2};
    float betas[3] = {5, 5, 5};
    epnpBetasForTwoVectors(L, rho, betas);
    EXPECT_EQ(betas[0], 0.0f);
    EXPECT_EQ(betas[1], 0.0f);
    EXPECT_EQ(betas[2], 0.0f);
    const float start[3] = {0.5f, 0.25f, 0.125f};
    float step = -1.0f;
    refineEpnpBetas(L, rho, start, 3, betas, &step);
    EXPECT_EQ(betas[0], 0.5f);
    EXPECT_EQ(step, 0.0f);
}

std::vector<std::array<double, 2>> projected(const Scene& scene, const ModelPoints& points) {
    std::vector<std::array<double, 2>> pixels;
    for (const auto& X : points.plane) pixels.push_back(scene.project(X));
    return pixels;
}

// Members are initialised in declaration order, and that order matters: objects needs points,
// image needs scene and points. The constructor body then fills truth and centre, the pose the
// refinement should come back to.
struct RefineFixture {
    Scene scene;
    ModelPoints points{25};
    Matrix<float> objects{testing::rowsOf(points.plane)};
    Matrix<float> image{testing::rowsOf(projected(scene, points))};
    Owned<PoseRefineWorkspace> ws = createPoseRefineWorkspace();
    Quaternion truth;
    float centre[3];

    RefineFixture() {
        quaternionFromRotationOf(scene.R, truth);
        const auto c = scene.centre();
        for (int i = 0; i < 3; ++i) centre[i] = float(c[i]);
    }
    // Takes w from the trace, so it holds while 1 + trace stays well above 0, away from half
    // turns, where the divisions by 4w break down. A quarter turn about z has trace 1: w = sqrt(2)
    // / 2 = 0.7071 and z = 2 / (4 * 0.7071) = 0.7071.
    static void quaternionFromRotationOf(const testing::Mat3d& R, Quaternion& q) {
        const double w = std::sqrt(1.0 + R[0][0] + R[1][1] + R[2][2]) / 2.0;
        q = Quaternion(float(w), float((R[2][1] - R[1][2]) / (4 * w)),
                       float((R[0][2] - R[2][0]) / (4 * w)), float((R[1][0] - R[0][1]) / (4 * w)));
    }
};

TEST(PoseRefinement, TenStepsFromFiveDegreesOffConverge) {
    RefineFixture f;
    const testing::Mat3d off = testing::multiply(
        f.scene.R, testing::rotationFromAxisAngle({0.6, 0.7, -0.3}, 5.0 * M_PI / 180));
    Quaternion q;
    RefineFixture::quaternionFromRotationOf(off, q);
    float C[3] = {f.centre[0] + 0.02f, f.centre[1] - 0.01f, f.centre[2] + 0.03f};
    testing::CountingAllocator counter;
    float error = FLT_MAX;
    for (int step = 0; step < 10; ++step) {
        Quaternion next;
        float nextC[3];
        // Each step reads q and C and writes next and nextC, which become the input of the
        // following round. One workspace serves all ten steps, so nothing is allocated. FLT_MAX
        // would mean a failed solve with no new pose to copy.
        error = refinePlanarPose(f.objects, f.image, f.scene.K(), q, C, next, 0.004f, 0.004f, nextC,
                                 *f.ws);
        ASSERT_NE(error, FLT_MAX);
        q = next;
        std::copy_n(nextC, 3, C);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_LT(testing::rotationAngleDegrees(testing::rotationOf(q), f.scene.R), 0.01);
    EXPECT_LT(error, 0.05f);
}

TEST(PoseRefinement, ExactPoseStaysAndDampingShrinksTheStep) {
    RefineFixture f;
    Quaternion out;
    float C[3];
    // At the true pose the residuals vanish up to float rounding, so the step should too.
    ASSERT_TRUE(refinePoseStep(f.objects, f.image, f.scene.K(), f.truth, f.centre, out, 0.004f,
                               0.004f, C, *f.ws));
    EXPECT_LT(testing::rotationAngleDegrees(testing::rotationOf(out), f.scene.R), 0.01);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(C[i], f.centre[i], 1e-4);

    const testing::Mat3d off =
        testing::multiply(f.scene.R, testing::rotationFromAxisAngle({0, 1, 0}, 3.0 * M_PI / 180));
    Quaternion q;
    RefineFixture::quaternionFromRotationOf(off, q);
    // Damping of 1e4 in place of 0.004 holds the step close to nothing: the result stays within
    // 0.01 degrees of the start, although the start is 3 degrees from the truth.
    ASSERT_TRUE(
        refinePoseStep(f.objects, f.image, f.scene.K(), q, f.centre, out, 1e4f, 1e4f, C, *f.ws));
    EXPECT_NEAR(testing::rotationAngleDegrees(testing::rotationOf(out), off), 0.0, 0.01);
}

TEST(PoseRefinement, AFailedSolveLeavesTheOutputAlone) {
    RefineFixture f;
    // One point repeated and no damping: the normal matrix is singular.
    Matrix<float> objects, image;
    objects.resize(4, 3);
    image.resize(4, 2);
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t j = 0; j < 3; ++j) objects[i][j] = 0.0f;
        image[i][0] = 320.0f;
        image[i][1] = 240.0f;
    }
    // The 9s are markers, and finding them intact shows that a caller can keep its previous pose
    // after a failure. Zero damping matters here, as a positive one can make the singular matrix
    // solvable.
    Quaternion out(9, 9, 9, 9);
    float C[3] = {9, 9, 9};
    EXPECT_EQ(
        refinePlanarPose(objects, image, f.scene.K(), f.truth, f.centre, out, 0.0f, 0.0f, C, *f.ws),
        FLT_MAX);
    EXPECT_EQ(out[0], 9.0f);
    EXPECT_EQ(C[0], 9.0f);
}

}  // namespace
}  // namespace tarvo
