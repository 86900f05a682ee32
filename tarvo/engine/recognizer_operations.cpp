// The recognizer family: attaching dictionaries, start and stop, frames and results. Every
// operation runs with the recognizer module mutex held; the engine mutex is taken inside it
// where a handle's users change.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "tarvo/engine/recognizer_module.h"

namespace tarvo {

namespace {

constexpr int32_t kGrid = 16;

void convert(const RecognitionRecord& r, TarvoRecognitionResult& out) {
    std::memset(&out, 0, sizeof out);
    out.dictionaryId = r.dictionaryId;
    out.targetIndex = r.targetIndex;
    out.score = r.score;
    out.found = r.found == 1 ? 1 : 0;
    for (int k = 0; k < 4; ++k) {
        // Record corners lie as x0, y0, x1, y1 and so on, so corner 3 comes from elements 6 and 7.
        out.corners[k].x = r.corners[2 * k];
        out.corners[k].y = r.corners[2 * k + 1];
    }
}

bool attachedHere(AllocList<Handle*>& attached, const Handle* handle) {
    for (const Handle* h : attached) {
        // Attached handles have their users raised and so stay listed, where no two ids are equal;
        // matching ids therefore mean the same handle.
        if (h->id == handle->id) return true;
    }
    return false;
}

// Clears a flag when it goes: declared before an UnlockedStretch, it runs after the relock.
class ProcessingGuard {
public:
    explicit ProcessingGuard(bool& flag) : flag_(flag) { flag_ = true; }
    // A copy would clear the flag when it died, while the frame was still being processed.
    ProcessingGuard(const ProcessingGuard&) = delete;
    ProcessingGuard& operator=(const ProcessingGuard&) = delete;
    ~ProcessingGuard() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace

// Clamps the region to the frame, then widens it outwards to multiples of 16, with the far edges
// cut at the frame. In a 640 x 480 frame {20, 10, 100, 50} spans x 20 to 120 and y 10 to 60, which
// becomes 16 to 128 and 0 to 64, so out is {16, 0, 112, 64}.
void Recognizer::snapRoi(int32_t out[4], const int32_t* region) const {
    const auto W = int32_t(width), H = int32_t(height);
    if (region == nullptr) {
        out[0] = 0;
        out[1] = 0;
        out[2] = W;
        out[3] = H;
        return;
    }
    int32_t x = std::max(region[0], 0), y = std::max(region[1], 0);
    int32_t w = region[2], h = region[3];
    if (x >= W) x = W - 1;
    if (y >= H) y = H - 1;
    // Compared as differences: x + w would overflow for a width near INT32_MAX.
    if (w > W - x) w = W - x;
    if (h > H - y) h = H - y;
    auto down = [](int32_t v) { return int32_t(std::floor(float(v) * 0.0625f) * float(kGrid)); };
    auto up = [](int32_t v) { return int32_t(std::ceil(float(v) * 0.0625f) * float(kGrid)); };
    const int32_t x0 = down(x), y0 = down(y);
    const int32_t x1 = std::min(up(x + w), W), y1 = std::min(up(y + h), H);
    out[0] = x0;
    out[1] = y0;
    // An empty region on a grid line gives x1 == x0; x = 32 with w = 0 still yields a width of 16.
    out[2] = std::max(x1 - x0, kGrid);
    out[3] = std::max(y1 - y0, kGrid);
}

int32_t Recognizer::start() {
    if (run) return TARVO_ERROR_ALREADY_STARTED;
    if (attached.empty()) return TARVO_ERROR_NO_DICTIONARY;
    if (width == 0 || height == 0) return TARVO_ERROR_NOT_INITIALIZED;
    processing = false;
    // Built in a local, so a failure at any step below leaves the recognizer stopped.
    Owned<RecognizerRun> made;
    try {
        made = makeOwned<RecognizerRun>();
        for (Handle* handle : attached) {
            auto* dictionary = handle->type == HandleType::kRecognitionDictionary
                                   ? static_cast<RecognitionDictionary*>(handle->payload)
                                   : nullptr;
            made->dictionaries.append(RunDictionary{handle, dictionary});
        }
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    // init sizes the record arrays from the dictionary list, so the list must be complete by now.
    if (!made->init(width, height, kRecordsPerDictionary)) return TARVO_ERROR_OUT_OF_MEMORY;
    run = std::move(made);
    return 0;
}

int32_t Recognizer::stop() {
    if (!run) return TARVO_ERROR_NOT_STARTED;
    if (processing) return TARVO_ERROR_BUSY;
    run->release();
    run.reset();
    return 0;
}

// Copies and recognises the frame with the module mutex released, then publishes the records with
// it held again. The caller's image must hold width * height bytes and stay valid until the call
// returns.
int32_t Recognizer::process(Mutex& moduleMutex, const uint8_t* image, const int32_t* region) {
    if (image == nullptr) return TARVO_ERROR_NULL_POINTER;
    if (region != nullptr && (region[2] < 0 || region[3] < 0)) {
        return TARVO_ERROR_INVALID_ARGUMENT;
    }
    if (!run) return TARVO_ERROR_NOT_STARTED;
    if (processing) return TARVO_ERROR_BUSY;
    snapRoi(roi, region);
    // This reference stays good through the unlocked stretch because stop refuses while processing
    // is set.
    RecognizerRun& current = *run;
    std::copy(std::begin(roi), std::end(roi), current.roi);
    int32_t found = 0;
    {
        // Stop, clear and a second frame see the flag and stay out while the mutex is free.
        ProcessingGuard busy(processing);
        UnlockedStretch unlocked(moduleMutex);
        std::memcpy(current.image.data(), image, size_t(current.width) * current.height);
        found = current.run();
    }
    // Done after the relock, so a result call reads the records from before or after this copy,
    // not a mixture.
    std::copy(current.working.begin(), current.working.end(), current.published.data());
    return found;
}

int32_t Recognizer::getResults(TarvoRecognitionResult* out, int32_t max) const {
    if (out == nullptr) return TARVO_ERROR_NULL_POINTER;
    if (!run) return TARVO_ERROR_NOT_STARTED;
    if (max < 0) return TARVO_ERROR_INVALID_ARGUMENT;
    if (max == 0 || !run->detector || run->slotCount <= 0) return 0;
    // At most 10 records come back, however many dictionaries are attached.
    const int32_t limit = std::min({max, int32_t(kRecordsPerDictionary), run->slotCount});
    int32_t copied = 0;
    // The run sorts by score and gives a target that was not found 0, so the first 0 ends the
    // found ones: scores 42, 17, 0 copy two records.
    while (copied < limit && run->published[size_t(copied)].score > 0.0f) {
        convert(run->published[size_t(copied)], out[copied]);
        ++copied;
    }
    return copied;
}

int32_t Recognizer::getResult(TarvoRecognitionResult* out, int32_t dictionaryId,
                              int32_t targetIndex) {
    if (out == nullptr) return TARVO_ERROR_NULL_POINTER;
    std::memset(out, 0, sizeof *out);
    out->dictionaryId = uint32_t(dictionaryId);
    out->targetIndex = uint32_t(targetIndex);
    if (!run) return TARVO_ERROR_NOT_STARTED;
    if (targetIndex < 0 || dictionaryId <= 0) return TARVO_ERROR_INVALID_ARGUMENT;
    // Blank records carry id 0 and cleared ones kNoHandleId; neither equals a positive
    // dictionaryId.
    for (const RecognitionRecord& r : run->published) {
        if (r.dictionaryId == uint32_t(dictionaryId) && r.targetIndex == uint32_t(targetIndex)) {
            convert(r, *out);
            return 0;
        }
    }
    // No record matches, so the handle decides the error: for a dictionary of 5 targets, index 4
    // gives TARVO_ERROR_NOT_ATTACHED and index 5 TARVO_ERROR_INVALID_ARGUMENT.
    Handle* handle = engine->acquireHandle(dictionaryId);
    if (handle == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    int32_t status = TARVO_ERROR_INVALID_ARGUMENT;
    if (handle->type == HandleType::kRecognitionDictionary &&
        static_cast<const RecognitionDictionary*>(handle->payload)->targetCount() > targetIndex) {
        status = TARVO_ERROR_NOT_ATTACHED;
    }
    engine->releaseHandle(handle);
    return status;
}

int32_t Recognizer::clearResults() {
    if (!run) return TARVO_ERROR_NOT_STARTED;
    if (processing) return TARVO_ERROR_BUSY;
    for (RecognitionRecord& r : run->published) {
        r = RecognitionRecord{};
        r.dictionaryId = kNoHandleId;
        r.targetIndex = kNoHandleId;
    }
    return 0;
}

int32_t Recognizer::addDictionary(int32_t id) {
    if (id <= 0) return TARVO_ERROR_INVALID_ARGUMENT;
    Handle* handle = engine->acquireHandle(id);
    if (handle == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    // The reference from the lookup keeps the handle from being removed while attach runs. On
    // success the users of an unused handle go 0, 1, 2, 1; on a refusal 0, 1, 0.
    const int32_t status = attach(handle);
    engine->releaseHandle(handle);
    return status;
}

int32_t Recognizer::attach(Handle* handle) {
    // A run holds the dictionary pointers gathered at start, so the list must not change until
    // stop.
    if (run) return TARVO_ERROR_RUNNING;
    if (handle->type != HandleType::kRecognitionDictionary) return TARVO_ERROR_INVALID_ARGUMENT;
    if (attached.size() >= kMaxRecognizerDictionaries) return TARVO_ERROR_LIMIT;
    if (attachedHere(attached, handle)) return TARVO_ERROR_IN_USE;
    attached.append(handle);
    ScopedLock lock(engine->mutex());
    // This count stays raised until detach and makes the engine refuse to remove the dictionary
    // meanwhile.
    ++handle->users;
    return 0;
}

int32_t Recognizer::removeDictionary(int32_t id) {
    if (id <= 0) return TARVO_ERROR_INVALID_ARGUMENT;
    Handle* handle = engine->acquireHandle(id);
    if (handle == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    const int32_t status = detach(handle);
    engine->releaseHandle(handle);
    return status;
}

int32_t Recognizer::detach(Handle* handle) {
    if (run) return TARVO_ERROR_RUNNING;
    for (auto at = attached.begin(); at != attached.end(); ++at) {
        if ((*at)->id != handle->id) continue;
        // The loop must end after this, since the erased iterator can't be advanced.
        attached.erase(at);
        ScopedLock lock(engine->mutex());
        --handle->users;
        return 0;
    }
    // Not in the list: the type separates a dictionary that is not attached from a handle that
    // could not be.
    return handle->type == HandleType::kRecognitionDictionary ? TARVO_ERROR_NOT_ATTACHED
                                                              : TARVO_ERROR_INVALID_ARGUMENT;
}

}  // namespace tarvo
