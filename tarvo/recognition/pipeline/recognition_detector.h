// The per-frame engine of recognition. For one grey frame and one bound dictionary it finds
// scale-space corners, describes them, asks the vocabulary tree for the likely targets, matches
// descriptors against each likely target behind a binary-code test, verifies each with a robust
// homography, and reports for every target of the dictionary a score and the four corners of its
// image in frame coordinates.
//
// A verified target scores its number of homography inliers; every other target reports its
// group's retrieval similarity, at most 1, with zero corners.
//
// The candidates are the models of the best-ranked groups, taken while their running total fits
// within maxCandidates; a group that does not fit is passed over but its models keep their slots
// before those of later groups, and the first `count` slots are verified. A dictionary whose only
// group holds 11 or more models therefore verifies nothing. Nothing here is locked: one thread
// drives a detector at a time, and the bound dictionary must not change meanwhile.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/geometry/homography/homography_estimator.h"
#include "tarvo/imgproc/resampling/image_resampler.h"
#include "tarvo/recognition/dictionary/recognition_dictionary.h"
#include "tarvo/recognition/matching/binary_code.h"
#include "tarvo/recognition/matching/descriptor_matcher.h"
#include "tarvo/recognition/pipeline/keypoint_describer.h"
#include "tarvo/recognition/pipeline/scale_space_detector.h"
#include "tarvo/recognition/retrieval/model_retriever.h"

namespace tarvo {

// The tuning of the pipeline; fixed once the detector is initialised.
struct DetectorParams {
    float fastThreshold = 6.0f;         // corner test and score
    float matchDistanceLimit = 0.003f;  // mean squared descriptor difference
    int32_t maxCandidates = 10;         // targets verified per frame
    int32_t maxKeypoints = 4096;        // per frame
    int32_t describerCapacity = 8192;
    int32_t maxMatches = 1024;  // correspondences per verified target
    int32_t cellWidth = 100;    // keypoint grid cells, frame pixels
    int32_t cellHeight = 100;
};

// One verified candidate. `homography` maps target-image pixels to the image in use.
struct CandidateFit {
    int32_t modelIndex = 0;
    float score = 0.0f;
    float homography[9] = {};
    bool verified = false;  // a homography was estimated
};

// One target of the bound dictionary. Corners (0, 0), (0, h), (w, h), (w, 0) of the target image
// as (x, y) frame positions.
struct TargetDetection {
    uint64_t targetKey = kUnsetKey;
    int32_t modelIndex = kUnsetIndex;
    float score = 0.0f;
    float corners[8] = {};
};

// Scratch of detect; each group of arrays keeps a count and a capacity, and only grows.
class DetectionWork {
public:
    static constexpr uint32_t kCropBytes = 1280 * 800;

    virtual ~DetectionWork() = default;

    // Each returns true at once when the capacity suffices; otherwise replaces the arrays by
    // zeroed ones (count 0). On failure it names the array on standard output and is false.
    bool reserveKeypoints(int32_t n);
    bool reservePerTarget(int32_t n);
    bool reserveMatches(int32_t n);
    bool reserveCandidates(int32_t n);
    bool reserveCodes(int32_t n, int32_t words);

    int32_t perTargetCount = 0, perTargetCapacity = 0;
    int32_t keypointCount = 0, keypointCapacity = 0;
    int32_t matchCount = 0, matchCapacity = 0;
    int32_t fitCount = 0, fitCapacity = 0;
    AllocArray<DetectedKeypoint> keypoints;
    AllocArray<int32_t> candidateModel;
    AllocArray<int32_t> rankedGroup;
    AllocArray<float> groupScore;
    AllocArray<float> candidateScore;
    AllocArray<float> modelPoints;
    AllocArray<float> framePoints;
    AllocArray<float> projected;
    AllocArray<float> quality;
    AllocArray<int32_t> matchIds;
    AllocArray<int32_t> inlierMask;
    AllocArray<CandidateFit> fits;
    ImageResampler resampler;
    AllocArray<uint8_t> cropBuffer;
    bool regionOn = false;
    const uint8_t* image = nullptr;
    int32_t width = 0, height = 0;
    int32_t regionX = 0, regionY = 0;
    int32_t regionWidth = 0, regionHeight = 0;
    AllocArray<uint32_t> codeWords;
    AllocArray<BinaryCode> codes;
    int32_t codeCount = 0, codeCapacity = 0, codeWordsPerCode = 0;
};

class RecognitionDetector {
public:
    RecognitionDetector() = default;
    RecognitionDetector(const RecognitionDetector&) = delete;
    RecognitionDetector& operator=(const RecognitionDetector&) = delete;
    ~RecognitionDetector() { release(); }

    // Builds every part. False when already initialised or bound (nothing changes), or when
    // memory runs out (everything built so far is released).
    bool init();
    // Frees every part and forgets the bound dictionary; always true.
    bool release();
    // False when a dictionary is bound already, or the per-target arrays cannot grow.
    bool bindDictionary(RecognitionDictionary* dictionary);
    bool unbindDictionary();
    // Region mode for this and all later frames; false before init.
    bool setRegion(int32_t x, int32_t y, int32_t width, int32_t height);
    // Runs the pipeline on a width x height frame and fills detections[0 .. T) for the bound
    // dictionary's T targets. False, and the detections must not be used, when a part is
    // missing, nothing is bound, the region leaves the frame or the crop buffer, or memory runs
    // out; a candidate that fails verification is no failure.
    bool detect(const uint8_t* image, int32_t width, int32_t height);
    bool targetCount(uint32_t& count) const;

    Owned<DescriptorMatcher> matcher;
    Owned<HomographyEstimator> estimator;
    Owned<BinaryCodeWork> codeWork;
    Owned<DetectorParams> params;
    Owned<DetectionWork> work;
    RecognitionDictionary* bound = nullptr;
    Owned<ScaleSpaceDetector> detector;
    Owned<KeypointDescriber> describer;
    uint32_t detectionCapacity = 0;
    AllocArray<TargetDetection> detections;
    Owned<ModelRetriever> retriever;

private:
    bool selectImage(const uint8_t* image, int32_t width, int32_t height);
    bool expandCandidates(int32_t groups, int32_t targets, int32_t& count);
    bool verifyCandidate(int32_t c, bool& verified);
    bool writeDetections(int32_t targets, int32_t count);
};

}  // namespace tarvo
