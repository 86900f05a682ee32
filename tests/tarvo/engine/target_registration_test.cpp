/*
 * Drives the public C interface for targets: a target is loaded from a reader or built from an
 * image region, measured by id and then unloaded. These calls work only between tarvoInitialize
 * and tarvoTerminate, which the fixture wraps around each of its tests. The tests pin the limits
 * on arguments, what the id output holds after a failure, and that running out of memory leaves no
 * blocks behind.
 */
#include "tarvo/engine/target_registration.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <qel/tarvo.h>

#include "support/tarvo/bytes_reader.h"
#include "support/tarvo/counting_allocator.h"
#include "support/tarvo/model_file_bytes.h"
#include "support/tarvo/picture.h"

namespace tarvo {
namespace {

class Targets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tarvoInitialize(nullptr), 0); }
    void TearDown() override { EXPECT_EQ(tarvoTerminate(), 0); }
    testing::Picture picture = testing::makePicture(500, 400, 61);
};

TEST_F(Targets, ModelsLoadFromDataAndDamagedDataIsRefused) {
    const std::vector<uint8_t> goodBytes = testing::ModelFileLayout().bytes();
    testing::BytesReader good(goodBytes);
    const TarvoReader reader = good.reader();
    uint32_t id = 0;
    ASSERT_EQ(tarvoLoadTarget(&id, &reader), 0);
    EXPECT_NE(id, 0xFFFFFFFFu);
    float size[2];
    ASSERT_EQ(tarvoGetTargetSize(id, size), 0);
    EXPECT_EQ(size[0], 2.0f);
    EXPECT_EQ(size[1], 1.5f);  // 2 x 12 / 16
    EXPECT_EQ(tarvoUnloadTarget(id), 0);
    // The first unload retires the id, so a second one is refused as an unknown target.
    EXPECT_EQ(tarvoUnloadTarget(id), TARVO_ERROR_INVALID_ARGUMENT);

    testing::ModelFileLayout damaged;
    damaged.payloadSizeDelta = 1;
    const std::vector<uint8_t> badBytes = damaged.bytes();
    testing::BytesReader bad(badBytes);
    const TarvoReader badReader = bad.reader();
    // Starting from 7 shows that the failed load really writes 0xFFFFFFFF, the value for no
    // target.
    uint32_t badId = 7;
    EXPECT_EQ(tarvoLoadTarget(&badId, &badReader), TARVO_ERROR_INVALID_DATA);
    EXPECT_EQ(badId, 0xFFFFFFFFu);
    // Keeps a valid context but has no read function; this is told apart from a null reader only
    // by the caller, as both give the same error.
    const TarvoReader noRead{reader.context, nullptr};
    EXPECT_EQ(tarvoLoadTarget(&badId, &noRead), TARVO_ERROR_NULL_POINTER);
    EXPECT_EQ(tarvoLoadTarget(&badId, nullptr), TARVO_ERROR_NULL_POINTER);
    EXPECT_EQ(tarvoLoadTarget(nullptr, &reader), TARVO_ERROR_NULL_POINTER);
}

