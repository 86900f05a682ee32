/*
 * Covers who owns an image's pixels, and the helpers that crop, copy, fill, threshold and convert
 * byte buffers. An Image either owns a block from the allocator or borrows a caller's buffer, and
 * release, resize and attach behave differently for the two. The helper cases use small buffers
 * whose expected bytes can be worked out by hand, and a refused region crop must leave its
 * destination untouched.
 */
#include "tarvo/core/image.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/counting_allocator.h"
#include "tarvo/core/image_buffers.h"

namespace tarvo {
namespace {

using testing::CountingAllocator;

TEST(Image, ResizeKeepsTheSameShapeAndTakesAFreshZeroedBlockForAnother) {
    CountingAllocator counter;
    Image image;
    ASSERT_TRUE(image.create(4, 3, 1));
    EXPECT_EQ(counter.lastSize(), 16u + 12u);
    std::memset(image.pixels(), 7, 12);
    const uint64_t allocations = counter.allocations();
    // The shape decides, not the byte count: an identical shape keeps both the block and the old
    // pixels, so a caller cannot count on zeroes after a resize.
    ASSERT_TRUE(image.resize(4, 3, 1));
    EXPECT_EQ(counter.allocations(), allocations);
    EXPECT_EQ(image.pixels()[11], 7);
    ASSERT_TRUE(image.resize(3, 4, 1));  // same byte count, other shape
    EXPECT_EQ(counter.allocations(), allocations + 1);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(image.pixels()[i], 0);
    // A zero height succeeds without a block but still records the width, so success does not
    // promise a non-null pointer.
    ASSERT_TRUE(image.resize(5, 0, 1));
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_EQ(image.width(), 5u);
    image.release();
    EXPECT_EQ(image.width(), 0u);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(Image, ABorrowedBufferIsNeverFreedNorWritten) {
    CountingAllocator counter;
    std::vector<uint8_t> frame(6, 5);
    Image image;
    image.wrap(frame.data(), 3, 2, 1);
    EXPECT_TRUE(image.borrowed());
    // On a borrowed buffer release() changes nothing: the pointer and the width stay.
    image.release();
    EXPECT_EQ(image.pixels(), frame.data());
    EXPECT_EQ(image.width(), 3u);
    // The shape is the same, yet a new zeroed block is taken: the shortcut for equal shapes holds
    // only for owned pixels.
    ASSERT_TRUE(image.resize(3, 2, 1));
    EXPECT_FALSE(image.borrowed());
    EXPECT_NE(image.pixels(), frame.data());
    EXPECT_EQ(frame, std::vector<uint8_t>(6, 5));
    EXPECT_EQ(image.pixels()[0], 0);

    // Attaching over owned pixels frees them; the copy of a view owns its own pixels.
    ASSERT_TRUE(image.attach(frame.data(), 2, 3, 1));
    Image copy(image);
    EXPECT_FALSE(copy.borrowed());
    EXPECT_EQ(std::vector<uint8_t>(copy.pixels(), copy.pixels() + 6), frame);
    copy = Image();
    EXPECT_EQ(copy.pixels(), nullptr);
    image.init();
    // No owner is left by now: attach freed the resized block, and assigning an empty image freed
    // the copy's.
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(Image, ExhaustedMemoryLeavesAnEmptyImage) {
    CountingAllocator counter;
    Image image;
    ASSERT_TRUE(image.create(8, 8, 1));
    counter.failAllocation(1);
    // The 8x8 pixels are lost too, so a caller that catches this must not go on using the old
    // image.
    EXPECT_THROW(image.resize(9, 9, 1), std::bad_alloc);
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_EQ(image.byteCount(), 0u);
    // A shape whose byte count does not fit 32 bits is refused the same way.
    EXPECT_THROW(image.resize(65536, 65536, 3), std::bad_alloc);
    // 65536 * 65536 * 3 is 3 * 2^32, which is 0 in 32 bits and would otherwise pass for an empty
    // shape.
    EXPECT_EQ(image.byteCount(), 0u);
    EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(ImageBuffers, CropsRefuseRectanglesThatLeaveTheSource) {
    std::vector<uint8_t> src(5 * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
    struct Case {
        int x0, y0, x1, y1;
        bool ok;
    };
    // x1 and y1 are exclusive, so 0, 0, 5, 4 is the whole 5x4 source. An empty width, as in 2 to
    // 2, is refused like a corner outside.
    const Case regions[] = {{0, 0, 5, 4, true},   {1, 2, 4, 4, true},  {2, 0, 2, 3, false},
                            {-1, 0, 3, 3, false}, {0, 0, 6, 3, false}, {0, 1, 3, 5, false}};
    for (const Case& c : regions) {
        std::vector<uint8_t> dst(20, 0xEE);
        EXPECT_EQ(cropImageRegion(dst.data(), c.x0, c.y0, c.x1, c.y1, src.data(), 5, 4), c.ok);
        // The output is packed at x1 - x0 bytes a row: for the region 1, 2, 4, 4, source pixel (1,
        // 3) at 3 * 5 + 1 = 16 lands at 1 * 3 + 0 = 3.
        for (int y = c.y0; c.ok && y < c.y1; ++y)
            for (int x = c.x0; x < c.x1; ++x)
                EXPECT_EQ(dst[size_t(y - c.y0) * (c.x1 - c.x0) + x - c.x0], src[size_t(y) * 5 + x]);
        if (!c.ok) {
            EXPECT_EQ(dst, std::vector<uint8_t>(20, 0xEE));
        }
    }

    std::vector<uint8_t> rgb(4 * 3 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i);
    std::vector<uint8_t> out(2 * 2 * 3, 0);
    ASSERT_TRUE(cropImage(rgb.data(), out.data(), 4, 3, 3, 1, 1, 2, 2));
    // Row 1, column 1 of the source starts at byte (1 * 4 + 1) * 3 = 15. The second output row
    // starts 2 * 3 = 6 bytes on and comes from byte 27.
    EXPECT_EQ(out[0], (1 * 4 + 1) * 3);
    EXPECT_EQ(out[6], (2 * 4 + 1) * 3);
    // This crop takes a corner and a size, and unlike cropImageRegion it accepts an empty one.
    // Column 3 plus width 2 passes the width of 4 and is refused.
    EXPECT_TRUE(cropImage(rgb.data(), out.data(), 4, 3, 3, 1, 1, 2, 0));
    EXPECT_FALSE(cropImage(rgb.data(), out.data(), 4, 3, 3, 3, 0, 2, 1));
    EXPECT_FALSE(cropImage(rgb.data(), out.data(), 4, 3, 3, 2, 1, -1, 1));
    EXPECT_FALSE(cropImage(rgb.data(), out.data(), 4, 3, 3, 2, 1, 1, -1));
}

TEST(ImageBuffers, CopyFillThresholdAndChannels) {
    const std::vector<uint8_t> src = {1, 2, 3, 9, 4, 5, 6, 9};
    std::vector<uint8_t> dst(3 * 2 + 2, 0);
    copyImageStrided(src.data(), dst.data(), 3, 2, 1, 4, 4);
    // Bytes 3 and 7 stay 0: the padding of a row, 9 in the source, is not copied.
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));
    std::vector<uint8_t> packed(6);
    copyImageStrided(src.data(), packed.data(), 3, 2, 1, 4, 3);
    EXPECT_EQ(packed, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    // Only the low byte of the value is stored, so 0x1FF fills with 0xFF.
    fillImage(packed.data(), 3, 2, 0x1FF);
    EXPECT_EQ(packed, std::vector<uint8_t>(6, 0xFF));

    std::vector<uint8_t> mask(67);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(i * 4);
    ASSERT_TRUE(thresholdImage(mask.data(), 67, 1, 255, 255));
    // Multiples of four remain so after wrapping to a byte, so none reaches 255 and the mask
    // becomes all zero. The single pixel below shows that a value equal to the threshold is set.
    for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(mask[i], uint8_t(i * 4) == 255 ? 255 : 0);
    uint8_t one = 200;
    ASSERT_TRUE(thresholdImage(&one, 1, 1, 200, 9));
    EXPECT_EQ(one, 9);
    EXPECT_FALSE(thresholdImage(nullptr, 1, 1, 0, 0));

    const std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60};
    std::vector<uint8_t> green(2);
    extractChannel(rgb.data(), green.data(), 2, 1, 1);
    EXPECT_EQ(green, (std::vector<uint8_t>{20, 50}));
    std::vector<uint8_t> expanded(6);
    expandGreyToRgb(green.data(), expanded.data(), 2, 1);
    EXPECT_EQ(expanded, (std::vector<uint8_t>{20, 20, 20, 50, 50, 50}));
}

TEST(ImageBuffers, ReflectFoldsPointsBackAndRatiosTakeTheLargerAxis) {
    // In a 10-wide image the high values fold as 17 - x: 9 becomes 8 and 10 becomes 7, so even the
    // last index moves. Negative values mirror at 0, and 4.5 stays.
    const float cases[][2] = {
        {9.0f, 8.0f}, {10.0f, 7.0f}, {-2.0f, 2.0f}, {0.0f, 0.0f}, {4.5f, 4.5f}};
    for (const auto& c : cases) {
        float x = c[0], y = c[0];
        reflectIntoImage(x, y, 10, 10);
        EXPECT_EQ(x, c[1]) << c[0];
        EXPECT_EQ(y, c[1]) << c[0];
    }
    // The axis ratios are 200 / 100 = 2 and 100 / 100 = 1, and the larger wins; in the next call
    // the height gives 3.
    EXPECT_EQ(largerAxisRatio(200, 100, 100, 100), 2.0f);
    EXPECT_EQ(largerAxisRatio(100, 300, 100, 100), 3.0f);
}

}  // namespace
}  // namespace tarvo
