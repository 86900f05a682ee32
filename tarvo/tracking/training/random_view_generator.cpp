/*
 * Produces randomly rotated, tilted, scaled and relit pictures of a flat source image, together
 * with the homography that leads from the source to each picture and its inverse. The geometry is
 * worked out on the four source corners: they are moved to their places in the view, and a
 * homography is fitted to the four pairs. That homography then drives the warp, after which
 * brightness and noise are applied to the result. A source must be set before a view is generated,
 * and the point mapping functions refer to the latest homography unless they are given another.
 */
#include "tarvo/tracking/training/random_view_generator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "tarvo/base/random.h"
#include "tarvo/geometry/homography/homography_basics.h"
#include "tarvo/imgproc/warp/photometric.h"
#include "tarvo/imgproc/warp/warp.h"

namespace tarvo {

namespace {

constexpr float kPi = 3.14159274f;
constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr float kGainSpan = 0.40000004f;  // the float difference 1.2 - 0.8

// Multiplying before dividing is part of the rounding, so reordering it could slightly change the
// views drawn from a given seed.
float radians(float degrees) {
    return (degrees * kPi) / 180.0f;
}

// Turns the points about the origin, not about the image centre, so coordinates may become
// negative; projectCorners moves them back at its end. At 90 degrees the point (1, 0) goes to (0,
// -1), which is upwards in an image whose y axis points down.
void rotate(float corners[8], float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    for (int i = 0; i < 4; ++i) {
        const float x = corners[2 * i];
        const float y = corners[2 * i + 1];
        corners[2 * i] = c * x + s * y;
        corners[2 * i + 1] = -s * x + c * y;
    }
}

// Runs from top left through bottom left and bottom right to top right, using the centres of the
// last pixels: a width of 320 gives x = 319. Fitting pairs the points by index, so projected
// corners must stay in this same order.
void sourceCorners(float w, float h, float out[8]) {
    const float corners[8] = {0, 0, 0, h - 1, w - 1, h - 1, w - 1, 0};
    std::memcpy(out, corners, sizeof(corners));
}

// Negative sizes become 0 first, since -3 cast to uint32_t would ask for 4294967293 pixels.
void resizeToGrey(Image& image, int32_t w, int32_t h) {
    image.resize(static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0)), 1);
}

}  // namespace

void RandomViewGenerator::init() {
    preRotationRange[0] = 0.0f;
    preRotationRange[1] = 360.0f;
    scaleRange[0] = 0.5f;
    scaleRange[1] = 1.5f;
    // A tilt of 90 degrees is the frontal view and smaller angles foreshorten it. Near 0 the
    // projected shape collapses to a line, which this lower limit stays clear of.
    tiltRange[0] = 30.0f;
    tiltRange[1] = 90.0f;
    postRotationRange[0] = 0.0f;
    postRotationRange[1] = 360.0f;
    source.reset();
    view.reset();
    background.reset();
    std::memcpy(viewHomography, kIdentity, sizeof(kIdentity));
    std::memcpy(inverseViewHomography, kIdentity, sizeof(kIdentity));
    brightnessChange = 1;
    noise = 0;
    noiseAmplitude = 20;
    useBackground = 0;
    placementX = placementY = 0;
}

void RandomViewGenerator::release() {
    source.reset();
    view.reset();
    background.reset();
}

// Both images are filled before either member is replaced, so an exception during allocation
// leaves the previous pair in place. The view has to exist from the start because rendering writes
// into it through the pointer.
void RandomViewGenerator::setSource(const uint8_t* pixels, int32_t w, int32_t h) {
    Owned<Image> src = makeOwned<Image>();
    Owned<Image> dst = makeOwned<Image>();
    src->create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1);
    dst->create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1);
    std::memcpy(src->pixels(), pixels, src->byteCount());
    std::memcpy(dst->pixels(), pixels, dst->byteCount());
    source = std::move(src);
    view = std::move(dst);
}

// Also switches the background on. It shows up in views that go through render, with an output
// size chosen by the caller, and not in those from warpWithMargin.
void RandomViewGenerator::setBackground(const uint8_t* pixels, int32_t w, int32_t h) {
    if (!background) background = makeOwned<Image>();
    resizeToGrey(*background, w, h);
    std::memcpy(background->pixels(), pixels, background->byteCount());
    useBackground = 1;
}

void RandomViewGenerator::reset() {
    *view = *source;
    std::memcpy(viewHomography, kIdentity, sizeof(kIdentity));
    std::memcpy(inverseViewHomography, kIdentity, sizeof(kIdentity));
}

// The order of the four draws is part of the result: swapping them would give different views for
// the same seed. The values stay in the members, so the geometry of a view can be repeated with
// generateFromParameters.
void RandomViewGenerator::drawParameters() {
    preRotation = randomInRange(preRotationRange[0], preRotationRange[1]);
    tilt = randomInRange(tiltRange[0], tiltRange[1]);
    postRotation = randomInRange(postRotationRange[0], postRotationRange[1]);
    scale = randomInRange(scaleRange[0], scaleRange[1]);
}

