// HomographyEstimator: the plane-to-plane homography between two sets of corresponding points.
// It offers a direct linear transform over n >= 4 pairs, a robust estimator by progressive
// sampling (minimal samples of 4 pairs from a growing prefix of the pairs ranked by a quality
// key; Chum and Matas, "Matching with PROSAC", CVPR 2005) whose candidates must pass geometric
// plausibility checks, point mapping and a 3 x 3 inverse. The same object carries a small
// random view synthesiser (homography_views.cpp), hence its ranges, volumes and view
// homography.
//
// Homographies are 9 floats row-major with h8 = 1 (homography_basics.h). One estimator serves
// one thread at a time: its work block is scratch shared by every call, grown as larger inputs
// arrive so that a 4-point fit allocates nothing. Growth throws std::bad_alloc.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/matrix.h"
#include "tarvo/core/vector.h"
#include "tarvo/core/volume.h"

namespace tarvo {

// Scratch of the estimator, reused across calls.
struct HomographyEstimatorWork {
    HomographyEstimatorWork();

    Matrix<float> A;            // 9 x 2n: the linear system stored transposed
    Matrix<float> Vt;           // 9 x 9: right singular vectors
    Matrix<float> U;            // 2n x 2n: left singular vectors
    Vector<float> s;            // 9 singular values
    AllocArray<int32_t> order;  // pair indices by quality, best first
    AllocArray<int32_t> mask;   // inlier flags of the current candidate
    uint32_t capacity = 0;      // elements of order and mask
    AllocArray<float> svdWork;  // work area handed to computeSvd
    uint32_t svdCapacity = 0;   // floats of svdWork
};

// The arguments of estimateRansac beyond the pairs themselves.
struct RansacOptions {
    float maxSquaredError = 4.0f;       // a pair is an inlier below this squared pixel error
    float maxAreaRatio = 64.0f;         // the mapped reference rectangle's area, relative to the
    float minAreaRatio = 1.0f / 64.0f;  // reference area, lies strictly between these
    int32_t iterations = 100;
    int32_t srcWidth = 0;
    int32_t srcHeight = 0;
    int32_t dstWidth = 0;
    int32_t dstHeight = 0;
    // The mapped reference corners must lie inside the other image. Off, a target partly out of
    // the frame is accepted.
    bool requireInside = false;
    // Checks the source rectangle mapped into the destination; off, the destination rectangle
    // mapped back into the source.
    bool checkSourceCorners = true;
};

// What estimateRansac reports besides H.
struct RansacFit {
    float* projected = nullptr;     // n points: every source point through the result
    int32_t* inlierMask = nullptr;  // n values, 1 for an inlier (left alone on failure)
    int32_t inlierCount = 0;
    float inlierRatio = 0.0f;
};

class HomographyEstimator {
public:
    // Builds the work block for 8 equations; throws std::bad_alloc.
    HomographyEstimator();

    // Frees the work block and the volumes; a released estimator must not estimate again.
    // Safe to repeat.
    void release();

    // The homography mapping src[i] onto dst[i] (n points each), by the direct linear transform
    // of the conditioned points (centred, mean distance sqrt 2) and an SVD, with H[8] = 1, so
    // that single-precision pixel coordinates fit within a small fraction of a pixel.
    // `normalise` is kept for callers that ask for it explicitly: the fit is conditioned either
    // way. False, H not written, when n < 4 or the decomposition fails (non-finite points
    // included).
    bool estimateDlt(const float* src, const float* dst, int32_t n, float* H, bool normalise);

    // Hinv = H⁻¹ by adjugate over determinant, without a zero test.
    static void invertHomography(const float* H, float* Hinv);

    // out[i] = H applied to src[i]; a point with w exactly 0 gets the NaN marker in both
    // coordinates and makes the result false (the others are still mapped). True for n <= 0.
    static bool projectPoints(const float* src, int32_t n, const float* H, float* out);

