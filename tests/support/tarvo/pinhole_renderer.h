// A double-precision pinhole camera for tests, independent of the library's warps: it renders a
// flat target picture into a camera frame at a chosen pose and gives the true outline and
// homography to judge the library's results by.
//
// Target plane: picture pixel (x, y) of a W x H picture is the point
// ((x - floor(W/2)) / W, (floor(H/2) - y) / W, 0): x right, y up, z towards the viewer, one unit
// the picture width. Camera: pixel = K (R X + t), rows of the frame growing downwards, depth
// along the camera's z; the camera centre in target coordinates is C = -R^T t.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "support/tarvo/picture.h"

namespace tarvo::testing {

using Mat3d = std::array<std::array<double, 3>, 3>;

struct Camera {
    int32_t width = 640;
    int32_t height = 480;
    double f = 500.0;
    Mat3d K() const;
};

struct Pose {
    Mat3d R;                               // target to camera
    std::array<double, 3> t;               // target origin in camera coordinates
    std::array<double, 3> centre() const;  // C = -R^T t
};

// A pose looking at the target from `distance` picture widths: first turned about the target's
// z axis by roll, then tilted about its x and y axes (degrees), the target origin shifted by
// (dx, dy) in the camera's x and y (picture widths).
Pose lookAt(double distance, double rollDeg, double tiltXDeg, double tiltYDeg, double dx = 0,
            double dy = 0);

// The homography from picture pixels to frame pixels.
Mat3d pictureToFrame(const Camera& camera, const Pose& pose, int32_t pictureW, int32_t pictureH);

// Projects a picture pixel into the frame.
std::array<double, 2> project(const Mat3d& H, double x, double y);

// Renders the picture into a frame over a background (a picture of the frame's size, or grey
// when empty), sampling bilinearly with 3 x 3 supersampling per pixel.
Picture render(const Camera& camera, const Pose& pose, const Picture& picture,
               const Picture* background);

// RMS distance in pixels between the picture's four corners projected by two homographies.
double cornerRms(const Mat3d& a, const Mat3d& b, int32_t pictureW, int32_t pictureH);

// R(q) of a (w, x, y, z) quaternion, in double.
Mat3d rotationOf(const float q[4]);

}  // namespace tarvo::testing

namespace tarvo::testing {

// The (w, x, y, z) unit quaternion of a rotation matrix.
std::array<float, 4> quaternionOf(const Mat3d& R);

// The pose of a camera centre C (target coordinates) and rotation R (target to camera).
Pose poseFrom(const Mat3d& R, const double C[3]);

}  // namespace tarvo::testing