// The limits start at the opposite extremes, so the first ordinary value replaces both. A NaN
// fails both comparisons and is passed over.
void RandomViewGenerator::minMax4(float a, float b, float c, float d, float* min, float* max) {
    *min = FLT_MAX;
    *max = -FLT_MAX;
    for (float v : {a, b, c, d}) {
        if (v < *min) *min = v;
        if (v > *max) *max = v;
    }
}

// Moves the source corners through the first rotation, the tilt and the second rotation, then
// scales them and shifts their bounding box to the origin. The order is significant: the first
// rotation decides which direction in the image is foreshortened, and the second turns the tilted
// result.
void RandomViewGenerator::projectCorners(float pre, float tiltDegrees, float post, float s,
                                         float corners[8]) {
    const float w = static_cast<float>(source->width());
    const float h = static_cast<float>(source->height());
    sourceCorners(w, h, corners);
    rotate(corners, radians(pre));

    float minX, maxX, minY, maxY;
    minMax4(corners[0], corners[2], corners[4], corners[6], &minX, &maxX);
    minMax4(corners[1], corners[3], corners[5], corners[7], &minY, &maxY);
    const float W = maxX - minX;
    const float Hb = maxY - minY;

    // The lengths below describe a perspective view of the box from a distance C of three box
    // widths, B being half a width. They reduce to L1 = B * sin(t) / (3 + cos(t)), L2 = B * sin(t)
    // / (3 - cos(t)) and M = Hb / 6. At 90 degrees both lengths are W / 6, an even reduction; at
    // 30 degrees they are about 0.065 W and 0.117 W, so one half looks nearer than the other.
    const float A = 1.5f * W;
    const float B = 0.5f * W;
    const float C = A + A;
    const float t = radians(tiltDegrees);
    const float c = std::cos(t);
    const float sn = std::sin(t);
    const float e1x = (c * A - ((W + c * C) / (c * W + C)) * B) - c * (A - B);
    const float e1y = (sn * A - ((sn * C) / (c * W + C)) * B) - sn * (A - B);
    const float e2x = (c * A - ((c * C - W) / (C - c * W)) * B) - c * (A - B);
    const float e2y = (sn * A - ((sn * C) / (C - c * W)) * B) - sn * (A - B);
    const float L1 = std::sqrt(e1x * e1x + e1y * e1y);
    const float L2 = std::sqrt(e2x * e2x + e2y * e2y);
    const float M = (Hb * B) / C;

    // The tilt maps the box's side midpoints to a kite; it is built in viewHomography, which
    // every caller overwrites afterwards.
    const float midpoints[8] = {minX,     minY + Hb / 2, minX + W / 2, minY + Hb,
                                minX + W, minY + Hb / 2, minX + W / 2, minY};
    const float kite[8] = {0, -L1, -M, 0, 0, L2, M, 0};
    homographyFromPoints(midpoints, kite, 4, viewHomography, nullptr, false);
    for (int i = 0; i < 4; ++i) {
        float u, v;
        projectPointHomography(viewHomography, &u, &v, corners[2 * i], corners[2 * i + 1], 1.0f);
        corners[2 * i] = u;
        corners[2 * i + 1] = v;
    }
    rotate(corners, radians(post));

    minMax4(corners[0], corners[2], corners[4], corners[6], &minX, &maxX);
    minMax4(corners[1], corners[3], corners[5], corners[7], &minY, &maxY);
    // Removes the shrinking caused by the projection and fixes the final size: the longer side of
    // the bounding box becomes the longer source side times s. A 320 x 240 source with s = 0.5
    // gives a box whose longer side is 160, whatever the angles.
    const float factor = std::max(h, w) * s / std::max(maxY - minY, maxX - minX);
    for (int i = 0; i < 4; ++i) {
        corners[2 * i] = (corners[2 * i] - minX) * factor;
        corners[2 * i + 1] = (corners[2 * i + 1] - minY) * factor;
    }
}

// The sign of the determinant tells a turned image from a mirrored one: diag(-1, 1, 1) has
// determinant -1 and is refused. The negated comparison lets zero through.
bool RandomViewGenerator::isOrientationPreserving(const float H[9]) {
    const float det = H[0] * H[4] * H[8] + H[1] * H[5] * H[6] + H[3] * H[7] * H[2] -
                      H[6] * (H[4] * H[2]) - H[8] * (H[1] * H[3]) - (H[0] * H[5]) * H[7];
    return !(det < 0.0f);
}