    // The homography with the most inliers over `iterations` samples of 4 pairs drawn from a
    // prefix of the pairs ordered by quality (largest first) that starts at 4 and grows by one
    // per iteration. With groupIds, the four pairs of a sample must carry pairwise different ids
    // (10 draws at most per iteration). A candidate replaces the best only with more inliers, a
    // non-negative determinant and a plausible outline: its mapped reference corners inside the
    // other image (when asked), their area within the ratios, side ratios within a factor 2 of
    // the reference aspect, and the mapped centre inside the mapped outline.
    // True when a candidate was accepted: H, fit.projected, fit.inlierMask, counts written.
    // False for n < 4 or when nothing was accepted (inlierCount and inlierRatio are 0 then).
    bool estimateRansac(const float* src, const float* dst, const float* quality, int32_t n,
                        float* H, const RansacOptions& options, RansacFit& fit,
                        const int32_t* groupIds);

    // --- Random views (homography_views.cpp) ---

    void setSourceImage(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t channels);
    bool generateViewHomography();
    bool generateView();
    bool renderView();
    bool warpToBounds(const Volume<uint8_t>& src, Volume<uint8_t>& dst, Volume<uint8_t>& mask,
                      const float* H);
    bool warpVolume(const Volume<uint8_t>& src, Volume<uint8_t>& dst, Volume<uint8_t>& mask,
                    const float* H);
    bool warpSourceImage(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t channels,
                         const float* H, uint8_t* out, uint32_t outW, uint32_t outH);
    bool warpImageToBounds(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t channels,
                           const float* H);
    bool mapToView(float* outX, float* outY, float x, float y) const;
    bool mapFromView(float* outX, float* outY, float x, float y) const;
    static bool mapPoint(float* outX, float* outY, const float* H, float x, float y);
    static bool mapPointInverse(float* outX, float* outY, const float* H, float x, float y);
    static void scaleHomography(const float* H, float* out, float s);
    static bool isOrientationPreserving(const float* H);
    static bool isInside(int32_t w, int32_t h, float x, float y);
    static bool containsId(int32_t id, const int32_t* ids, int32_t n);
    static void adjustContrast(Volume<uint8_t>& volume, float gain, float bias);
    // estimateRansac without group ids, image sizes or geometric checks.
    bool estimateRansacBasic(const float* src, const float* dst, const float* quality, int32_t n,
                             float* H, float maxSquaredError, RansacFit& fit, int32_t iterations);

    const Volume<uint8_t>* sourceImage() const { return sourceVolume_.get(); }
    const Volume<uint8_t>* warpedImage() const { return warpedVolume_.get(); }
    const Volume<uint8_t>* coverageMask() const { return maskVolume_.get(); }
    const float* viewHomography() const { return viewH_; }
    const float* viewHomographyInverse() const { return viewHInverse_; }
    const float* viewOrigin() const { return viewOrigin_; }
    const float* sourceCorners() const { return sourceCorners_; }
    const float* viewCorners() const { return viewCorners_; }

    // Ranges of the random view draws, in degrees and scale factors (low, high).
    float angleRange[2] = {0.0f, 360.0f};
    float scaleRange[2] = {0.5f, 1.5f};
    float tiltRange[2] = {45.0f, 90.0f};
    float spinRange[2] = {0.0f, 360.0f};

private:
    // Grows the order and mask arrays to n and orders the pair indices by quality, best first.
    void rankPairs(const float* quality, int32_t n);
    // One minimal sample of four pairs drawn from the first `prefix` ordered pairs.
    bool drawSample(int32_t prefix, const int32_t* groupIds, int32_t (&pairs)[4]) const;
    // Scores H over all pairs into the work mask; the inlier count.
    int32_t scoreCandidate(const float* dst, int32_t n, const float* projected,
                           float maxSquaredError);

    Owned<HomographyEstimatorWork> work_;
    Owned<Volume<uint8_t>> sourceVolume_;
    Owned<Volume<uint8_t>> warpedVolume_;
    Owned<Volume<uint8_t>> maskVolume_;
    float viewH_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float viewHInverse_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float viewOrigin_[2] = {0.0f, 0.0f};
    float sourceCorners_[8] = {};
    float viewCorners_[8] = {};
};

}  // namespace tarvo
