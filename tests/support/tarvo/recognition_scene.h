// Pictures and camera frames for recognition tests: seeded synthetic pictures full of corners,
// views of them through a known homography, and recognition dictionaries made from pictures
// with the library's own corner detector and describer.
#pragma once

#include <cstdint>
#include <vector>

#include "support/tarvo/dictionary_fixture.h"

namespace fixture {

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Shapes of random grey levels on a textured background; the same seed gives the same picture.
Picture syntheticPicture(uint32_t seed, int32_t width, int32_t height);

// Reads an 8-bit binary PGM; an empty picture when the file is not one.
Picture readPgm(const char* path);
bool writePgm(const char* path, const Picture& picture);

// How a picture is seen: its centre lands at (centreX, centreY), scaled, turned in the image
// plane by `rotation` and tilted about its horizontal axis by `tilt` (radians) before a pinhole
// camera of focal length `focal`.
struct View {
    float centreX = 640.0f;
    float centreY = 400.0f;
    float scale = 1.0f;
    float rotation = 0.0f;
    float tilt = 0.0f;
    float focal = 1000.0f;
};

// Row-major 3 x 3 homography from picture pixels to frame pixels, in double precision.
std::vector<double> viewHomography(const Picture& picture, const View& view);
// Maps a picture point through H.
void mapPoint(const std::vector<double>& H, double x, double y, double& u, double& v);

// A width x height frame of flat grey `background` with the pictures drawn through their
// homographies (bilinear, later pictures over earlier ones).
std::vector<uint8_t> renderFrame(int32_t width, int32_t height, uint8_t background,
                                 const std::vector<const Picture*>& pictures,
                                 const std::vector<std::vector<double>>& homographies);

// The four corners (0, 0), (0, h), (w, h), (w, 0) of a picture through H, as x, y pairs.
std::vector<double> mappedCorners(const Picture& picture, const std::vector<double>& H);

// The distance between the centres of two outlines of four (x, y) corners in the order of
// mappedCorners. A centre is where the diagonals cross, the image of the picture's centre under
// any homography, so single corners far off from a coarse fit move it little.
double centreDistance(const float* corners, const std::vector<double>& truth);

// The keypoints of a picture as a dictionary target: up to 128 described corners, spread over a
// 4 x 4 grid and four classes of scale layer.
TargetKeypoints pictureKeypoints(const Picture& picture, uint64_t key);

// A dictionary with target i made from picture i (key 1000 + i).
FixtureDictionary dictionaryFromPictures(const std::vector<Picture>& pictures, uint32_t seed = 1);

// `count` synthetic pictures of 320 to 384 x 240 to 276 pixels from seeds first, first + 1, ...
std::vector<Picture> syntheticPictures(uint32_t first, int count);

// Twenty-four synthetic pictures and the bytes of their dictionary, made once per process. With
// ten targets or fewer every target would be verified and the tree would decide nothing.
const std::vector<Picture>& standardPictures();
const std::vector<uint8_t>& standardDictionaryBytes();

}  // namespace fixture
