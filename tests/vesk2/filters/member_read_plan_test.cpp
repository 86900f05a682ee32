/*
 * Checks how a caller's byte range becomes file reads: it is clamped to the member, then served
 * either by one direct read of stored bytes or by a plan for each block it touches. Archive
 * prepares the header, TOC and index, and its Read follows those plans with in-memory copies
 * standing for file reads, so the delivered bytes can be compared with the member's data. The last
 * tests shrink the slot, enlarge a stored size or flip random header and TOC bits to see that
 * damaged tables are refused or stay within their buffers.
 */
#include "vesk2/filters/member_read_plan.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/archive_writer.h"
#include "vesk2/filters/big_endian.h"

namespace vesk2 {
namespace {

TEST(MemberRange, ClampsToTheMemberAndRefusesWhatCannotBeRead) {
    constexpr uint64_t kLength = 1000;
    const struct {
        int64_t offset;
        int64_t length;
        QelVeskStatus status;
        uint64_t start;
        uint64_t end;
    } cases[] = {
        {10, 100, QEL_VESK_OK, 10, 110},
        {995, 10, QEL_VESK_OK, 995, 1000},  // delivers the last 5 bytes
        {0, 0, QEL_VESK_OK, 0, 0},
        {2000, 0, QEL_VESK_OK, 1000, 1000},
        {1000, 5, QEL_VESK_ERROR_EOF, 1000, 1000},
        {5000, 5, QEL_VESK_ERROR_EOF, 1000, 1000},
        {1000, -5, QEL_VESK_ERROR_EOF, 1000, 1000},
        {-1, 5, QEL_VESK_ERROR_BAD_OFFSET, 0, 0},
        {10, -5, QEL_VESK_ERROR_BAD_OFFSET, 10, 10},
        {500, INT64_MAX, QEL_VESK_OK, 500, 1000},  // the end saturates
        {INT64_MAX, INT64_MAX, QEL_VESK_ERROR_EOF, 1000, 1000},
    };
    for (const auto& c : cases) {
        // 77 is no expected value in the table, so an output that is left unset is noticed.
        uint64_t start = 77;
        uint64_t end = 77;
        EXPECT_EQ(ClampMemberRange(c.offset, c.length, kLength, start, end), c.status)
            << c.offset << " " << c.length;
        // After a bad offset the outputs are not compared, so the range in those rows of the table
        // is not a promise to callers.
        if (c.status == QEL_VESK_OK || c.status == QEL_VESK_ERROR_EOF) {
            EXPECT_EQ(start, c.start) << c.offset << " " << c.length;
            EXPECT_EQ(end, c.end) << c.offset << " " << c.length;
        }
    }
}

// A written archive made ready for planning. The constructor needs at least 48 file bytes and a
// TOC inside the file, as it copies both unchecked. It uses EXPECT because the fatal ASSERT macros
// return from the function and cannot be used in a constructor.
struct Archive {
    std::vector<uint8_t> file;
    KobelHeader header;
    std::vector<uint8_t> toc;
    std::vector<uint8_t> index;

    explicit Archive(const test::WrittenArchive& written) : file(written.bytes) {
        std::array<uint8_t, 48> raw;
        std::memcpy(raw.data(), file.data(), raw.size());
        KobelArchive::ParseHeader(header, raw);
        toc.assign(file.begin() + static_cast<ptrdiff_t>(header.headerSize),
                   file.begin() + static_cast<ptrdiff_t>(header.headerSize + header.tocLength));
        EXPECT_TRUE(KobelArchive::BlocksFitTable(header, toc));
        index.resize(KobelArchive::BlockIndexSize(header));
        KobelArchive::BuildBlockIndex(header, toc, index);
        KobelArchive::SortTOC(header, toc);
    }
    const uint8_t* Find(const char* path) const {
        return KobelArchive::FindByPath(header, toc, path);
    }