TEST_F(Targets, ImageRegionsBuildTargetsWithinTheirLimits) {
    uint32_t id = 0;
    ASSERT_EQ(
        tarvoCreateTargetFromImage(&id, picture.pixels.data(), 500, 400, 50, 40, 400, 300, 0.5f),
        0);
    float size[2];
    ASSERT_EQ(tarvoGetTargetSize(id, size), 0);
    EXPECT_EQ(size[0], 0.5f);
    // Only the physical width is passed in. The height follows from the region's shape: 0.5 * 300
    // / 400 = 0.375.
    EXPECT_EQ(size[1], 0.375f);
    EXPECT_EQ(tarvoUnloadTarget(id), 0);

    struct Case {
        int32_t x, y, w, h;
        float physical;
        int32_t status;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Rows sit on either side of a limit: widths 159 and 2561 lie just outside 160 to 2560, and
    // physical widths 0.001 and 1000 are themselves allowed. With x near INT32_MAX, x + 300 does
    // not fit 32 bits, so the bounds check must not wrap. NaN makes every ordered comparison false
    // and needs a check that refuses it.
    const Case cases[] = {
        {0, 0, 159, 300, 1.0f, TARVO_ERROR_INVALID_ARGUMENT},
        {0, 0, 2561, 300, 1.0f, TARVO_ERROR_INVALID_ARGUMENT},
        {0, -1, 300, 300, 1.0f, TARVO_ERROR_INVALID_ARGUMENT},
        {201, 0, 300, 300, 1.0f, TARVO_ERROR_INVALID_ARGUMENT},  // one pixel past the image
        {INT32_MAX - 100, 0, 300, 300, 1.0f, TARVO_ERROR_INVALID_ARGUMENT},
        {0, 0, 300, 300, 0.0009f, TARVO_ERROR_INVALID_ARGUMENT},
        {0, 0, 300, 300, 1000.5f, TARVO_ERROR_INVALID_ARGUMENT},
        {0, 0, 300, 300, nan, TARVO_ERROR_INVALID_ARGUMENT},
        {0, 0, 300, 300, 0.001f, 0},
        {0, 0, 300, 300, 1000.0f, 0},
    };
    for (const Case& c : cases) {
        // Zero is neither a target id nor the failure value, so it reveals whether the call wrote
        // to the output.
        uint32_t out = 0;
        EXPECT_EQ(tarvoCreateTargetFromImage(&out, picture.pixels.data(), 500, 400, c.x, c.y, c.w,
                                             c.h, c.physical),
                  c.status)
            << c.x << " " << c.w << " " << c.physical;
        if (c.status == 0) {
            EXPECT_EQ(tarvoUnloadTarget(out), 0);
        } else {
            // A bad side length is refused before the id is touched.
            const bool badSide = c.w < 160 || c.w > 2560;
            // Testing the width is enough because each row has a height of 300.
            EXPECT_EQ(out, badSide ? 0u : 0xFFFFFFFFu);
        }
    }
    const testing::Picture flat = testing::flatPicture(500, 400, 90);
    // The region and size are valid, so the failure comes from the picture: a uniform image gives
    // the build nothing to work with.
    EXPECT_EQ(tarvoCreateTargetFromImage(&id, flat.pixels.data(), 500, 400, 0, 0, 300, 300, 1.0f),
              TARVO_ERROR_TARGET_BUILD_FAILED);
    EXPECT_EQ(tarvoCreateTargetFromImage(&id, nullptr, 500, 400, 0, 0, 300, 300, 1.0f),
              TARVO_ERROR_NULL_POINTER);
    EXPECT_EQ(tarvoGetTargetSize(id, nullptr), TARVO_ERROR_NULL_POINTER);
    EXPECT_EQ(tarvoGetTargetSize(0, size), TARVO_ERROR_INVALID_ARGUMENT);
}

// Uses no fixture, so the library is not initialised. That check comes before the arguments are
// looked at, as the null reader shows.
TEST(TargetsWithoutLibrary, AreRefused) {
    uint32_t id = 0;
    EXPECT_EQ(tarvoUnloadTarget(1), TARVO_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(tarvoLoadTarget(&id, nullptr), TARVO_ERROR_NOT_INITIALIZED);
}

TEST(TargetsUnderFailingAllocations, NeverLeakAndReportOutOfMemory) {
    const testing::Picture picture = testing::makePicture(400, 300, 62);
    bool built = false;
    // Samples every seventh allocation (1, 8, 15, ...) to keep the number of full builds down, and
    // stops at the first build that succeeds.
    for (uint64_t k = 1; !built && k < 2000; k += 7) {
        // A fresh allocator per round outlives tarvoTerminate, which still frees through its
        // hooks.
        testing::CountingAllocator allocator;
        if (tarvoInitialize(&allocator.hooks()) != 0) continue;
        // Adding the count so far skips the allocations made by tarvoInitialize, so the failure
        // lands in the build.
        allocator.failAllocation(allocator.allocations() + k);
        uint32_t id = 0;
        const int32_t status =
            tarvoCreateTargetFromImage(&id, picture.pixels.data(), 400, 300, 0, 0, 400, 300, 1.0f);
        if (status == 0) {
            built = true;
            EXPECT_EQ(tarvoUnloadTarget(id), 0);
        } else {
            // Inside the build a failed allocation is a failed build.
            EXPECT_TRUE(status == TARVO_ERROR_OUT_OF_MEMORY ||
                        status == TARVO_ERROR_TARGET_BUILD_FAILED)
                << k;
        }
        allocator.failAllocation(0);
        EXPECT_EQ(tarvoTerminate(), 0);
        // Counted after termination, so this covers the library's own blocks as well as the
        // target's.
        EXPECT_EQ(allocator.liveBlocks(), 0) << k;
    }
    // Without this the loop could run out at k = 2000 with nothing but failures and still pass.
    EXPECT_TRUE(built);
}

}  // namespace
}  // namespace tarvo
