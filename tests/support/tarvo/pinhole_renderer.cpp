/*
 * Models a pinhole camera looking at a flat picture. lookAt or poseFrom gives a pose,
 * pictureToFrame joins it with the camera into a homography, and render runs that homography
 * backwards to find what each frame pixel sees. project and cornerRms measure points and outlines
 * under such homographies, while rotationOf and quaternionOf convert between the two forms of a
 * rotation.
 */
#include "support/tarvo/pinhole_renderer.h"

#include <algorithm>
#include <cmath>

namespace tarvo::testing {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

Mat3d multiply(const Mat3d& a, const Mat3d& b) {
    Mat3d out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
        }
    }
    return out;
}

Mat3d rotationX(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Mat3d rotationY(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
Mat3d rotationZ(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// Adjugate divided by the determinant, so the matrix must be invertible. A picture homography is
// not when the camera centre lies in the picture's plane. The division also keeps the sign that
// render relies on.
Mat3d inverse(const Mat3d& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3d out;
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return out;
}

double sample(const Picture& p, double x, double y, bool* inside) {
    // Pixel centres at integer positions; outside the picture nothing is seen.
    if (x < 0 || y < 0 || x > p.width - 1 || y > p.height - 1) {
        *inside = false;
        return 0;
    }
    *inside = true;
    // On the last column x0 steps back by one and ax becomes 1, so x0 + 1 stays inside the
    // picture: with width 8, x = 7 gives x0 = 6 and ax = 1. This needs pictures of at least 2 x 2
    // pixels.
    const int32_t x0 = std::min(static_cast<int32_t>(x), p.width - 2);
    const int32_t y0 = std::min(static_cast<int32_t>(y), p.height - 2);
    const double ax = x - x0, ay = y - y0;
    return (1 - ax) * (1 - ay) * p.at(x0, y0) + ax * (1 - ay) * p.at(x0 + 1, y0) +
           (1 - ax) * ay * p.at(x0, y0 + 1) + ax * ay * p.at(x0 + 1, y0 + 1);
}

}  // namespace

Mat3d Camera::K() const {
    return {{{f, 0, width / 2.0}, {0, f, height / 2.0}, {0, 0, 1}}};
}

std::array<double, 3> Pose::centre() const {
    std::array<double, 3> c{};
    for (int i = 0; i < 3; ++i) {
        // R is read with its indices swapped, which is its transpose and, for a rotation, its
        // inverse.
        for (int k = 0; k < 3; ++k) c[i] -= R[k][i] * t[k];
    }
    return c;
}

Pose lookAt(double distance, double rollDeg, double tiltXDeg, double tiltYDeg, double dx,
            double dy) {
    // Frontal: target x to camera x, target y (up) to camera -y (down the image), target z
    // (towards the viewer) to camera -z.
    const Mat3d frontal = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    // The rightmost factor acts first: roll, then the x tilt, then the y tilt, and last the change
    // to camera axes. With all angles and shifts zero, centre() gives (0, 0, distance), straight
    // in front of the picture.
    const Mat3d turn =
        multiply(rotationY(tiltYDeg * kDegree),
                 multiply(rotationX(tiltXDeg * kDegree), rotationZ(rollDeg * kDegree)));
    Pose pose;
    pose.R = multiply(frontal, turn);
    pose.t = {dx, dy, distance};
    return pose;
}

Mat3d pictureToFrame(const Camera& camera, const Pose& pose, int32_t pictureW, int32_t pictureH) {
    const double w = pictureW;
    // Integer division is meant here: it is the floor(W/2) of the target plane's definition, so a
    // picture 5 wide has its origin at x = 2.
    const double hx = pictureW / 2, hy = pictureH / 2;
    // Both axes are divided by the width, which keeps the picture's proportions. Points of the
    // plane have z = 0, so the third column of R drops out of the extrinsic matrix. With a 640 x
    // 480 camera, f = 500, a frontal pose at distance 2 and a 320 x 240 picture, pixel (160, 120)
    // lands on (320, 240) and pixel (320, 120) on (445, 240).
    const Mat3d toPlane = {{{1 / w, 0, -hx / w}, {0, -1 / w, hy / w}, {0, 0, 1}}};
    const Mat3d extrinsic = {{{pose.R[0][0], pose.R[0][1], pose.t[0]},
                              {pose.R[1][0], pose.R[1][1], pose.t[1]},
                              {pose.R[2][0], pose.R[2][1], pose.t[2]}}};
    return multiply(camera.K(), multiply(extrinsic, toPlane));
}

// The divisor is the point's depth when H comes from pictureToFrame. It is not checked, so a point
// behind the camera still yields coordinates, and callers that care must test the depth
// themselves.
std::array<double, 2> project(const Mat3d& H, double x, double y) {
    const double u = H[0][0] * x + H[0][1] * y + H[0][2];
    const double v = H[1][0] * x + H[1][1] * y + H[1][2];
    const double w = H[2][0] * x + H[2][1] * y + H[2][2];
    return {u / w, v / w};
}

Picture render(const Camera& camera, const Pose& pose, const Picture& picture,
               const Picture* background) {
    // The frame starts as a copy of the background. A background must have the camera's size,
    // because pixels are written below with the camera's width as the row length.
    Picture frame = background != nullptr && !background->pixels.empty()
                        ? *background
                        : flatPicture(camera.width, camera.height, 128);
    const Mat3d H = pictureToFrame(camera, pose, picture.width, picture.height);
    // Since this is the true inverse, its third row applied to a frame pixel gives 1 / depth. The
    // test w > 0 below therefore keeps only points in front of the camera; an inverse known only
    // up to scale could flip that sign.
    const Mat3d back = inverse(H);
    // Pixels outside the outline's bounding box see only the background. The box holds only
    // while the whole picture lies in front of the camera; otherwise every pixel is sampled.
    int32_t x0 = 0, y0 = 0, x1 = camera.width - 1, y1 = camera.height - 1;
    const double corners[4][2] = {{0, 0},
                                  {double(picture.width), 0},
                                  {double(picture.width), double(picture.height)},
                                  {0, double(picture.height)}};
    bool inFront = true;
    double lowX = 1e300, highX = -1e300, lowY = 1e300, highY = -1e300;
    for (const auto& c : corners) {
        // Depth is linear across the picture, so if it is positive at all four corners it is
        // positive everywhere between them.
        inFront = inFront && H[2][0] * c[0] + H[2][1] * c[1] + H[2][2] > 0;
        const auto p = project(H, c[0], c[1]);
        lowX = std::min(lowX, p[0]), highX = std::max(highX, p[0]);
        lowY = std::min(lowY, p[1]), highY = std::max(highY, p[1]);
    }
    if (inFront) {
        // Clamping comes before the cast because a nearly edge-on picture can project too far out
        // for an int32_t. The bounds differ on purpose: an outline wholly right of the frame gives
        // x0 = width and x1 = width - 1, one wholly left gives x0 = 0 and x1 = -1, and both leave
        // the loop empty.
        x0 = static_cast<int32_t>(std::clamp(std::floor(lowX) - 2, 0.0, double(camera.width)));
        x1 = static_cast<int32_t>(std::clamp(std::ceil(highX) + 2, -1.0, camera.width - 1.0));
        y0 = static_cast<int32_t>(std::clamp(std::floor(lowY) - 2, 0.0, double(camera.height)));
        y1 = static_cast<int32_t>(std::clamp(std::ceil(highY) + 2, -1.0, camera.height - 1.0));
    }
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            double sum = 0;
            int seen = 0;
            for (int sy = 0; sy < 3; ++sy) {
                for (int sx = 0; sx < 3; ++sx) {
                    const double fx = x + (sx - 1) / 3.0, fy = y + (sy - 1) / 3.0;
                    const double w = back[2][0] * fx + back[2][1] * fy + back[2][2];
                    bool inside = false;
                    double v = 0;
                    if (w > 0) {
                        v = sample(picture, (back[0][0] * fx + back[0][1] * fy + back[0][2]) / w,
                                   (back[1][0] * fx + back[1][1] * fy + back[1][2]) / w, &inside);
                    }
                    // Samples that miss the picture take the background, which blends the
                    // outline's edge: six samples of 200 and three of 128 give 176. frame.at(x, y)
                    // is still the background here, as a pixel is written only after its own nine
                    // samples.
                    sum += inside ? v : frame.at(x, y);
                    seen += 1;
                }
            }
            frame.pixels[size_t(y) * size_t(camera.width) + size_t(x)] =
                static_cast<uint8_t>(std::lround(sum / seen));
        }
    }
    return frame;
}

