// RecognizerRun: what a started recognizer works with. It holds a copy of the current frame, the
// recognition engine, the dictionaries attached when it started and two arrays of result
// records: `working`, filled by a run with the module mutex released, and `published`, what the
// result calls read.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/alloc_list.h"
#include "tarvo/base/handle.h"
#include "tarvo/base/owned.h"
#include "tarvo/recognition/dictionary/recognition_dictionary.h"
#include "tarvo/recognition/pipeline/recognition_detector.h"

namespace tarvo {

// A target counts as found from this score on (ten homography inliers).
inline constexpr float kFoundScore = 10.0f;
inline constexpr uint32_t kRecordsPerDictionary = 10;
inline constexpr uint32_t kMaxRecognizerDictionaries = 3;

struct RecognitionRecord {
    uint32_t dictionaryId = 0;  // the dictionary's handle id
    uint32_t targetIndex = 0;   // model index inside the dictionary
    uint32_t found = 0;
    float score = 0.0f;     // 0 unless found
    float corners[8] = {};  // four (x, y) frame positions
};

struct RunDictionary {
    Handle* handle = nullptr;
    RecognitionDictionary* dictionary = nullptr;  // null for a handle of another type
};

class RecognizerRun {
public:
    RecognizerRun() = default;
    RecognizerRun(const RecognizerRun&) = delete;
    RecognizerRun& operator=(const RecognizerRun&) = delete;
    virtual ~RecognizerRun() { release(); }

    // Makes the frame copy, the recognition engine and the record arrays, with one record slot
    // for each of the first perTargetCap targets of every dictionary. False when memory runs out
    // (everything is released again).
    bool init(uint32_t width, uint32_t height, uint32_t perTargetCap);
    void release();
    // Recognises the frame copy with every dictionary in turn and sorts the records by score;
    // the number of found records.
    int32_t run();

    uint32_t width = 0;
    uint32_t height = 0;
    AllocArray<uint8_t> image;
    Owned<RecognitionDetector> detector;
    AllocList<RunDictionary> dictionaries;
    AllocArray<RecognitionRecord> published;
    AllocArray<RecognitionRecord> working;
    uint32_t perTargetCap = kRecordsPerDictionary;
    int32_t slotCount = 0;
    int32_t roi[4] = {};
};

}  // namespace tarvo
