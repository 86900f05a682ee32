// Target model files through tarvoLoadTarget. A file that loads is attached to the default
// tracker and followed through frames of its seed picture (detection, then tracking), and must
// then detach and unload cleanly; a refused one must say INVALID_DATA or OUT_OF_MEMORY.
#include <cstddef>
#include <cstdint>

#include <qel/tarvo.h>

#include "support/tarvo/bytes_reader.h"
#include "tarvo/frames.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (tarvoInitialize(nullptr) != 0) fuzz::fail("tarvoInitialize", 0);
    if (tarvoTrackerStart(1) != 0) fuzz::fail("tarvoTrackerStart", 0);
    fuzz::seedPictureFrame();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint64_t stamp = 0;
    tarvo::testing::BytesReader bytes({data, size});
    const TarvoReader reader = bytes.reader();
    uint32_t id = 0;
    const int32_t loaded = tarvoLoadTarget(&id, &reader);
    if (loaded != 0) {
        if (loaded != TARVO_ERROR_INVALID_DATA && loaded != TARVO_ERROR_OUT_OF_MEMORY) {
            fuzz::fail("tarvoLoadTarget refused with an unexpected status", loaded);
        }
        return 0;
    }
    float targetSize[2] = {};
    if (tarvoGetTargetSize(id, targetSize) != 0) fuzz::fail("tarvoGetTargetSize", id);
    const int32_t added = tarvoTrackerAddTarget(id);
    if (added == 0) {
        for (uint32_t full = 0; full < 2; ++full) {
            tarvoTrackerSetFullResolutionDetection(full);
            for (int i = 0; i < 2; ++i) {
                const TarvoFrame frame{0, 0, 0, ++stamp, fuzz::seedPictureFrame().data()};
                const int32_t found = tarvoTrackerProcessFrame(&frame);
                if (found < 0) fuzz::fail("tarvoTrackerProcessFrame", found);
            }
        }
        TarvoTrackingResult results[4];
        if (tarvoTrackerGetResults(results, 4) < 0) fuzz::fail("tarvoTrackerGetResults", 0);
        const int32_t removed = tarvoTrackerRemoveTarget(id);
        if (removed != 0) fuzz::fail("tarvoTrackerRemoveTarget", removed);
    }
    const int32_t unloaded = tarvoUnloadTarget(id);
    if (unloaded != 0) fuzz::fail("tarvoUnloadTarget", unloaded);
    return 0;
}