// Places the projected corners and fits the homography to them. Offsets count as given when both
// are nonzero; otherwise an output size makes the view centred in it, and without an output size
// the corners stay at the origin.
bool RandomViewGenerator::computeViewHomography(int32_t outW, int32_t outH, int32_t offX,
                                                int32_t offY, float pre, float tiltDegrees,
                                                float post, float s) {
    float corners[8];
    projectCorners(pre, tiltDegrees, post, s, corners);
    const bool bothOffsets = offX != 0 && offY != 0;
    bool shift = bothOffsets;
    if (outW != 0 || outH != 0) {
        if (!bothOffsets) {
            float minX, maxX, minY, maxY;
            minMax4(corners[0], corners[2], corners[4], corners[6], &minX, &maxX);
            minMax4(corners[1], corners[3], corners[5], corners[7], &minY, &maxY);
            // For an output 640 wide and a view 200 wide the offset is 320 - 100 = 220. A view
            // larger than the output gets a negative offset and is cut on both sides.
            offX = outW / 2 - static_cast<int32_t>(maxX - minX) / 2;
            offY = outH / 2 - static_cast<int32_t>(maxY - minY) / 2;
        }
        shift = true;
    }
    if (shift) {
        for (int i = 0; i < 4; ++i) {
            corners[2 * i] += static_cast<float>(offX);
            corners[2 * i + 1] += static_cast<float>(offY);
        }
    }
    placementX = offX;
    placementY = offY;
    float src[8];
    sourceCorners(static_cast<float>(source->width()), static_cast<float>(source->height()), src);
    homographyFromPoints(src, corners, 4, viewHomography, nullptr, false);
    if (!isOrientationPreserving(viewHomography)) return false;
    invert3x3(viewHomography, inverseViewHomography);
    return true;
}

// Four corners are enough for the bounds because a homography keeps straight lines straight, so
// the image of the rectangle stays within its mapped corners as long as no part crosses the
// horizon.
void RandomViewGenerator::mappedBounds(int32_t w, int32_t h, const float H[9], float* minX,
                                       float* maxX, float* minY, float* maxY) {
    const float fw = static_cast<float>(w - 1);
    const float fh = static_cast<float>(h - 1);
    const float points[8] = {0, 0, fw, 0, 0, fh, fw, fh};
    float mapped[8];
    for (int i = 0; i < 4; ++i) {
        projectPointHomography(H, &mapped[2 * i], &mapped[2 * i + 1], points[2 * i],
                               points[2 * i + 1], 1.0f);
    }
    minMax4(mapped[0], mapped[2], mapped[4], mapped[6], minX, maxX);
    minMax4(mapped[1], mapped[3], mapped[5], mapped[7], minY, maxY);
}

// The output size comes from the extent of the mapped source alone, so H is expected to put that
// extent at the origin already. H is changed in place by the margin, and the caller's matrix
// changes with it.
void RandomViewGenerator::warpWithMargin(const Image& src, Image& dst, float H[9],
                                         int32_t margin) const {
    float minX, maxX, minY, maxY;
    mappedBounds(static_cast<int32_t>(src.width()), static_cast<int32_t>(src.height()), H, &minX,
                 &maxX, &minY, &maxY);
    const int32_t w = static_cast<int32_t>(maxX - minX) + 2 * margin;
    const int32_t h = static_cast<int32_t>(maxY - minY) + 2 * margin;
    H[2] += static_cast<float>(margin);
    H[5] += static_cast<float>(margin);
    resizeToGrey(dst, w, h);
    warpImage(src.pixels(), static_cast<int>(src.width()), static_cast<int>(src.height()), H,
              dst.pixels(), static_cast<int>(dst.width()), static_cast<int>(dst.height()), true);
}

void RandomViewGenerator::render(const Image& src, Image& dst, const float H[9], int32_t outW,
                                 int32_t outH) const {
    resizeToGrey(dst, outW, outH);
    const bool fill = !(useBackground && background);
    if (!fill) {
        // The common width and height keep the copy inside both images, and copying row by row
        // allows for their different widths.
        const uint32_t w = std::min(dst.width(), background->width());
        const uint32_t h = std::min(dst.height(), background->height());
        for (uint32_t y = 0; y < h; ++y) {
            std::memcpy(dst.pixels() + size_t{y} * dst.width(),
                        background->pixels() + size_t{y} * background->width(), w);
        }
    }
    warpImageBounded(src.pixels(), static_cast<int>(src.width()), static_cast<int>(src.height()), H,
                     dst.pixels(), static_cast<int>(dst.width()), static_cast<int>(dst.height()),
                     fill);
}

