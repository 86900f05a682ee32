// Recognition dictionaries through tarvoLoadRecognitionDictionary. One that loads is attached
// and searched for in a frame of the seed picture, its records are read back, and it must
// then detach and unload cleanly; a refused one must say INVALID_DATA or OUT_OF_MEMORY.
#include <cstddef>
#include <cstdint>

#include <qel/tarvo.h>

#include "support/tarvo/bytes_reader.h"
#include "tarvo/frames.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (tarvoInitialize(nullptr) != 0) fuzz::fail("tarvoInitialize", 0);
    // The call is made for its side effect: it renders and keeps the frame now, so that the first
    // input does not bear that cost.
    fuzz::seedPictureFrame();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvo::testing::BytesReader bytes({data, size});
    const TarvoReader reader = bytes.reader();
    uint32_t id = 0;
    const int32_t loaded = tarvoLoadRecognitionDictionary(&id, &reader);
    if (loaded != 0) {
        // Bad data and lack of memory are normal answers to arbitrary input; another status counts
        // as a failed check.
        if (loaded != TARVO_ERROR_INVALID_DATA && loaded != TARVO_ERROR_OUT_OF_MEMORY) {
            fuzz::fail("tarvoLoadRecognitionDictionary refused with an unexpected status", loaded);
        }
        return 0;
    }
    TarvoDictionaryInfo info{};
    if (tarvoGetDictionaryInfo(int32_t(id), &info) != 0) fuzz::fail("tarvoGetDictionaryInfo", id);
    if (tarvoRecognizerAddDictionary(id) != 0) fuzz::fail("tarvoRecognizerAddDictionary", id);
    const int32_t started = tarvoRecognizerStart();
    if (started == 0) {
        const int32_t regions[2][4] = {{0, 0, fuzz::kFrameWidth, fuzz::kFrameHeight},
                                       {300, 100, 700, 600}};
        // Each dictionary is searched twice, first with no region given and then with a rectangle,
        // so both paths meet the loaded data.
        for (const int32_t* region : {static_cast<const int32_t*>(nullptr), regions[1]}) {
            const int32_t found =
                tarvoRecognizerProcessFrame(fuzz::seedPictureFrame().data(), region);
            if (found < 0) fuzz::fail("tarvoRecognizerProcessFrame", found);
        }
        TarvoRecognitionResult results[10];
        if (tarvoRecognizerGetResults(results, 10) < 0) fuzz::fail("tarvoRecognizerGetResults", 0);
        // targetCount comes from the loaded file, so the loop is capped at 16 to bound the time
        // one input can take. The status of each query is ignored, since a target need not have
        // been recognised.
        for (uint32_t t = 0; t < info.targetCount && t < 16; ++t) {
            TarvoRecognitionResult one;
            tarvoRecognizerGetResult(&one, int32_t(id), int32_t(t));
        }
        const int32_t stopped = tarvoRecognizerStop();
        if (stopped != 0) fuzz::fail("tarvoRecognizerStop", stopped);
    } else if (started != TARVO_ERROR_OUT_OF_MEMORY) {
        fuzz::fail("tarvoRecognizerStart", started);
    }
    // Runs whether or not the recognizer started, because the dictionary was attached before the
    // start. It must be detached before it is unloaded, and both must succeed so that nothing
    // carries over to the next input.
    if (tarvoRecognizerRemoveDictionary(id) != 0) fuzz::fail("tarvoRecognizerRemoveDictionary", id);
    const int32_t unloaded = tarvoUnloadRecognitionDictionary(id);
    if (unloaded != 0) fuzz::fail("tarvoUnloadRecognitionDictionary", unloaded);
    return 0;
}
