// RandomViewGenerator: synthetic views of a flat target image as a camera would see it from a
// random direction: an in-plane rotation, an out-of-plane tilt in perspective, a second in-plane
// rotation and a scale, then a random gain and bias (and optionally noise).
//
// It keeps the homography from source pixels to view pixels and its inverse, so that users can
// carry points between the two. Every view draws from the library's random source in a fixed
// order (pre-rotation, tilt, post-rotation, scale, gain, bias; then one value per pixel when
// noise is on); users interleave their own draws with these, so the order is part of the
// contract. One thread at a time.
#pragma once

#include <cstdint>

#include "tarvo/base/owned.h"
#include "tarvo/core/image.h"

namespace tarvo {

struct Point2 {
    float x;
    float y;
};

class RandomViewGenerator {
public:
    RandomViewGenerator() { init(); }

    // Default ranges and flags, no images, identity homographies.
    void init();
    void release();

    // Throw std::bad_alloc.
    void setSource(const uint8_t* pixels, int32_t w, int32_t h);
    void setBackground(const uint8_t* pixels, int32_t w, int32_t h);
    void clearBackground() { useBackground = 0; }
    // The view becomes a copy of the source, both homographies the identity.
    void reset();

    void drawParameters();
    // A random view into `view`, `margin` pixels of grey around it. Throws std::bad_alloc.
    void generate(int32_t margin);
    void generateInto(int32_t outW, int32_t outH, int32_t offX, int32_t offY);
    void generateFromParameters(float preRotation, float tilt, float postRotation, float scale);
    void generateWithHomography(const float H[9]);
    void renderWithHomography(const float H[9], int32_t outW, int32_t outH);
    void setViewFromParameters(float preRotation, float tilt, float postRotation, float scale,
                               float dx, float dy);

    // The view homography of the parameters, placed in an outW x outH view (see the source for
    // the placement rule). False for a mirrored view, with the inverse left as it was.
    bool computeViewHomography(int32_t outW, int32_t outH, int32_t offX, int32_t offY,
                               float preRotation, float tilt, float postRotation, float scale);
    // The four source corners (0, 0), (0, h-1), (w-1, h-1), (w-1, 0) as the parameters place
    // them, shifted to start at 0 and scaled so that the larger side spans max(w, h) * scale.
    void projectCorners(float preRotation, float tilt, float postRotation, float scale,
                        float corners[8]);

    static void mappedBounds(int32_t w, int32_t h, const float H[9], float* minX, float* maxX,
                             float* minY, float* maxY);
    void warpWithMargin(const Image& src, Image& dst, float H[9], int32_t margin) const;
    void render(const Image& src, Image& dst, const float H[9], int32_t outW, int32_t outH) const;

    // Through H, or through the view homography (its inverse) when H is null.
    Point2 mapToView(float x, float y, const float* H) const;
    Point2 mapFromView(float x, float y, const float* H) const;

    Point2 placement() const { return {float(placementX), float(placementY)}; }
    static bool isOrientationPreserving(const float H[9]);
    static void minMax4(float a, float b, float c, float d, float* min, float* max);

    float preRotationRange[2];
    float scaleRange[2];
    float tiltRange[2];
    float postRotationRange[2];
    Owned<Image> source;
    Owned<Image> view;
    Owned<Image> background;
    float viewHomography[9];
    float inverseViewHomography[9];
    float preRotation = 0.0f;
    float tilt = 0.0f;
    float postRotation = 0.0f;
    float scale = 0.0f;
    uint8_t brightnessChange = 1;
    uint8_t noise = 0;
    int32_t noiseAmplitude = 20;
    uint8_t useBackground = 0;
    int32_t placementX = 0;
    int32_t placementY = 0;

private:
    void brightnessAndNoise();
    void renderView(int32_t margin);
};

}  // namespace tarvo
