// The public records and codes, held to the layouts that applications compile against.
#include <cstddef>

#include <gtest/gtest.h>
#include <qel/tarvo.h>

namespace {

// Checked at compile time. image has bytes 24 to 31, the room of an 8-byte pointer, so these are
// the layouts of a 64-bit build.
static_assert(sizeof(TarvoFrame) == 32);
static_assert(offsetof(TarvoFrame, timestamp) == 16 && offsetof(TarvoFrame, image) == 24);
static_assert(sizeof(TarvoCameraConfig) == 24);
static_assert(offsetof(TarvoCameraConfig, reserved) == 12);
static_assert(offsetof(TarvoCameraConfig, intrinsics) == 16);
static_assert(sizeof(TarvoTrackingResult) == 48);
// position and orientation have 16 bytes each, 8 to 23 and 24 to 39, and targetId follows
// directly.
static_assert(offsetof(TarvoTrackingResult, position) == 8);
static_assert(offsetof(TarvoTrackingResult, orientation) == 24);
static_assert(offsetof(TarvoTrackingResult, targetId) == 40);
static_assert(sizeof(TarvoRecognitionResult) == 88);
static_assert(offsetof(TarvoRecognitionResult, found) == 16);
static_assert(offsetof(TarvoRecognitionResult, score) == 20);
// This leaves 88 - 24 = 64 bytes from corners to the end of the record.
static_assert(offsetof(TarvoRecognitionResult, corners) == 24);
static_assert(sizeof(TarvoDictionaryInfo) == 8);
// Three 8-byte pointers: the context and the two hooks.
static_assert(sizeof(TarvoAllocator) == 24);
static_assert(sizeof(TarvoReader) == 16);

// The set top bit makes each code negative as int32_t, so a caller can test for status < 0:
// 0x808C0000 reads as -2138308608. The numbers are not contiguous (0x0C is followed by 0x0E), so
// each code is listed with its own pattern.
TEST(PublicCodes, AreTheNegativeThirtyTwoBitPatternsOfTheirNumbers) {
    struct Code {
        int32_t value;
        uint32_t pattern;
    };
    const Code codes[] = {
        {TARVO_ERROR_NOT_INITIALIZED, 0x808C0000u},
        {TARVO_ERROR_ALREADY_INITIALIZED, 0x808C0001u},
        {TARVO_ERROR_OUT_OF_MEMORY, 0x808C0002u},
        {TARVO_ERROR_RUNNING, 0x808C0003u},
        {TARVO_ERROR_RESOURCES_LEFT, 0x808C0004u},
        {TARVO_ERROR_INVALID_ARGUMENT, 0x808C0005u},
        {TARVO_ERROR_NULL_POINTER, 0x808C0006u},
        {TARVO_ERROR_IN_USE, 0x808C0007u},
        {TARVO_ERROR_NOT_ATTACHED, 0x808C0008u},
        {TARVO_ERROR_ALREADY_STARTED, 0x808C0009u},
        {TARVO_ERROR_NOT_STARTED, 0x808C000Au},
        {TARVO_ERROR_NO_JOB, 0x808C000Bu},
        {TARVO_ERROR_INVALID_DATA, 0x808C000Cu},
        {TARVO_ERROR_BUSY, 0x808C000Eu},
        {TARVO_ERROR_NO_DICTIONARY, 0x808C000Fu},
        {TARVO_ERROR_LIMIT, 0x808C0010u},
        {TARVO_ERROR_TARGET_BUILD_FAILED, 0x808C0011u},
    };
    for (const Code& code : codes) {
        EXPECT_LT(code.value, 0);
        // The cast to unsigned wraps modulo 2^32, which keeps the bits for the comparison.
        EXPECT_EQ(static_cast<uint32_t>(code.value), code.pattern);
    }
    // With NONE at zero, a zero-filled status field reads as no result.
    EXPECT_EQ(TARVO_TRACKING_STATUS_NONE, 0);
    EXPECT_EQ(TARVO_TRACKING_STATUS_NOT_FOUND, 1);
    EXPECT_EQ(TARVO_TRACKING_STATUS_FOUND, 2);
}

}  // namespace