// If every corner is off by (3, 4), the result is 5.
double cornerRms(const Mat3d& a, const Mat3d& b, int32_t pictureW, int32_t pictureH) {
    const double corners[4][2] = {
        {0, 0}, {double(pictureW), 0}, {double(pictureW), double(pictureH)}, {0, double(pictureH)}};
    double sum = 0;
    for (const auto& c : corners) {
        const auto pa = project(a, c[0], c[1]);
        const auto pb = project(b, c[0], c[1]);
        sum += (pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1]);
    }
    return std::sqrt(sum / 4);
}

// The quaternion must have unit length, as nothing is normalised here. q and -q give the same
// matrix, since every term is a product of two components.
Mat3d rotationOf(const float q[4]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

}  // namespace tarvo::testing

namespace tarvo::testing {

std::array<float, 4> quaternionOf(const Mat3d& R) {
    const double trace = R[0][0] + R[1][1] + R[2][2];
    double w, x, y, z;
    // Each branch first finds a component that is well away from zero and divides by four times
    // it, which avoids dividing by a tiny number. A half turn about x has trace -1 and R[0][0] =
    // 1, so the second branch runs with s = 4 and gives (0, 1, 0, 0).
    if (trace > 0) {
        const double s = 2 * std::sqrt(trace + 1);
        w = s / 4;
        x = (R[2][1] - R[1][2]) / s;
        y = (R[0][2] - R[2][0]) / s;
        z = (R[1][0] - R[0][1]) / s;
    } else if (R[0][0] > R[1][1] && R[0][0] > R[2][2]) {
        const double s = 2 * std::sqrt(1 + R[0][0] - R[1][1] - R[2][2]);
        w = (R[2][1] - R[1][2]) / s;
        x = s / 4;
        y = (R[0][1] + R[1][0]) / s;
        z = (R[0][2] + R[2][0]) / s;
    } else if (R[1][1] > R[2][2]) {
        const double s = 2 * std::sqrt(1 + R[1][1] - R[0][0] - R[2][2]);
        w = (R[0][2] - R[2][0]) / s;
        x = (R[0][1] + R[1][0]) / s;
        y = s / 4;
        z = (R[1][2] + R[2][1]) / s;
    } else {
        const double s = 2 * std::sqrt(1 + R[2][2] - R[0][0] - R[1][1]);
        w = (R[1][0] - R[0][1]) / s;
        x = (R[0][2] + R[2][0]) / s;
        y = (R[1][2] + R[2][1]) / s;
        z = s / 4;
    }
    return {float(w), float(x), float(y), float(z)};
}

// Solves C = -R^T t for t, so centre() of the result gives C back.
Pose poseFrom(const Mat3d& R, const double C[3]) {
    Pose pose;
    pose.R = R;
    for (int i = 0; i < 3; ++i) {
        pose.t[i] = -(R[i][0] * C[0] + R[i][1] * C[1] + R[i][2] * C[2]);
    }
    return pose;
}

}  // namespace tarvo::testing
