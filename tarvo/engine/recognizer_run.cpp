/*
 * Runs one detector over the frame copy for one dictionary after another and gathers the
 * detections into a single ranked list. init needs the dictionary list filled in first, as it
 * sizes the record arrays from it. Of those arrays, run writes only working, so others can read
 * published meanwhile and the caller copies the results over afterwards.
 */
#include "tarvo/engine/recognizer_run.h"

#include <algorithm>
#include <new>

namespace tarvo {

namespace {

// With a cap of 10, 4 targets take 4 slots and 25 take 10; a null dictionary or a negative count
// takes none.
uint32_t recordsOf(const RunDictionary& d, uint32_t cap) {
    if (d.dictionary == nullptr) return 0;
    return std::min(uint32_t(std::max(d.dictionary->targetCount(), 0)), cap);
}

// Highest score first; equal scores keep no particular order.
bool recognitionScoreGreater(const RecognitionRecord& a, const RecognitionRecord& b) {
    return a.score > b.score;
}

}  // namespace

bool RecognizerRun::init(uint32_t width_, uint32_t height_, uint32_t perTargetCap_) {
    width = width_;
    height = height_;
    try {
        image = AllocArray<uint8_t>(uint64_t(width) * height);
        detector = makeOwned<RecognitionDetector>();
        if (!detector->init()) {
            release();
            return false;
        }
        perTargetCap = perTargetCap_;
        slotCount = 0;
        for (const RunDictionary& d : dictionaries)
            slotCount += int32_t(recordsOf(d, perTargetCap));
        published = AllocArray<RecognitionRecord>(uint64_t(slotCount));
        working = AllocArray<RecognitionRecord>(uint64_t(slotCount));
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    return true;
}

// Can run twice, as it does when the destructor follows a stop, so the detector is tested before
// it is used.
void RecognizerRun::release() {
    dictionaries.clear();
    image.reset();
    if (detector) detector->release();
    detector.reset();
    published.reset();
    working.reset();
}

int32_t RecognizerRun::run() {
    if (!detector || slotCount <= 0) return 0;
    if (!detector->setRegion(roi[0], roi[1], roi[2], roi[3])) return 0;
    std::fill(working.begin(), working.end(), RecognitionRecord{});
    int32_t filled = 0, found = 0;
    for (const RunDictionary& d : dictionaries) {
        const auto m = int32_t(recordsOf(d, perTargetCap));
        if (m == 0) continue;
        // A dictionary that is skipped here or fails to detect leaves filled alone, so the next
        // one's records follow without a gap.
        if (!detector->bindDictionary(d.dictionary)) continue;
        // The detections come by score, so the first m are this dictionary's best.
        if (detector->detect(image.data(), int32_t(width), int32_t(height))) {
            for (int32_t k = 0; k < m; ++k) {
                const TargetDetection& t = detector->detections[size_t(k)];
                RecognitionRecord& r = working[filled + k];
                r.dictionaryId = d.handle->id;
                r.targetIndex = uint32_t(t.modelIndex);
                // A score of 9.5 is stored as not found with score 0, and so sorts behind the
                // found ones.
                r.found = t.score >= kFoundScore ? 1 : 0;
                r.score = r.found != 0 ? t.score : 0.0f;
                std::copy(std::begin(t.corners), std::end(t.corners), r.corners);
                found += int32_t(r.found);
            }
            filled += m;
        }
        detector->unbindDictionary();
    }
    std::sort(working.data(), working.data() + filled, recognitionScoreGreater);
    return found;
}

}  // namespace tarvo