    // Reads a range as the dearchiver will: one file read when the range is stored, else one
    // plan per block, each compressed block inflated from a slot-sized copy of its stream.
    std::vector<uint8_t> Read(const uint8_t* entry, int64_t offset, int64_t length,
                              uint64_t slotSize, int* fileReads) const {
        uint64_t start = 0;
        uint64_t end = 0;
        EXPECT_EQ(ClampMemberRange(offset, length, KobelArchive::EntryLength(entry), start, end),
                  QEL_VESK_OK);
        // Filled with 0xCC so that bytes no plan delivers differ from the expected text.
        std::vector<uint8_t> out(end - start, 0xCC);
        *fileReads = 0;
        uint64_t at = 0;
        // Must come before the loop: with an empty range at 0, end - 1 would wrap to the largest
        // 64-bit value.
        if (start == end) return out;
        if (LocateStoredRange(header, toc, entry, index, start, end, at)) {
            std::memcpy(out.data(), file.data() + at, out.size());
            *fileReads = 1;
            return out;
        }
        // Dividing end - 1 keeps a range that ends on a block boundary out of the next block: an
        // end of 8192 with 4096-byte blocks stops at block 1.
        for (uint64_t k = start / header.blockSize; k <= (end - 1) / header.blockSize; ++k) {
            BlockReadPlan plan;
            EXPECT_EQ(PlanBlockRead(header, toc, entry, index, k, start, end, slotSize, plan),
                      QEL_VESK_OK);
            EXPECT_TRUE(plan.contributes);
            ++*fileReads;
            // For a plain block the plan already points at the wanted bytes, so they go straight
            // to their place in the output. Destination offsets count from the start of the range,
            // not of the member.
            if (!plan.compressed) {
                std::memcpy(out.data() + plan.destinationOffset, file.data() + plan.fileOffset,
                            plan.readLength);
                continue;
            }
            // The copy holds exactly readLength bytes, so a plan that reads too little of the
            // stream makes the inflate fail.
            std::vector<uint8_t> slot(
                file.begin() + static_cast<ptrdiff_t>(plan.fileOffset),
                file.begin() + static_cast<ptrdiff_t>(plan.fileOffset + plan.readLength));
            std::vector<uint8_t> block(plan.blockLength);
            uLongf produced = block.size();
            EXPECT_EQ(uncompress(block.data(), &produced, slot.data(), slot.size()), Z_OK);
            EXPECT_EQ(produced, plan.blockLength);
            // A block is inflated as a whole even if few of its bytes are wanted; copyStart and
            // copyLength then cut out the part inside the range.
            std::memcpy(out.data() + plan.destinationOffset, block.data() + plan.copyStart,
                        plan.copyLength);
        }
        return out;
    }
};

std::vector<uint8_t> Text(std::mt19937& random, size_t n) {
    std::vector<uint8_t> bytes(n);
    // Five different symbols compress well, so blocks made of this text end up as zlib streams
    // when compression is asked for.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>("abcd\n"[random() % 5]);
    return bytes;
}

TEST(MemberReadPlan, RandomRangesOfEveryStorageReadBack) {
    std::mt19937 random(21);
    std::vector<uint8_t> noise(3 * 4096 + 100);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    const std::vector<test::ArchiveMember> members = {
        {"z", Text(random, 5 * 4096 + 123), test::MemberStorage::kCompressed},
        {"p", noise, test::MemberStorage::kPlain},
        {"w", Text(random, 3 * 4096), test::MemberStorage::kWhole},
    };
    const Archive archive(test::WriteArchive({.flags = 0}, members));
    for (const test::ArchiveMember& member : members) {
        const uint8_t* entry = archive.Find(member.path.c_str());
        ASSERT_NE(entry, nullptr);
        const auto size = static_cast<int64_t>(member.data.size());
        for (int round = 0; round < 200; ++round) {
            const int64_t offset = static_cast<int64_t>(random() % member.data.size());
            // The length may pass the member's end by up to 100 bytes, so clamping is tested along
            // with the plans. It is at least 1, which keeps every range non-empty.
            const int64_t length = 1 + static_cast<int64_t>(random() % (size - offset + 100));
            const int64_t end = std::min(offset + length, size);
            int reads = 0;
            ASSERT_EQ(archive.Read(entry, offset, length, 4096, &reads),
                      std::vector<uint8_t>(member.data.begin() + offset, member.data.begin() + end))
                << member.path << " " << offset << " " << length;
            // Plain and whole members lie in the file without gaps, so one read must do for any
            // range. Member z needs one read for each block touched.
            if (member.path != "z") {
                EXPECT_EQ(reads, 1) << member.path;
            }
        }
    }
}

TEST(MemberReadPlan, WholeBlocksNeedNoOutputSlotAndBoundariesAddNoBlock) {
    std::mt19937 random(22);
    const Archive archive(test::WriteArchive(
        {.flags = 0}, {{"z", Text(random, 3 * 4096), test::MemberStorage::kCompressed}}));
    const uint8_t* entry = archive.Find("z");
    // Reused for all calls, so PlanBlockRead has to set its fields each time. The last checks
    // would otherwise still see contributes as true from an earlier plan.
    BlockReadPlan plan;
    // The whole member: every block inflates straight into the caller's buffer.
    for (uint64_t k = 0; k < 3; ++k) {
        ASSERT_EQ(PlanBlockRead(archive.header, archive.toc, entry, archive.index, k, 0, 3 * 4096,
                                4096, plan),
                  QEL_VESK_OK);
        EXPECT_TRUE(plan.contributes && plan.compressed && plan.wholeBlock) << k;
        EXPECT_EQ(plan.destinationOffset, k * 4096);
    }
    // Ten bytes inside a block: its stream goes to one slot, the block to another.
    ASSERT_EQ(
        PlanBlockRead(archive.header, archive.toc, entry, archive.index, 1, 5000, 5010, 4096, plan),
        QEL_VESK_OK);
    EXPECT_TRUE(plan.compressed);
    EXPECT_FALSE(plan.wholeBlock);
    // Block 1 starts at 4096, so byte 5000 of the member is byte 904 of the block. It is the first
    // byte wanted and therefore goes to offset 0 of the output.
    EXPECT_EQ(plan.copyStart, 5000u - 4096);
    EXPECT_EQ(plan.copyLength, 10u);
    EXPECT_EQ(plan.destinationOffset, 0u);
    // A range that ends on a block boundary wants nothing of the next block.
    ASSERT_EQ(
        PlanBlockRead(archive.header, archive.toc, entry, archive.index, 2, 4096, 8192, 4096, plan),
        QEL_VESK_OK);
    EXPECT_FALSE(plan.contributes);
    // Block 3 would start at 12288, exactly the member's length. It is reported as contributing
    // nothing and not as an error.
    ASSERT_EQ(PlanBlockRead(archive.header, archive.toc, entry, archive.index, 3, 0, 3 * 4096, 4096,
                            plan),
              QEL_VESK_OK);
    EXPECT_FALSE(plan.contributes);
}

TEST(MemberReadPlan, AStreamLongerThanItsSlotIsADamagedArchive) {
    std::mt19937 random(23);
    Archive archive(
        test::WriteArchive({.flags = 0, .manifestStorage = test::MemberStorage::kWhole},
                           {{"z", Text(random, 2 * 4096), test::MemberStorage::kCompressed}}));
    const uint8_t* entry = archive.Find("z");
    BlockReadPlan plan;
    ASSERT_EQ(
        PlanBlockRead(archive.header, archive.toc, entry, archive.index, 0, 0, 8192, 4096, plan),
        QEL_VESK_OK);
    ASSERT_TRUE(plan.compressed);
    // For a compressed block readLength is the size of its stream. A slot one byte smaller must be
    // refused, because reading the stream would write past the slot.
    const uint64_t stored = plan.readLength;
    EXPECT_EQ(PlanBlockRead(archive.header, archive.toc, entry, archive.index, 0, 0, 8192,
                            stored - 1, plan),
              QEL_VESK_ERROR_BAD_ARCHIVE);
    // A stored size of 65535 for a 4096-byte block: a stream far beyond a 4096-byte slot.
    const size_t tableEntry = archive.header.tocEntryCount * archive.header.tocEntrySize;
    StoreBigEndian(archive.toc.data() + tableEntry, 2, 65535);
    EXPECT_EQ(
        PlanBlockRead(archive.header, archive.toc, entry, archive.index, 0, 0, 8192, 4096, plan),
        QEL_VESK_ERROR_BAD_ARCHIVE);
}

// Whatever the bytes of the header and TOC, a TOC that passes the mount checks keeps every
// lookup, index slot and block location inside the TOC and index (the sanitizer builds watch
// every access).
TEST(MemberReadPlan, DamagedTablesStayInsideTheirBytes) {
    std::mt19937 random(24);
    const test::WrittenArchive base =
        test::WriteArchive({.blockSize = 256, .flags = 0},
                           {{"a", Text(random, 40 * 256 + 3), test::MemberStorage::kCompressed},
                            {"b", Text(random, 3 * 256), test::MemberStorage::kPlain},
                            {"c", Text(random, 600), test::MemberStorage::kWhole},
                            {"d", {}, test::MemberStorage::kCompressed}});
    // Flips stay within the header and TOC, since the calls below never look at member data.
    const size_t damageable = base.tocOffset + base.tocLength;
    int mounted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> file = base.bytes;
        // One to four single-bit flips, few enough that a good share of the archives still passes
        // the checks. Two flips may hit the same bit and cancel out.
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            file[random() % damageable] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        std::array<uint8_t, 48> raw;
        std::memcpy(raw.data(), file.data(), raw.size());
        KobelHeader header;
        KobelArchive::ParseHeader(header, raw);
        // The TOC is copied out of the file below, so its range must lie inside the file first.
        // CheckHeader also rules out block sizes under 256, which keeps the division by blockSize
        // further down from dividing by zero.
        if (!KobelArchive::CheckHeader(header) ||
            header.headerSize + header.tocLength > file.size()) {
            continue;
        }
        std::vector<uint8_t> toc(
            file.begin() + static_cast<ptrdiff_t>(header.headerSize),
            file.begin() + static_cast<ptrdiff_t>(header.headerSize + header.tocLength));
        // The functions below are called only after this check, because they trust the entries to
        // name blocks inside the table.
        if (!KobelArchive::BlocksFitTable(header, toc)) continue;
        ++mounted;
        std::vector<uint8_t> index(KobelArchive::BlockIndexSize(header));
        KobelArchive::BuildBlockIndex(header, toc, index);
        KobelArchive::SortTOC(header, toc);
        // Results are ignored here and below, as damaged entries may well not be found or be
        // refused. What counts is that no call reads outside its buffers.
        KobelArchive::FindManifest(header, toc);
        for (const char* path : {"a", "b", "c", "d"}) KobelArchive::FindByPath(header, toc, path);
        for (uint64_t e = 0; e < header.tocEntryCount; ++e) {
            const uint8_t* entry = toc.data() + e * header.tocEntrySize;
            const uint64_t length = KobelArchive::EntryLength(entry);
            const uint64_t blocks = (length + header.blockSize - 1) / header.blockSize;
            // With 0 or 1 blocks, blocks - 2 wraps to a huge number, as blocks - 1 does with 0.
            // The test k >= blocks drops those values and also block 1 of a one-block member.
            for (uint64_t k : {uint64_t{0}, uint64_t{1}, blocks - 2, blocks - 1}) {
                if (k >= blocks) continue;
                BlockReadPlan plan;
                PlanBlockRead(header, toc, entry, index, k, 0, length, 256, plan);
            }
            uint64_t at = 0;
            LocateStoredRange(header, toc, entry, index, length / 3, length, at);
        }
    }
    // Without this the test could pass with every damaged archive refused early and nothing
    // walked.
    EXPECT_GT(mounted, 100);  // the damage often leaves a mountable archive to walk
}

}  // namespace
}  // namespace vesk2
