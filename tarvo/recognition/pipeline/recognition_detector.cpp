/*
 * Takes one grey frame through the recognition pipeline: choose the pixels, find and describe
 * keypoints, rank the dictionary's groups, verify the leading models with a homography, and write
 * a result per target. The steps hand data on through the arrays of DetectionWork rather than
 * through return values, and a step that returns false ends the frame. The fixed-size arrays are
 * reserved in init and those that depend on the dictionary in bindDictionary, so detect must come
 * after both and merely checks their capacities. The result array alone grows during a frame.
 */
#include "tarvo/recognition/pipeline/recognition_detector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "tarvo/recognition/named_allocation.h"

namespace tarvo {

namespace {

// A verified target's score counts its inliers; retrieval similarities stay at most this.
constexpr float kMaxSimilarity = 1.0f;
// A verified target scoring below this keeps its score but reports zero corners.
constexpr float kMinProjectedScore = 4.0f;
constexpr int32_t kMatcherK = 3;
constexpr int32_t kRetrievalMode = 1;
// Matches the default describerCapacity; detect refuses a frame with more records than there are
// codes.
constexpr int32_t kCodeCapacity = 8192;

}  // namespace

// The old array is freed before the new one is requested, so its contents are lost. Capacity stays
// 0 on failure, which makes the next call try again.
bool DetectionWork::reserveKeypoints(int32_t n) {
    if (keypointCapacity >= n) return true;
    keypoints.reset();
    keypointCount = keypointCapacity = 0;
    if (!allocateNamed(keypoints, uint64_t(n), 256)) return false;
    keypointCapacity = n;
    return true;
}

bool DetectionWork::reservePerTarget(int32_t n) {
    if (perTargetCapacity >= n) return true;
    candidateModel.reset();
    rankedGroup.reset();
    groupScore.reset();
    candidateScore.reset();
    perTargetCount = perTargetCapacity = 0;
    const auto size = uint64_t(n);
    if (!allocateNamed(candidateModel, size, 281) || !allocateNamed(rankedGroup, size, 282) ||
        !allocateNamed(groupScore, size, 283) || !allocateNamed(candidateScore, size, 284)) {
        return false;
    }
    // Set only after all four arrays exist: a failure part way leaves capacity 0, so a half-built
    // set is never taken for a usable one.
    perTargetCapacity = n;
    return true;
}

bool DetectionWork::reserveMatches(int32_t n) {
    if (matchCapacity >= n) return true;
    modelPoints.reset();
    framePoints.reset();
    projected.reset();
    quality.reset();
    matchIds.reset();
    inlierMask.reset();
    matchCount = matchCapacity = 0;
    const auto size = uint64_t(n);
    // Points are stored as x, y pairs, so 1024 matches need 2048 floats in each of the three point
    // arrays.
    if (!allocateNamed(modelPoints, 2 * size, 317) || !allocateNamed(framePoints, 2 * size, 318) ||
        !allocateNamed(projected, 2 * size, 319) || !allocateNamed(quality, size, 320) ||
        !allocateNamed(matchIds, size, 321) || !allocateNamed(inlierMask, size, 322)) {
        return false;
    }
    matchCapacity = n;
    return true;
}

bool DetectionWork::reserveCandidates(int32_t n) {
    if (fitCapacity >= n) return true;
    fits.reset();
    fitCount = fitCapacity = 0;
    if (!allocateNamed(fits, uint64_t(n), 344)) return false;
    fitCapacity = n;
    return true;
}

// Each code is a view into one shared word array. A different word count forces a rebuild even
// when capacity suffices, because the existing views would start at the wrong places.
bool DetectionWork::reserveCodes(int32_t n, int32_t words) {
    if (codeCapacity >= n && codeWordsPerCode == words) return true;
    codes.reset();
    codeWords.reset();
    codeCount = codeCapacity = codeWordsPerCode = 0;
    if (!allocateNamed(codes, uint64_t(n), 436) ||
        !allocateNamed(codeWords, uint64_t(n) * uint64_t(words), 437)) {
        // These codes have no words behind them yet, so they are dropped together with the failed
        // reservation.
        codes.reset();
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        // With 8 words per code, code 3 borrows words 24 to 31. The views stay valid only while
        // codeWords keeps its storage.
        codes[size_t(i)].borrow(codeWords.data() + size_t(i) * size_t(words), uint32_t(words));
    }
    codeCapacity = n;
    codeWordsPerCode = words;
    return true;
}

// Params and work come first because the reservations and the describer take their sizes from
// them. Every failure after the first test goes through release, so init can be called again.
bool RecognitionDetector::init() {
    if (params || work || bound != nullptr) return false;
    try {
        matcher = makeOwned<DescriptorMatcher>();
        estimator = makeOwned<HomographyEstimator>();
        codeWork = makeOwned<BinaryCodeWork>();
        params = makeOwned<DetectorParams>();
        work = makeOwned<DetectionWork>();
        if (!work->reserveKeypoints(params->maxKeypoints) ||
            !work->reserveMatches(params->maxMatches) ||
            !work->reserveCodes(kCodeCapacity, kCodeWords)) {
            release();
            return false;
        }
        // Allocated up front, so cropping a region needs no allocation of this buffer during a
        // frame.
        if (!work->cropBuffer) work->cropBuffer = AllocArray<uint8_t>(DetectionWork::kCropBytes);
        detector = makeOwned<ScaleSpaceDetector>();
        describer = makeOwned<KeypointDescriber>(params->describerCapacity);
        retriever = makeOwned<ModelRetriever>();
        if (!retriever->init()) {
            release();
            return false;
        }
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    return true;
}

// Also runs from the destructor and from a half-finished init, so any part may be absent. The
// dictionary is only forgotten, not freed, since the detector merely borrows it.
bool RecognitionDetector::release() {
    if (estimator) estimator->release();
    matcher.reset();
    estimator.reset();
    codeWork.reset();
    params.reset();
    work.reset();
    bound = nullptr;
    detector.reset();
    describer.reset();
    detections.reset();
    detectionCapacity = 0;
    retriever.reset();
    return true;
}

// Stores the pointer without taking ownership, so the dictionary must outlive the binding. If a
// reservation fails nothing is bound, though arrays that did grow are kept for a later attempt.
bool RecognitionDetector::bindDictionary(RecognitionDictionary* dictionary) {
    if (bound != nullptr || dictionary == nullptr || !work || dictionary->targets == nullptr) {
        return false;
    }
    const TargetTable& table = *dictionary->targets;
    // The verified count never exceeds maxCandidates, so a fit array at least that long passes the
    // capacity test in detect.
    if (!work->reservePerTarget(table.count) ||
        !work->reserveCandidates(std::max(targetTableLargestGroup(table), params->maxCandidates))) {
        return false;
    }
    bound = dictionary;
    return true;
}

bool RecognitionDetector::unbindDictionary() {
    if (bound == nullptr) return false;
    // The work arrays stay, so binding a dictionary that needs no more room allocates nothing.
    bound = nullptr;
    return true;
}

// The values are stored unchecked because the frame size is not known until detect, where
// selectImage tests them. No method here turns region mode off; a release followed by init starts
// without it.
bool RecognitionDetector::setRegion(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!work) return false;
    work->regionX = x;
    work->regionY = y;
    work->regionWidth = width;
    work->regionHeight = height;
    work->regionOn = true;
    return true;
}

bool RecognitionDetector::targetCount(uint32_t& count) const {
    if (!params || !work || bound == nullptr || bound->database == nullptr ||
        !bound->database->keypointSet) {
        return false;
    }
    count = uint32_t(bound->database->keypointSet->targetCount);
    return true;
}

// Sets the image, width and height that all later steps use. The caller's pixels are used in place
// for a whole frame and copied only for a true crop, so they must stay valid until detect returns.
bool RecognitionDetector::selectImage(const uint8_t* image, int32_t width, int32_t height) {
    DetectionWork& w = *work;
    if (!w.regionOn) {
        w.image = image;
        w.width = width;
        w.height = height;
        // writeDetections adds this offset to the corners, so it has to be zero for a whole frame.
        w.regionX = w.regionY = 0;
        return true;
    }
    // Summed in 64 bits so that a large offset plus a large width cannot overflow before the range
    // test below. The ends are exclusive: x 100 with width 640 gives 740.
    const int64_t x1 = int64_t(w.regionX) + w.regionWidth;
    const int64_t y1 = int64_t(w.regionY) + w.regionHeight;
    if (w.regionX == 0 && w.regionY == 0 && x1 == width && y1 == height) {
        w.image = image;
        w.width = width;
        w.height = height;
        return true;
    }
    // The crop buffer holds one frame of the largest size.
    if (w.regionWidth <= 0 || w.regionHeight <= 0 ||
        uint64_t(w.regionWidth) * uint64_t(w.regionHeight) > DetectionWork::kCropBytes ||
        x1 > INT32_MAX || y1 > INT32_MAX) {
        return false;
    }
    if (!w.resampler.cropImageRegion(w.cropBuffer.data(), w.regionX, w.regionY, int32_t(x1),
                                     int32_t(y1), image, width, height)) {
        return false;
    }
    w.image = w.cropBuffer.data();
    w.width = w.regionWidth;
    w.height = w.regionHeight;
    return true;
}

// Lays out the models of the ranked groups one after another and gives each its group's score.
// With maxCandidates 10 and groups of 6, 7 and 3 models, filled goes 6, 13, 16 while count goes 6,
// 6, 9; slots 0 to 8 are then verified, six from the first group and three from the second.
bool RecognitionDetector::expandCandidates(int32_t groups, int32_t targets, int32_t& count) {
    DetectionWork& w = *work;
    int32_t filled = 0;
    bool ok = true;
    count = 0;
    for (int32_t i = 0; i < groups; ++i) {
        // detect presets the ranks to this value, so a slot the retriever left alone is passed
        // over.
        if (w.rankedGroup[size_t(i)] == kUnsetIndex) continue;
        int32_t k = 0;
        if (!targetTableGroupModels(*bound->targets, w.rankedGroup[size_t(i)],
                                    w.candidateModel.data() + filled, targets - filled, k)) {
            ok = false;
        }
        std::fill(w.candidateScore.data() + filled, w.candidateScore.data() + filled + k,
                  w.groupScore[size_t(i)]);
        filled += k;
        if (count + k <= params->maxCandidates) count += k;
    }
    return groups < 1 || ok;
}

// Returns false only when the matcher fails. Too few matches or no homography returns true and
// leaves the candidate its retrieval score. `verified` is set but never cleared here, so it
// gathers the outcome over all candidates of the frame.
bool RecognitionDetector::verifyCandidate(int32_t c, bool& verified) {
    DetectionWork& w = *work;
    const RecognitionDatabase& db = *bound->database;
    const int32_t model = w.candidateModel[size_t(c)];
    CandidateFit& fit = w.fits[size_t(c)];
    // The slot still holds a fit from an earlier frame, whose verified flag and homography must
    // not survive.
    fit = CandidateFit{};
    fit.modelIndex = model;
    fit.score = w.candidateScore[size_t(c)];

    uint32_t tw = 0, th = 0;
    int32_t K = 0;
    // A target without keypoints cannot be verified and keeps its retrieval score.
    if (!modelKeypointSetGetImageSize(*db.keypointSet, model, tw, th) ||
        !modelKeypointSetGetCount(*db.keypointSet, model, K)) {
        K = 0;
    }
    const KeypointRecord* records = modelKeypointSetGetKeypoints(*db.keypointSet, model);
    DescriptorMatcher& m = *matcher;
    m.k = kMatcherK;
    m.distanceLimit = params->matchDistanceLimit;
    m.hammingLimit = db.codes->hammingLimit;
    // Without keypoints the per-target table is not indexed at all.
    const BinaryCode* modelCodes = K > 0 ? db.codes->perTarget[size_t(model)] : nullptr;
    if (!matchDescriptors(m, records, modelCodes, K, describer->records.data(), w.codes.data(),
                          describer->recordCount)) {
        return false;
    }
    // Pairs past maxMatches are dropped from the end of the sorted list; the point arrays have
    // room for no more than their reserved capacity.
    const int32_t p = std::min(m.pairCount, params->maxMatches);
    std::fill(w.inlierMask.data(), w.inlierMask.data() + params->maxMatches, 0);
    // A homography has eight unknowns and each point pair gives two equations, so four pairs are
    // the least that can fix it.
    if (p < 4) return true;
    for (int32_t t = 0; t < p; ++t) {
        const KeypointPair& pair = *m.sortedPairs[size_t(t)];
        w.modelPoints[2 * t] = pair.first.geometry.m_srcX;
        w.modelPoints[2 * t + 1] = pair.first.geometry.m_srcY;
        w.framePoints[2 * t] = pair.second.geometry.m_srcX;
        w.framePoints[2 * t + 1] = pair.second.geometry.m_srcY;
        // Negated so that a smaller descriptor distance gives a higher quality.
        w.quality[size_t(t)] = -pair.distance;
        w.matchIds[size_t(t)] = pair.index;
    }
    RansacOptions options;
    // A squared error of 4 is a distance of 2. The area limits of 64 and 1/64 correspond to a
    // uniform scaling of 8 up or down per side.
    options.maxSquaredError = 4.0f;
    options.maxAreaRatio = 64.0f;
    options.minAreaRatio = 1.0f / 64.0f;
    options.iterations = 100;
    options.srcWidth = int32_t(tw);
    options.srcHeight = int32_t(th);
    options.dstWidth = w.width;
    options.dstHeight = w.height;
    // A target partly outside the frame is found; its corners may be negative.
    options.requireInside = false;
    options.checkSourceCorners = true;
    RansacFit result;
    result.projected = w.projected.data();
    result.inlierMask = w.inlierMask.data();
    float H[9] = {};
    if (!estimator->estimateRansac(w.modelPoints.data(), w.framePoints.data(), w.quality.data(), p,
                                   H, options, result, w.matchIds.data())) {
        return true;
    }
    verified = true;
    fit.verified = true;
    std::copy(H, H + 9, fit.homography);
    // A fit that reports no inliers keeps the retrieval score set above.
    if (result.inlierCount >= 1) fit.score = float(result.inlierCount);
    return true;
}

// Relies on fits[i] describing slot i for every i below count. That holds whether or not detect
// sorted, because after sorting it copies the order back into the slots.
bool RecognitionDetector::writeDetections(int32_t targets, int32_t count) {
    DetectionWork& w = *work;
    if (detectionCapacity < uint32_t(targets)) {
        detections.reset();
        detectionCapacity = 0;
        try {
            detections = AllocArray<TargetDetection>(uint64_t(targets));
        } catch (const std::bad_alloc&) {
            return false;
        }
        detectionCapacity = uint32_t(targets);
    }
    const ModelKeypointSet& keypoints = *bound->database->keypointSet;
    for (int32_t i = 0; i < targets; ++i) {
        const int32_t model = w.candidateModel[size_t(i)];
        TargetDetection& d = detections[size_t(i)];
        uint64_t key = 0;
        // The key is that of the entry at the model's index: the dictionaries keep model i at
        // entry i.
        if (!targetTableGetKey(*bound->targets, model, key)) return false;
        d.targetKey = key;
        d.modelIndex = model;
        d.score = w.candidateScore[size_t(i)];
        std::fill(std::begin(d.corners), std::end(d.corners), 0.0f);
        // The index test comes first: fits from count on may be left over from another frame or
        // lie past the array.
        const bool verified = i < count && w.fits[size_t(i)].verified;
        if (!verified) {
            // Caps the score so that an unverified target cannot pass for one with several
            // inliers.
            d.score = std::min(d.score, kMaxSimilarity);
            continue;
        }
        if (d.score < kMinProjectedScore) continue;
        uint32_t tw = 0, th = 0;
        modelKeypointSetGetImageSize(keypoints, model, tw, th);
        const float corners[8] = {0.0f,      0.0f,      0.0f,      float(th),
                                  float(tw), float(th), float(tw), 0.0f};
        float mapped[8];
        // When the corners cannot be projected they stay zero and the target still keeps its
        // inlier score.
        if (!HomographyEstimator::projectPoints(corners, 4, w.fits[size_t(i)].homography, mapped)) {
            continue;
        }
        for (int32_t k = 0; k < 4; ++k) {
            // Moves the corner from the crop back to the frame: with the region at (100, 50), a
            // mapped (20, 30) becomes (120, 80).
            d.corners[2 * k] = mapped[2 * k] + float(w.regionX);
            d.corners[2 * k + 1] = mapped[2 * k + 1] + float(w.regionY);
        }
    }
    return true;
}

bool RecognitionDetector::detect(const uint8_t* image, int32_t width, int32_t height) {
    if (!matcher || !estimator || !params || !work || bound == nullptr || image == nullptr) {
        return false;
    }
    DetectionWork& w = *work;
    const DetectorParams& p = *params;
    try {
        if (!selectImage(image, width, height)) return false;

        if (w.keypointCapacity < p.maxKeypoints) return false;
        // Also switches the detector to cell mode, which spreads the keypoints over the frame
        // instead of taking the strongest wherever they lie.
        detector->setCellSize(p.cellWidth, p.cellHeight);
        detector->threshold = p.fastThreshold;
        int32_t n = 0;
        if (!detector->detect(w.image, w.width, w.height, 1, w.keypoints.data(), n,
                              p.maxKeypoints)) {
            return false;
        }
        w.keypointCount = n;
        // Reads the layers that the detector has just built for this frame, so it must follow that
        // call directly.
        if (!describer->describeKeypointsTabled(w.keypoints.data(), n, detector->scaleLayers(),
                                                detector->builtLayers(), w.width, w.height, 0)) {
            return false;
        }
        const int32_t m = describer->recordCount;

        const TargetTable& table = *bound->targets;
        const int32_t T = table.count;
        const int32_t G = targetTableCountGroups(table);
        if (w.perTargetCapacity < T) return false;
        // Clears what the last frame left. Stale ranks would otherwise be expanded as groups, and
        // targets in no ranked group would show old scores.
        std::fill(w.candidateModel.data(), w.candidateModel.data() + T, kUnsetIndex);
        std::fill(w.rankedGroup.data(), w.rankedGroup.data() + T, kUnsetIndex);
        std::fill(w.groupScore.data(), w.groupScore.data() + T, 0.0f);
        std::fill(w.candidateScore.data(), w.candidateScore.data() + T, 0.0f);
        w.perTargetCount = T;

        const RecognitionDatabase& db = *bound->database;
        // The rank and score arrays have T entries, so more groups than targets would not fit. The
        // database must also agree with the target table on the number of groups.
        if (G > T || db.groupCount != G) return false;
        if (!retriever->retrieveModels(describer->records.data(), m, w.width, w.height, db,
                                       w.rankedGroup.data(), w.groupScore.data(), kRetrievalMode)) {
            return false;
        }

        int32_t count = 0;
        if (!expandCandidates(G, T, count)) return false;

        if (w.matchCapacity < p.maxMatches || w.fitCapacity < count) return false;
        if (kCodeWords != 8 || w.codeWordsPerCode != 8 || w.codeCapacity < m) return false;
        // The frame's codes are computed once here and shared by every candidate's matching.
        for (int32_t j = 0; j < m; ++j) {
            computeBinaryCode(codeWork.get(), describer->records[size_t(j)].descriptor,
                              kPairTestCount, kPairTests, w.codes[size_t(j)].words);
        }
        w.codeCount = m;

        bool anyVerified = false;
        for (int32_t c = 0; c < count; ++c) {
            if (!verifyCandidate(c, anyVerified)) return false;
        }
        w.fitCount = count;
        // With nothing verified the retrieval order stands. Otherwise inlier counts rise above
        // similarities: scores 0.8, 25 and 0.9 become 25, 0.9 and 0.8. The order of equal scores
        // is unspecified.
        if (anyVerified) {
            std::sort(
                w.fits.data(), w.fits.data() + count,
                [](const CandidateFit& a, const CandidateFit& b) { return a.score > b.score; });
            for (int32_t i = 0; i < count; ++i) {
                // Keeps slot i and fits[i] on the same model, as writeDetections expects. Slots
                // from count on are untouched.
                w.candidateModel[size_t(i)] = w.fits[size_t(i)].modelIndex;
                w.candidateScore[size_t(i)] = w.fits[size_t(i)].score;
            }
        }
        return writeDetections(T, count);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace tarvo