void RandomViewGenerator::brightnessAndNoise() {
    const int w = static_cast<int>(view->width());
    const int h = static_cast<int>(view->height());
    if (brightnessChange) {
        // A draw of 0.5 gives a gain of about 1.0 and a bias of 0, which leaves the image nearly
        // unchanged. Gain is drawn before bias, and turning the brightness change off skips both
        // draws, which shifts all later random values.
        const float gain = randomUniform() * kGainSpan + 0.8f;
        const float bias = randomUniform() * 20.0f + -10.0f;
        adjustImageGainBias(view->pixels(), w, h, gain, bias);
    }
    if (noise && noiseAmplitude > 0) addImageNoise(view->pixels(), w, h, noiseAmplitude);
}

void RandomViewGenerator::renderView(int32_t margin) {
    warpWithMargin(*source, *view, viewHomography, margin);
    // The margin has altered viewHomography, so the inverse is computed again to keep mapFromView
    // matched to mapToView.
    if (margin != 0) invert3x3(viewHomography, inverseViewHomography);
    brightnessAndNoise();
}

void RandomViewGenerator::generate(int32_t margin) {
    drawParameters();
    computeViewHomography(0, 0, 0, 0, preRotation, tilt, postRotation, scale);
    renderView(margin);
}

// Takes the geometry from the arguments without random draws, but brightness and noise are still
// applied, so two calls with equal arguments can differ in their pixels.
void RandomViewGenerator::generateFromParameters(float pre, float tiltDegrees, float post,
                                                 float s) {
    computeViewHomography(0, 0, 0, 0, pre, tiltDegrees, post, s);
    renderView(0);
}

void RandomViewGenerator::generateInto(int32_t outW, int32_t outH, int32_t offX, int32_t offY) {
    // Mirrored results are thrown away and all four parameters are drawn again, so the number of
    // random values used per view is not fixed.
    do {
        drawParameters();
    } while (
        !computeViewHomography(outW, outH, offX, offY, preRotation, tilt, postRotation, scale));
    render(*source, *view, viewHomography, outW, outH);
    brightnessAndNoise();
}

void RandomViewGenerator::generateWithHomography(const float H[9]) {
    std::memcpy(viewHomography, H, sizeof(viewHomography));
    const float w = static_cast<float>(source->width());
    const float h = static_cast<float>(source->height());
    const float corners[8] = {0, 0, 0, h, w, h, w, 0};
    float mapped[8];
    applyHomography(corners, 4, viewHomography, mapped);
    float minX, maxX, minY, maxY;
    minMax4(mapped[0], mapped[2], mapped[4], mapped[6], &minX, &maxX);
    minMax4(mapped[1], mapped[3], mapped[5], mapped[7], &minY, &maxY);
    // Moving the mapped corners to the origin and fitting again adds a pure translation to H. A
    // view that would begin at x = -40 is shifted right by 40, so its left part is not lost.
    for (int i = 0; i < 4; ++i) {
        mapped[2 * i] -= minX;
        mapped[2 * i + 1] -= minY;
    }
    homographyFromPoints(corners, mapped, 4, viewHomography, nullptr, false);
    invert3x3(viewHomography, inverseViewHomography);
    renderView(0);
}

// Uses H exactly as given, without moving the result to the origin; whatever falls outside outW x
// outH is cut off.
void RandomViewGenerator::renderWithHomography(const float H[9], int32_t outW, int32_t outH) {
    std::memcpy(viewHomography, H, sizeof(viewHomography));
    render(*source, *view, viewHomography, outW, outH);
    brightnessAndNoise();
}

// Sets the two matrices without rendering, so the pixels of the view stay as they were. The shift
// by dx and dy comes after scaling and is therefore in view pixels.
void RandomViewGenerator::setViewFromParameters(float pre, float tiltDegrees, float post, float s,
                                                float dx, float dy) {
    float corners[8];
    projectCorners(pre, tiltDegrees, post, s, corners);
    for (int i = 0; i < 4; ++i) {
        corners[2 * i] += dx;
        corners[2 * i + 1] += dy;
    }
    float src[8];
    sourceCorners(static_cast<float>(source->width()), static_cast<float>(source->height()), src);
    homographyFromPoints(src, corners, 4, viewHomography, nullptr, false);
    invert3x3(viewHomography, inverseViewHomography);
}

Point2 RandomViewGenerator::mapToView(float x, float y, const float* H) const {
    Point2 p;
    projectPointHomography(H != nullptr ? H : viewHomography, &p.x, &p.y, x, y, 1.0f);
    return p;
}

// H is the forward homography, from source to view, and is inverted on each call. Passing null
// uses the stored inverse and saves that work when many points of the current view are mapped.
Point2 RandomViewGenerator::mapFromView(float x, float y, const float* H) const {
    Point2 p;
    if (H == nullptr) {
        projectPointHomography(inverseViewHomography, &p.x, &p.y, x, y, 1.0f);
    } else {
        float inverse[9];
        invert3x3(H, inverse);
        projectPointHomography(inverse, &p.x, &p.y, x, y, 1.0f);
    }
    return p;
}

}  // namespace tarvo
