/*
 * Checks the size and order of the mount buffer's areas, as ComputeMountLayout gives them, against
 * numbers worked out by hand. Each header comes from the Header helper, which packs 48 raw
 * big-endian bytes and runs them through KobelArchive::ParseHeader, so the layout works on parsed
 * fields. ArchiveHeaderMountable decides whether the areas beyond the mount point get a size at
 * all.
 */
#include "vesk2/filters/archive_layout.h"

#include <gtest/gtest.h>

#include "vesk2/filters/big_endian.h"

namespace vesk2 {
namespace {

// Takes the three fields that the tests vary and fixes the rest, with entries of 30 bytes. Nothing
// here rejects an inconsistent header: the tests also need ones that cannot be mounted, such as
// two entries (60 bytes) in a 30-byte TOC.
KobelHeader Header(uint32_t tocEntryCount, uint32_t tocLength, uint32_t compression) {
    uint8_t raw[48] = {};
    const uint32_t words[] = {kKobelMagic, kKobelVersion3, compression, tocLength,
                              30,          tocEntryCount,  4096,        0};
    for (size_t i = 0; i < 8; ++i) StoreBigEndian(raw + 4 * i, 4, words[i]);
    StoreBigEndian(raw + 32, 8, 48);
    StoreBigEndian(raw + 40, 8, tocLength);
    KobelHeader header;
    KobelArchive::ParseHeader(header, std::span<const uint8_t, 48>(raw, 48));
    return header;
}

TEST(ArchiveLayout, SizesEachAreaAndTheQueryTakesTheLongestMountPoint) {
    // 7 entries of 30 bytes and 37 two-byte block sizes: 284 bytes of TOC.
    const KobelHeader header = Header(7, 7 * 30 + 37 * 2, kKobelCompressionZlib);
    const ArchiveMountLayout query = ComputeMountLayout(header, kQueryMountPointLength);
    EXPECT_EQ(query.mountPoint, 1024u);
    EXPECT_EQ(query.blockIndex, 16u);  // 5 * 3 slots, rounded up to 8
    EXPECT_EQ(query.toc, 288u);        // 284 rounded up to 8
    EXPECT_EQ(query.paths, 48u);       // 6 path pointers beside the manifest
    EXPECT_EQ(query.ManifestOffset(), 288u + 1024 + 16 + 288 + 48);
    EXPECT_EQ(query.RequiredSize(100), query.ManifestOffset() + 101);

    // A 10-character mount point takes the smallest area: 768 bytes less than the query.
    const ArchiveMountLayout mount = ComputeMountLayout(header, 10);
    EXPECT_EQ(mount.mountPoint, 256u);
    EXPECT_EQ(query.RequiredSize(100) - mount.RequiredSize(100), 768u);
    EXPECT_EQ(ComputeMountLayout(header, 255).mountPoint, 256u);
    // The area holds the terminator too: 255 characters need 256 bytes and just fit the smallest
    // area, while 256 need 257, which round up to 264.
    EXPECT_EQ(ComputeMountLayout(header, 256).mountPoint, 264u);
    EXPECT_EQ(mount.TocOffset(), 288u + 256 + 16);
}

TEST(ArchiveLayout, UnmountableHeadersHaveNoAreasBeyondTheMountPoint) {
    const struct {
        const char* name;
        KobelHeader header;
        bool mountable;
    } cases[] = {
        {"zlib", Header(1, 30, kKobelCompressionZlib), true},
        {"no entries, whose path area would wrap", Header(0, 30, kKobelCompressionZlib), false},
        {"stored without compression", Header(1, 30, kKobelCompressionNone), false},
        {"unknown compression", Header(1, 30, 0x6C7A3477), false},
        {"failing the header check", Header(2, 30, kKobelCompressionZlib), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ArchiveHeaderMountable(c.header), c.mountable) << c.name;
        const ArchiveMountLayout layout = ComputeMountLayout(c.header, 10);
        EXPECT_EQ(layout.mountPoint, 256u) << c.name;
        if (!c.mountable) {
            EXPECT_EQ(layout.blockIndex + layout.toc + layout.paths, 0u) << c.name;
        }
    }
    // The largest header fields stay exact in 64 bits.
    const KobelHeader big = Header(0xFFFFFFFF, 0xFFFFFFFF, kKobelCompressionZlib);
    ASSERT_FALSE(ArchiveHeaderMountable(big));  // the entries do not fit the TOC
    // 0x08000000 entries of 30 bytes take exactly 0xF0000000 bytes, so the TOC just holds them and
    // the header passes.
    const KobelHeader wide = Header(0x08000000, 0xF0000000, kKobelCompressionZlib);
    ASSERT_TRUE(ArchiveHeaderMountable(wide));
    EXPECT_EQ(ComputeMountLayout(wide, 10).paths, uint64_t{8} * (0x08000000 - 1));
}

}  // namespace
}  // namespace vesk2
