// The random view synthesiser of HomographyEstimator: a source image held in a volume, a random
// view homography (in-plane rotation, perspective tilt, second rotation, scale), bilinear warps
// with a coverage mask, and point mappings between the source and the view. Offline use only.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "tarvo/base/float_to_int.h"
#include "tarvo/base/random.h"
#include "tarvo/core/linalg.h"
#include "tarvo/geometry/homography/homography_basics.h"
#include "tarvo/geometry/homography/homography_estimator.h"

namespace tarvo {
namespace {

constexpr float kPi = 3.1415927f;
// Starting value for running minima and, negated, for maxima; the first coordinate inside this
// range replaces it.
constexpr float kFarStart = 1e11f;
// Mid-grey, left in view pixels that no source pixel reaches.
constexpr uint8_t kFill = 128;
// Volume sizes stay below 2^31 elements.
constexpr uint64_t kVolumeLimit = uint64_t{1} << 31;

float radians(float degrees) {
    return (degrees * kPi) / 180.0f;
}

float drawFrom(const float (&range)[2]) {
    return randomInRange(range[0], range[1]);
}

// (x, y) through H; false with both outputs FLT_MAX when w is exactly 0.
bool mapOrFlag(const float* H, float x, float y, float* outX, float* outY) {
    // x and y arrive by value, so the outputs may point at the variables they were read from, as
    // generateViewHomography does with its corners.
    const float w = H[6] * x + H[7] * y + H[8];
    if (w == 0.0f) {
        *outX = FLT_MAX;
        *outY = FLT_MAX;
        return false;
    }
    *outX = (H[0] * x + H[1] * y + H[2]) / w;
    *outY = (H[3] * x + H[4] * y + H[5]) / w;
    return true;
}

// A positive angle takes the x axis towards negative y: at 90 degrees (1, 0) becomes (0, -1),
// which is anticlockwise on an image whose y points down.
void rotatePoints(float (&points)[4][2], float angle) {
    const float ca = std::cos(angle);
    const float sa = std::sin(angle);
    for (auto& p : points) {
        // Both coordinates are saved first because the second formula needs the old x.
        const float x = p[0], y = p[1];
        p[0] = ca * x + sa * y;
        p[1] = -sa * x + ca * y;
    }
}

struct Bounds {
    float minX = kFarStart, minY = kFarStart, maxX = -kFarStart, maxY = -kFarStart;
};

// A NaN coordinate is skipped, because std::min and std::max return their first argument when the
// comparison with NaN is false.
Bounds boundsOf(const float (&points)[4][2]) {
    Bounds b;
    for (const auto& p : points) {
        b.minX = std::min(b.minX, p[0]);
        b.minY = std::min(b.minY, p[1]);
        b.maxX = std::max(b.maxX, p[0]);
        b.maxY = std::max(b.maxY, p[1]);
    }
    return b;
}

// One term of the kite construction: the products are rounded to float, the bracket is formed
// in double and rounded to float before the float subtraction.
float kiteTerm(float product, double numerator, double denominator, float B, float tail) {
    const float bracket = float(double(product) - (numerator / denominator) * double(B));
    return bracket - tail;
}

}  // namespace

void HomographyEstimator::setSourceImage(const uint8_t* pixels, uint32_t w, uint32_t h,
                                         uint32_t channels) {
    // All three volumes are built in locals and moved in at the end, so an allocation that throws
    // leaves the previous image in place. The warped image starts as a copy of the source, and the
    // mask as a single element until a warp resizes it.
    Owned<Volume<uint8_t>> source = makeOwned<Volume<uint8_t>>(w, h, channels);
    Owned<Volume<uint8_t>> warped = makeOwned<Volume<uint8_t>>(w, h, channels);
    Owned<Volume<uint8_t>> mask = makeOwned<Volume<uint8_t>>(1u, 1u, 1u);
    // Widening w first keeps the product out of 32-bit arithmetic.
    const size_t bytes = size_t(w) * h * channels;
    // With no bytes to copy, pixels is not touched and may be null. Otherwise it is copied in the
    // volume's own order, one plane after another, not interleaved by channel.
    if (bytes > 0) {
        std::memcpy(source->data(), pixels, bytes);
        std::memcpy(warped->data(), pixels, bytes);
    }
    sourceVolume_ = std::move(source);
    warpedVolume_ = std::move(warped);
    maskVolume_ = std::move(mask);
}

// Needs a source image. The corners pass in turn through a random rotation, a tilt, a second
// rotation and a scale; a single fit from the original corners to their final places then folds
// all of it into viewH_.
bool HomographyEstimator::generateViewHomography() {
    const float w = float(sourceVolume_->width());
    const float h = float(sourceVolume_->height());
    // Corners are taken at pixel centres, so the far ones are w - 1 and h - 1. The array named
    // source below lists them in the same order and must keep matching it.
    float corners[4][2] = {{0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}};

    rotatePoints(corners, radians(drawFrom(angleRange)));
    const Bounds box = boundsOf(corners);
    const float W = box.maxX - box.minX;
    const float Hb = box.maxY - box.minY;

    const float tilt = radians(drawFrom(tiltRange));
    const float c = std::cos(tilt);
    const float s = std::sin(tilt);
    // All distances are proportional to the box width: A is 1.5 W, B is 0.5 W and C is 3 W, so the
    // strength of the perspective does not depend on the image size.
    const float A = 1.5f * W, B = 0.5f * W, C = 2.0f * A;
    const float cA = c * A, sA = s * A, cW = c * W;
    const float e1x = kiteTerm(cA, double(W) + double(c) * C, double(cW) + C, B, c * (A - B));
    const float e1y = kiteTerm(sA, double(s) * C, double(cW) + C, B, s * (A - B));
    const float e2x = kiteTerm(cA, double(c) * C - W, double(C) - cW, B, c * (A - B));
    const float e2y = kiteTerm(sA, double(s) * C, double(C) - cW, B, s * (A - B));
    // L1 and L2 are the distances of the two ends of the tilted axis from the kite's centre. For W
    // = 300 a tilt of 90 degrees makes both 50, a plain reduction to a third; 60 degrees gives
    // about 37 and 52, and this inequality is the perspective.
    const float L1 = std::sqrt(e1x * e1x + e1y * e1y);
    const float L2 = std::sqrt(e2x * e2x + e2y * e2y);
    const float M = Hb * B / C;

    // The midpoints of the box's sides go onto a kite: the tilt seen from the side.
    const float sides[8] = {box.minX,     box.minY + Hb / 2, box.minX + B, box.minY + Hb,
                            box.minX + W, box.minY + Hb / 2, box.minX + B, box.minY};
    const float kite[8] = {0, -L1, -M, 0, 0, L2, M, 0};
    // viewH_ is scratch here: it holds the box-to-kite mapping just long enough to move the
    // corners, and is replaced by the final fit below.
    estimateDlt(sides, kite, 4, viewH_, false);

    bool mapped = true;
    // The call stands before && so that each corner is mapped even after an earlier one failed.
    for (auto& p : corners) mapped = mapOrFlag(viewH_, p[0], p[1], &p[0], &p[1]) && mapped;
    rotatePoints(corners, radians(drawFrom(spinRange)));
    const Bounds spun = boundsOf(corners);
    const float ex = spun.maxX - spun.minX;
    const float ey = spun.maxY - spun.minY;
    const float sigma = drawFrom(scaleRange);
    // Makes the longer side of the view sigma times the longer side of the source. For a 640 x 480
    // source, sigma 0.5 and a spun extent of 200 x 100 the scale is 1.6 and the view 320 x 160.
    const float scale = std::max(h, w) * sigma / std::max(ey, ex);
    float view[8];
    for (int i = 0; i < 4; ++i) {
        // Subtracting the minimum puts the view's corner at the origin, where warpVolume starts
        // its pixels.
        view[2 * i] = (corners[i][0] - spun.minX) * scale;
        view[2 * i + 1] = (corners[i][1] - spun.minY) * scale;
    }
    const float source[8] = {0, 0, 0, h - 1, w - 1, h - 1, w - 1, 0};
    const bool fitted = estimateDlt(source, view, 4, viewH_, false);
    // mapFromView relies on this inverse, so it has to be renewed whenever viewH_ changes.
    invertHomography(viewH_, viewHInverse_);
    return mapped && fitted;
}

// The draw must come first because the warp reads viewH_. The warp runs even if the draw reported
// failure, and the result is true only when both succeed.
bool HomographyEstimator::generateView() {
    const bool drawn = generateViewHomography();
    return warpToBounds(*sourceVolume_, *warpedVolume_, *maskVolume_, viewH_) && drawn;
}

// Warps the current source again without drawing; until a view has been generated, viewH_ is the
// identity.
bool HomographyEstimator::renderView() {
    return warpToBounds(*sourceVolume_, *warpedVolume_, *maskVolume_, viewH_);
}

bool HomographyEstimator::warpToBounds(const Volume<uint8_t>& src, Volume<uint8_t>& dst,
                                       Volume<uint8_t>& mask, const float* H) {
    const float w = float(src.width());
    const float h = float(src.height());
    const float corners[4][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
    float minX = 100000.0f, minY = 100000.0f, maxX = 0.0f, maxY = 0.0f;
    for (const auto& corner : corners) {
        float x, y;
        // An unmapped corner leaves no extent to size the view by.
        if (!mapOrFlag(H, corner[0], corner[1], &x, &y)) return false;
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    // The extent is truncated, so 319.6 gives 319 columns, and a sliver of 0.4 is raised to one
    // pixel.
    const int32_t viewW = std::max(truncToInt(maxX - minX), 1);
    const int32_t viewH = std::max(truncToInt(maxY - minY), 1);
    // Tested before the resizes, so a refusal leaves the outputs and the origin as they were. A
    // 40000 x 40000 view passes with one plane, at 1.6e9 elements, and is refused with three.
    if (uint64_t(viewW) * uint64_t(viewH) * src.planes() >= kVolumeLimit) return false;
    dst.resize(uint32_t(viewW), uint32_t(viewH), src.planes());
    mask.resize(uint32_t(viewW), uint32_t(viewH), src.planes());
    viewOrigin_[0] = minX;
    viewOrigin_[1] = minY;
    return warpVolume(src, dst, mask, H);
}

// Works backwards: each view pixel is taken through the inverse to a source position and blended
// from its four neighbours, so an enlarged view has no holes. The caller sizes dst and mask
// beforehand, and only plane 0 of the mask is written.
bool HomographyEstimator::warpVolume(const Volume<uint8_t>& src, Volume<uint8_t>& dst,
                                     Volume<uint8_t>& mask, const float* H) {
    float Hi[9];
    invertHomography(H, Hi);
    const uint32_t dw = dst.width(), dh = dst.height();
    const uint32_t sw = src.width(), sh = src.height();
    const uint32_t planes = std::min(src.planes(), dst.planes());
    std::memset(mask.plane(0), 0, size_t(dw) * dh);
    for (uint32_t p = 0; p < planes; ++p) std::memset(dst.plane(p), kFill, size_t(dw) * dh);
    bool all = true;
    for (uint32_t y = 0; y < dh; ++y) {
        for (uint32_t x = 0; x < dw; ++x) {
            const float fx0 = float(x), fy0 = float(y);
            const float wv = Hi[6] * fx0 + Hi[7] * fy0 + Hi[8];
            // The pixel keeps the fill value and a zero mask, and the rest of the view is still
            // rendered. Falling outside the source, by contrast, does not count as a failure.
            if (wv == 0.0f) {
                all = false;
                continue;
            }
            const float sx = (Hi[0] * fx0 + Hi[1] * fy0 + Hi[2]) / wv;
            const float sy = (Hi[3] * fx0 + Hi[4] * fy0 + Hi[5]) / wv;
            // Tested as floats first: 0 <= trunc(s) < size − 1, without converting NaN or huge
            // values.
            if (!(sx > -1.0f && sx < float(sw) - 1.0f && sy > -1.0f && sy < float(sh) - 1.0f)) {
                continue;
            }
            // The upper bounds keep the right and lower neighbours inside the source: with 640
            // columns, sx = 638.9 reads columns 638 and 639. On the other side sx = -0.5 truncates
            // to column 0 with fx = -0.5, giving weights 1.5 and -0.5.
            const int32_t ix = int32_t(sx), iy = int32_t(sy);
            const float fx = sx - float(ix), fy = sy - float(iy);
            for (uint32_t p = 0; p < planes; ++p) {
                const uint8_t* S = src.plane(p);
                const size_t at = size_t(iy) * sw + size_t(ix);
                const float value = (1 - fx) * (1 - fy) * S[at] + (1 - fx) * fy * S[at + sw] +
                                    fx * (1 - fy) * S[at + 1] + fx * fy * S[at + sw + 1];
                // A position just left of or above the source has a negative weight; the value
                // is kept within a byte rather than wrapping.
                dst.plane(p)[size_t(y) * dw + x] = uint8_t(std::clamp(truncToInt(value), 0, 255));
            }
            mask.plane(0)[size_t(y) * dw + x] = 1;
        }
    }
    // These corners use the full width and height, unlike the pixel centres used for sizing. One
    // that cannot be mapped shows up as the marker in viewCorners_, not in the return value.
    const float corners[8] = {0, 0, 0, float(sh), float(sw), float(sh), float(sw), 0};
    std::copy_n(corners, 8, sourceCorners_);
    projectPoints(sourceCorners_, 4, H, viewCorners_);
    return all;
}

bool HomographyEstimator::warpSourceImage(const uint8_t* pixels, uint32_t w, uint32_t h,
                                          uint32_t channels, const float* H, uint8_t* out,
                                          uint32_t outW, uint32_t outH) {
    // This replaces the stored source and sizes the warped image like it, so the resizes to the
    // output size have to follow.
    setSourceImage(pixels, w, h, channels);
    warpedVolume_->resize(outW, outH, channels);
    maskVolume_->resize(outW, outH, 1u);
    const bool warped = warpVolume(*sourceVolume_, *warpedVolume_, *maskVolume_, H);
    const size_t bytes = size_t(outH) * outW * channels;
    // Copied even when the warp returns false, since each pixel then holds at least the fill
    // value. The output is plane after plane and needs outW * outH * channels bytes.
    if (bytes > 0) std::memcpy(out, warpedVolume_->data(), bytes);
    return warped;
}

bool HomographyEstimator::warpImageToBounds(const uint8_t* pixels, uint32_t w, uint32_t h,
                                            uint32_t channels, const float* H) {
    setSourceImage(pixels, w, h, channels);
    const float fw = float(w), fh = float(h);
    const float corners[8] = {0, 0, 0, fh - 1, fw - 1, fh - 1, fw - 1, 0};
    float mapped[8];
    bool all = true;
    float mx = kFarStart, my = kFarStart;
    for (int i = 0; i < 4; ++i) {
        all =
            mapOrFlag(H, corners[2 * i], corners[2 * i + 1], &mapped[2 * i], &mapped[2 * i + 1]) &&
            all;
        mx = std::min(mx, mapped[2 * i]);
        my = std::min(my, mapped[2 * i + 1]);
    }
    // warpVolume samples the view from pixel (0, 0), so the mapped corners are moved until their
    // smallest x and y are 0, and the homography is fitted again to the moved corners.
    for (int i = 0; i < 4; ++i) {
        mapped[2 * i] -= mx;
        mapped[2 * i + 1] -= my;
    }
    float shifted[9];
    if (!estimateDlt(corners, mapped, 4, shifted, false)) return false;
    // The shifted homography is not stored in viewH_, so mapToView and mapFromView do not describe
    // this image; viewCorners_ does.
    const bool warped = warpToBounds(*sourceVolume_, *warpedVolume_, *maskVolume_, shifted);
    return all && warped;
}

bool HomographyEstimator::mapToView(float* outX, float* outY, float x, float y) const {
    return mapOrFlag(viewH_, x, y, outX, outY);
}

bool HomographyEstimator::mapFromView(float* outX, float* outY, float x, float y) const {
    return mapOrFlag(viewHInverse_, x, y, outX, outY);
}

bool HomographyEstimator::mapPoint(float* outX, float* outY, const float* H, float x, float y) {
    return mapOrFlag(H, x, y, outX, outY);
}

// The inverse is computed on every call; for many points it is cheaper to invert once and use
// mapPoint.
bool HomographyEstimator::mapPointInverse(float* outX, float* outY, const float* H, float x,
                                          float y) {
    float inverse[9];
    invertHomography(H, inverse);
    return mapOrFlag(inverse, x, y, outX, outY);
}

void HomographyEstimator::scaleHomography(const float* H, float* out, float s) {
    // s must not be zero. With s = 2 a translation of 10 becomes 20 and a perspective term of
    // 0.001 becomes 0.0005; the other five entries stay, so H[8] = 1 is preserved.
    const float inverse = 1.0f / s;
    std::copy_n(H, 9, out);
    out[2] = s * H[2];
    out[5] = s * H[5];
    out[6] = H[6] * inverse;
    out[7] = H[7] * inverse;
}

bool HomographyEstimator::isOrientationPreserving(const float* h) {
    const float det = h[0] * h[4] * h[8] + h[1] * h[5] * h[6] + h[3] * h[7] * h[2] -
                      h[6] * h[4] * h[2] - h[8] * h[1] * h[3] - h[0] * h[5] * h[7];
    // The negated test lets a zero or NaN determinant through, so true does not imply that H can
    // be inverted.
    return !(det < 0.0f);
}

bool HomographyEstimator::isInside(int32_t w, int32_t h, float x, float y) {
    // Both ends are inclusive, so x equal to w counts as inside and the result does not vouch for
    // a pixel index. NaN gives false.
    return 0.0f <= x && x <= float(w) && 0.0f <= y && y <= float(h);
}

bool HomographyEstimator::containsId(int32_t id, const int32_t* ids, int32_t n) {
    // The length is tested first, so ids may be null for an empty list.
    return n >= 1 && std::find(ids, ids + n, id) != ids + n;
}

void HomographyEstimator::adjustContrast(Volume<uint8_t>& volume, float gain, float bias) {
    // Only the first plane is adjusted; further channels keep their values.
    uint8_t* pixels = volume.plane(0);
    const size_t count = size_t(volume.width()) * volume.height();
    for (size_t i = 0; i < count; ++i) {
        // Adding 0.5 before truncation rounds non-negative values to nearest. With gain 1.5 and
        // bias 10, pixel 100 becomes 160 and pixel 200 reaches 310, which is stored as 255.
        const int32_t v = truncToInt(float(pixels[i]) * gain + bias + 0.5f);
        pixels[i] = v >= 256 ? 255 : v < 0 ? 0 : uint8_t(v);
    }
}

}  // namespace tarvo
