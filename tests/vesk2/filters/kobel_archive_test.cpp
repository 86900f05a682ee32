/*
 * Exercises the archive reader end to end: raw headers are built from fields and parsed, path
 * digests are compared with known values, and archives made by the test writer are mounted and
 * read back. Loaded is the hub: it copies the header and TOC out of the file bytes, and Mount then
 * checks them, builds the block index and sorts the TOC, which is the state Find and Read work on.
 * The format tests repeat this over a table of versions, block sizes and flags. Later tests
 * overwrite single entry, table or index values to pin one rule at a time. Random data comes from
 * fixed seeds, so a failure repeats.
 */
#include "vesk2/filters/kobel_archive.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/archive_writer.h"
#include "vesk2/filters/big_endian.h"

namespace vesk2 {
namespace {

using test::ArchiveMember;
using test::ArchiveOptions;
using test::MemberStorage;
using test::WriteArchive;
using test::WrittenArchive;

// ---- Header ------------------------------------------------------------------------------

struct HeaderFields {
    uint32_t magic = kKobelMagic;
    uint32_t version = kKobelVersion3;
    uint32_t compression = kKobelCompressionZlib;
    uint32_t tocLength = 1000;
    uint32_t tocEntrySize = 30;
    uint32_t tocEntryCount = 3;
    uint32_t blockSize = 4096;
    uint32_t flags = 0;
    uint64_t headerSize = 48;
    uint64_t tocSize = 1000;
};

// Lays the fields out as the 48 header bytes: eight 32-bit words at offsets 0 to 28, then two
// 64-bit sizes at 32 and 40, all big endian. The order of the words array is the stored order, so
// it must not follow a reordering of the struct.
std::array<uint8_t, 48> RawHeader(const HeaderFields& f) {
    std::array<uint8_t, 48> raw{};
    const uint32_t words[] = {f.magic,        f.version,       f.compression, f.tocLength,
                              f.tocEntrySize, f.tocEntryCount, f.blockSize,   f.flags};
    for (size_t i = 0; i < 8; ++i) StoreBigEndian(raw.data() + 4 * i, 4, words[i]);
    StoreBigEndian(raw.data() + 32, 8, f.headerSize);
    StoreBigEndian(raw.data() + 40, 8, f.tocSize);
    return raw;
}

// Parses without checking, so invalid values reach CheckHeader unchanged. The full 48 bytes are
// passed for version 1 too, although its header is 32 bytes long.
KobelHeader Parse(const HeaderFields& fields) {
    KobelHeader header;
    KobelArchive::ParseHeader(header, RawHeader(fields));
    return header;
}

// One header and the verdict CheckHeader must give; the name is printed when the verdict differs.
struct HeaderCase {
    const char* name;
    HeaderFields fields;
    bool valid;
};

// Most rows sit on one side of a limit. Majors 1 and 3 pass for any minor, while 7 with bit 1
// masked gives 5, which is not 1, and must fail. A version 1 TOC length counts 32 header bytes, so
// 32 leaves 0 and 31 must not wrap to a huge length. Entries of 3 * 30 = 90 bytes fit in 90 but
// not in 89. In the overflow row 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits and would seem
// to fit.
const HeaderCase kHeaderCases[] = {
    {"version 3", {}, true},
    {"major 1 minor 5", {.version = 0x00010005, .tocLength = 1032}, true},
    {"major 3 minor 65535", {.version = 0x0003FFFF}, true},
    {"major 0", {.version = 0x00000001, .tocLength = 1032}, false},
    {"major 2", {.version = 0x00020000, .tocLength = 1032}, false},
    {"major 4", {.version = 0x00040000}, false},
    {"major 7, whose bit 1 is masked", {.version = 0x00070000}, false},
    {"wrong magic", {.magic = 0x4B4F424D}, false},
    {"version 1 TOC length 32 leaves no TOC", {.version = kKobelVersion1, .tocLength = 32}, false},
    {"version 1 TOC length 31 leaves no TOC", {.version = kKobelVersion1, .tocLength = 31}, false},
    {"version 3 TOC length 0", {.tocLength = 0}, false},
    {"block size 255", {.blockSize = 255}, false},
    {"block size 256", {.blockSize = 256}, true},
    {"entry size 29", {.tocEntrySize = 29}, false},
    {"entries exactly fill the TOC", {.tocLength = 90}, true},
    {"entries longer than the TOC", {.tocLength = 89}, false},
    {"entry bytes overflow 32 bits",
     {.tocLength = 0xFFFFFFFF, .tocEntrySize = 0x10000, .tocEntryCount = 0x10000},
     false},
    {"no entries at all", {.tocEntryCount = 0}, true},
};

TEST(KobelHeader, ChecksEveryField) {
    for (const HeaderCase& c : kHeaderCases) {
        EXPECT_EQ(KobelArchive::CheckHeader(Parse(c.fields)), c.valid) << c.name;
    }
}

TEST(KobelHeader, VersionOneCountsTheHeaderInTheTocLength) {
    // The stored 64-bit fields must be ignored for version 1: headerSize becomes 32 although 48
    // was stored, and tocSize becomes 1032 - 32 = 1000 although 77 was stored.
    const KobelHeader v1 = Parse({.version = 0x00010002, .tocLength = 1032, .tocSize = 77});
    EXPECT_EQ(v1.tocLength, 1000u);
    EXPECT_EQ(v1.headerSize, 32u);
    EXPECT_EQ(v1.tocSize, 1000u);

    // Version 3 takes both sizes from the 64-bit fields. The values need more than 32 bits, so a
    // parser that cuts them to 32 bits fails here.
    const KobelHeader v3 =
        Parse({.tocLength = 1000, .headerSize = 0x123456789A, .tocSize = 0xABCDEF012345});
    EXPECT_EQ(v3.tocLength, 1000u);
    EXPECT_EQ(v3.headerSize, 0x123456789Au);
    EXPECT_EQ(v3.tocSize, 0xABCDEF012345u);
}

TEST(KobelHeader, SizeWidthFollowsTheBlockSizeAndSortedTheFlag) {
    const struct {
        uint32_t blockSize;
        uint8_t width;
    } widths[] = {{256, 1}, {257, 2}, {65536, 2}, {65537, 3}, {16777216, 3}, {16777217, 4}};
    for (const auto& w : widths) {
        EXPECT_EQ(Parse({.blockSize = w.blockSize}).sizeWidth, w.width) << w.blockSize;
    }
    EXPECT_EQ(Parse({.flags = kKobelFlagTocSorted}).sorted, 1);
    // Other flags must not be mistaken for the sorted one, since the reader would then search an
    // unsorted TOC as if it were in order.
    EXPECT_EQ(Parse({.flags = kKobelFlagIgnoreCase | kKobelFlagAbsolutePaths}).sorted, 0);
}

// ---- Digests -----------------------------------------------------------------------------

std::string Hex(const uint8_t* digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < kKobelDigestSize; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

// The two spellings of Data/a.txt share one digest under the ignore-case flag, while the same path
// without the flag has another. The last path is 4 + 100 = 104 bytes, longer than one 64-byte MD5
// block, so the digest has to carry state from block to block.
TEST(KobelDigest, MatchesReferenceDigestsUnderTheCaseFlag) {
    const struct {
        uint32_t flags;
        std::string path;
        const char* md5;  // reference values of an independent MD5
    } cases[] = {
        {0, "a.txt", "a5e54d1fd7bb69a228ef0dcd2431367e"},
        {kKobelFlagAbsolutePaths, "/a.txt", "9006f38d4e95b6c190dd066845c9487d"},
        {0, "Data/a.txt", "8a567b043f76879932cf71483522019f"},
        {kKobelFlagIgnoreCase, "Data/a.txt", "46fc8abc9f7e3624651b8c8f5af86f29"},
        {kKobelFlagIgnoreCase, "DATA/A.TXT", "46fc8abc9f7e3624651b8c8f5af86f29"},
        {kKobelFlagIgnoreCase, "dir/" + std::string(100, 'x'), "e24b128171b7b7e135d1b31e90710aed"},
    };
    for (const auto& c : cases) {
        uint8_t digest[kKobelDigestSize];
        KobelArchive::PathDigest(c.flags, c.path, digest);
        EXPECT_EQ(Hex(digest), c.md5) << c.path;
    }
}

// ---- Archives made by the writer ---------------------------------------------------------

// An archive as the dearchiver holds it after mounting: the parsed header, its own copy of the
// TOC (sorted), and the block index.
struct Loaded {
    std::vector<uint8_t> file;
    KobelHeader header;
    std::vector<uint8_t> toc;
    std::vector<uint8_t> index;

    explicit Loaded(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
        // A file shorter than 48 bytes leaves the rest of raw zero. For version 1 the copy runs 16
        // bytes past the 32-byte header, and the parser ignores those bytes.
        std::array<uint8_t, 48> raw{};
        std::memcpy(raw.data(), file.data(), std::min<size_t>(48, file.size()));
        KobelArchive::ParseHeader(header, raw);
        // The start and length come from the parsed header, so the version 1 correction of both
        // has already been made: the copy starts at 32, not 48.
        toc.assign(file.begin() + static_cast<ptrdiff_t>(header.headerSize),
                   file.begin() + static_cast<ptrdiff_t>(header.headerSize + header.tocLength));
    }

    // Checks and indexes as a mount does; false when the archive would be refused.
    bool Mount() {
        // The header is checked first, because the table check relies on its entry size, entry
        // count and block size. Nothing is indexed or sorted when either check fails.
        if (!KobelArchive::CheckHeader(header) || !KobelArchive::BlocksFitTable(header, toc)) {
            return false;
        }
        // The 0xEE filling makes an index slot that BuildBlockIndex leaves unwritten show up as a
        // wrong offset instead of a plausible zero.
        index.assign(KobelArchive::BlockIndexSize(header), 0xEE);
        KobelArchive::BuildBlockIndex(header, toc, index);
        // Reorders the entries in place, so entry pointers taken before Mount may point at another
        // member afterwards. It also sets header.sorted, which a later test checks.
        KobelArchive::SortTOC(header, toc);
        return true;
    }

    // Returns a pointer into toc, or null when no entry has the path's digest. The pointer lives
    // as long as toc is not resized or sorted again.
    const uint8_t* Find(const std::string& path) const {
        return KobelArchive::FindByPath(header, toc, path);
    }

    // Reads a range of a member block by block through LocateBlock, inflating compressed
    // blocks with zlib's own one-call decoder.
    std::vector<uint8_t> Read(const uint8_t* entry, uint64_t offset, uint64_t length) const {
        const uint64_t memberLength = KobelArchive::EntryLength(entry);
        const uint64_t end = std::min(offset + length, memberLength);
        std::vector<uint8_t> out;
        for (uint64_t k = offset / header.blockSize; k * header.blockSize < end; ++k) {
            KobelBlockLocation where;
            EXPECT_TRUE(KobelArchive::LocateBlock(header, toc, entry, index, k, where));
            const uint64_t blockStart = k * header.blockSize;
            // The last block holds just what is left of the member, for example 1808 bytes of a
            // 10000-byte member with 4096-byte blocks.
            const uint64_t size = std::min<uint64_t>(header.blockSize, memberLength - blockStart);
            std::vector<uint8_t> block(size);
            if (where.compressed) {
                // On entry produced is the room in block, on return the bytes written. A stream
                // that inflates to less than the block must fail too, hence the second check.
                uLongf produced = size;
                EXPECT_EQ(uncompress(block.data(), &produced, file.data() + where.fileOffset,
                                     where.storedSize),
                          Z_OK);
                EXPECT_EQ(produced, size);
            } else {
                // The stored size may exceed the wanted size: a last block whose table entry is 0
                // is located with a full block's size although the member ends earlier.
                EXPECT_GE(where.storedSize, size);
                std::memcpy(block.data(), file.data() + where.fileOffset, size);
            }
            // Both cuts are relative to the block. Blocks in the middle of a range give 0 and
            // size, so just the first and last block are trimmed.
            const uint64_t from = std::max(offset, blockStart) - blockStart;
            const uint64_t to = std::min(end, blockStart + size) - blockStart;
            out.insert(out.end(), block.begin() + static_cast<ptrdiff_t>(from),
                       block.begin() + static_cast<ptrdiff_t>(to));
        }
        return out;
    }
};

// Noise that zlib cannot shrink, taken from the low byte of each generator value. It advances the
// shared generator, so adding a call changes the data of the calls after it.
std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Text-like bytes that compress well but not to nothing.
std::vector<uint8_t> Words(std::mt19937& random, size_t n) {
    static const char* const kWords[] = {"tracker ", "block ", "archive ", "zlib ", "frame\n"};
    std::vector<uint8_t> bytes;
    while (bytes.size() < n) {
        const char* word = kWords[random() % 5];
        bytes.insert(bytes.end(), word, word + std::strlen(word));
    }
    // The last word usually overshoots n and is cut here, so callers get the exact length their
    // block arithmetic counts on.
    bytes.resize(n);
    return bytes;
}

// Blocks that alternately compress and do not.
std::vector<uint8_t> Mixed(std::mt19937& random, uint32_t blockSize, size_t blocks) {
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < blocks; ++k) {
        // Even blocks are noise and odd ones text, so plain and compressed sizes alternate in the
        // table and a walk over it has to handle both.
        const std::vector<uint8_t> part =
            k % 2 == 0 ? RandomBytes(random, blockSize) : Words(random, blockSize);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// One archive layout for the writer. With fullPlainAsZero a full plain block is written as 0 in
// the size table instead of as its size.
struct FormatCase {
    const char* name;
    uint32_t version;
    uint32_t blockSize;
    uint32_t flags;
    uint32_t tocEntrySize;
    bool fullPlainAsZero;
};

// Holds no state; each test builds its own archive from GetParam().
class KobelFormat : public ::testing::TestWithParam<FormatCase> {};

std::vector<ArchiveMember> MemberSet(uint32_t blockSize, std::mt19937& random) {
    // Enough blocks to pass several index slots, fewer for the large block sizes.
    const size_t many = blockSize <= 4096 ? 40 : 18;
    // The sizes cover a short tail (17, 5 or 100 bytes over), no tail at all (exact), an empty
    // member and one stored whole outside the block table. Braced lists are evaluated left to
    // right, so the generator yields the same members for the same seed.
    return {
        {"a.txt", Words(random, 10000), MemberStorage::kCompressed},
        {"dir/plain.bin", RandomBytes(random, 3 * blockSize + 17), MemberStorage::kPlain},
        {"dir/whole.bin", Words(random, 2 * blockSize + 5), MemberStorage::kWhole},
        {"dir/empty", {}, MemberStorage::kCompressed},
        {"Big/Long.TXT", Words(random, many * blockSize + 100), MemberStorage::kCompressed},
        {"dir/sub/mixed", Mixed(random, blockSize, many), MemberStorage::kCompressed},
        {"exact", Words(random, 2 * blockSize), MemberStorage::kCompressed},
    };
}

TEST_P(KobelFormat, EveryMemberReadsBackInRandomRanges) {
    const FormatCase& c = GetParam();
    std::mt19937 random(c.blockSize ^ c.flags);
    const std::vector<ArchiveMember> members = MemberSet(c.blockSize, random);
    ArchiveOptions options{.version = c.version,
                           .blockSize = c.blockSize,
                           .flags = c.flags,
                           .tocEntrySize = c.tocEntrySize,
                           .fullPlainAsZero = c.fullPlainAsZero};
    const WrittenArchive written = WriteArchive(options, members);
    Loaded archive(written.bytes);
    ASSERT_TRUE(archive.Mount());
    // One more entry than members, because the manifest has an entry of its own.
    EXPECT_EQ(archive.header.tocEntryCount, members.size() + 1);
    EXPECT_EQ(KobelArchive::BlockCount(archive.header), written.blockCount);

    const uint8_t* manifest = KobelArchive::FindManifest(archive.header, archive.toc);
    ASSERT_NE(manifest, nullptr);
    // The length is deliberately far too large; Read clamps it to the manifest's own length.
    const std::vector<uint8_t> text = archive.Read(manifest, 0, UINT32_MAX);
    std::string expected;
    // The manifest lists the members in the order the writer got them, one path and a newline
    // each, whatever order the TOC has. The listed path is used because it can differ from the
    // member's path, as under the absolute-path flag.
    for (size_t i = 0; i < members.size(); ++i) expected += written.members[i].listedPath + "\n";
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);

    for (size_t i = 0; i < members.size(); ++i) {
        const std::vector<uint8_t>& data = members[i].data;
        const uint8_t* entry = archive.Find(written.members[i].listedPath);
        ASSERT_NE(entry, nullptr) << members[i].path;
        ASSERT_EQ(KobelArchive::EntryLength(entry), data.size());
        EXPECT_EQ(KobelArchive::IsStoredWhole(archive.header, entry),
                  members[i].storage == MemberStorage::kWhole);
        EXPECT_EQ(archive.Read(entry, 0, data.size()), data) << members[i].path;
        // Empty members are skipped, as the remainder by a size of 0 is undefined. The + 1 in the
        // length lets a range be empty or reach exactly to the member's end.
        for (int round = 0; round < 20 && !data.empty(); ++round) {
            const uint64_t offset = random() % data.size();
            const uint64_t length = random() % (data.size() - offset + 1);
            const std::vector<uint8_t> expect(
                data.begin() + static_cast<ptrdiff_t>(offset),
                data.begin() + static_cast<ptrdiff_t>(offset + length));
            ASSERT_EQ(archive.Read(entry, offset, length), expect)
                << members[i].path << " at " << offset << " for " << length;
        }
    }
}

TEST_P(KobelFormat, LocatesEveryBlockWhereTheWriterPutItWithOrWithoutIndex) {
    const FormatCase& c = GetParam();
    std::mt19937 random(7);
    const std::vector<ArchiveMember> members = MemberSet(c.blockSize, random);
    const WrittenArchive written =
        WriteArchive({.version = c.version, .blockSize = c.blockSize, .flags = c.flags}, members);
    Loaded archive(written.bytes);
    ASSERT_TRUE(archive.Mount());
    for (size_t i = 0; i < members.size(); ++i) {
        const test::WrittenMember& w = written.members[i];
        // Members stored whole have no blocks in the size table, so there is nothing to compare.
        if (w.firstBlock == kKobelStoredWhole) continue;
        const uint8_t* entry = archive.Find(w.listedPath);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(KobelArchive::EntryFirstBlock(entry), w.firstBlock);
        uint64_t offset = w.offset;
        for (size_t k = 0; k < w.storedSizes.size(); ++k) {
            // An empty index must give the same answer as the built one, which shows that the
            // index shortens the walk and does not change its result.
            for (std::span<const uint8_t> index :
                 {std::span<const uint8_t>(archive.index), std::span<const uint8_t>()}) {
                KobelBlockLocation where;
                ASSERT_TRUE(
                    KobelArchive::LocateBlock(archive.header, archive.toc, entry, index, k, where));
                EXPECT_EQ(where.fileOffset, offset) << w.listedPath << " block " << k;
                EXPECT_EQ(where.compressed, w.compressed[k]) << w.listedPath << " block " << k;
            }
            // A stored size of 0 stands for a full plain block, which still takes blockSize bytes
            // in the file. Adding 0 would shift the expected offset of the blocks behind it.
            offset += w.storedSizes[k] == 0 ? c.blockSize : w.storedSizes[k];
        }
    }
}

// The block sizes 65536 and 65537 lie on both sides of the step from two-byte to three-byte table
// entries. Entry sizes 31 and 36 are larger than the usual 30, so code that steps by a fixed entry
// size instead of tocEntrySize fails.
const FormatCase kFormatCases[] = {
    {"v1_256_unsorted", kKobelVersion1, 256, 0, 30, false},
    {"v1minor5_4096_sorted", 0x00010005, 4096, kKobelFlagTocSorted, 36, false},
    {"v3_256_sorted_zero", kKobelVersion3, 256, kKobelFlagTocSorted, 30, true},
    {"v3_4096_ignorecase", kKobelVersion3, 4096, kKobelFlagIgnoreCase, 30, false},
    {"v3_4096_absolute_sorted", kKobelVersion3, 4096, kKobelFlagAbsolutePaths | kKobelFlagTocSorted,
     30, true},
    {"v3_65536_all_flags", 0x0003FFFF, 65536,
     kKobelFlagIgnoreCase | kKobelFlagAbsolutePaths | kKobelFlagTocSorted | 0xF0, 30, false},
    {"v3_65537_sorted", kKobelVersion3, 65537, kKobelFlagTocSorted, 31, false},
    {"v1_65537_ignorecase_sorted", kKobelVersion1, 65537,
     kKobelFlagIgnoreCase | kKobelFlagTocSorted, 30, true},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, KobelFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KobelLookup, CaseFlagDecidesWhetherPathsDifferingInCaseMatch) {
    const std::vector<ArchiveMember> members = {{"Data/a.txt", {'x'}, MemberStorage::kPlain}};
    Loaded folded(WriteArchive({.flags = kKobelFlagIgnoreCase}, members).bytes);
    ASSERT_TRUE(folded.Mount());
    EXPECT_NE(folded.Find("DATA/A.TXT"), nullptr);
    // Compares pointers, so both spellings must reach the same entry and not just some entry.
    EXPECT_EQ(folded.Find("DATA/A.TXT"), folded.Find("data/a.txt"));

    Loaded exact(WriteArchive({.flags = 0}, members).bytes);
    ASSERT_TRUE(exact.Mount());
    EXPECT_NE(exact.Find("Data/a.txt"), nullptr);
    EXPECT_EQ(exact.Find("DATA/A.TXT"), nullptr);
    // Without the absolute-path flag paths are listed without a leading slash, and the lookup does
    // not strip one.
    EXPECT_EQ(exact.Find("/Data/a.txt"), nullptr);
}

TEST(KobelLookup, ManifestIsTheFirstZeroDigestUnsortedAndFoundByBisectionSorted) {
    const std::vector<ArchiveMember> members = {
        {"a", {'a'}, MemberStorage::kPlain},
        {"b", {'b'}, MemberStorage::kPlain},
        {"c", {'c'}, MemberStorage::kPlain},
    };
    // Left unmounted on purpose, since Mount would sort the TOC and set header.sorted. The entries
    // are a, b, the manifest at position 2, then c, whose digest is zeroed below.
    Loaded unsorted(WriteArchive({.flags = 0, .manifestPosition = 2}, members).bytes);
    // A second all-zero entry behind the manifest is never the one found.
    const size_t entrySize = unsorted.header.tocEntrySize;
    std::memset(unsorted.toc.data() + 3 * entrySize, 0, kKobelDigestSize);
    EXPECT_EQ(KobelArchive::FindManifest(unsorted.header, unsorted.toc),
              unsorted.toc.data() + 2 * entrySize);
    EXPECT_EQ(KobelArchive::FindManifest(unsorted.header, {}), nullptr);

    Loaded sorted(WriteArchive({.flags = kKobelFlagTocSorted}, members).bytes);
    ASSERT_TRUE(sorted.Mount());
    // An all-zero digest is the smallest possible, so sorting puts the manifest first.
    EXPECT_EQ(KobelArchive::FindManifest(sorted.header, sorted.toc), sorted.toc.data());
    // Only the first entry in memory, as a size query reads it.
    EXPECT_EQ(KobelArchive::FindManifest(sorted.header, std::span(sorted.toc).first(entrySize)),
              sorted.toc.data());
    for (const char* path : {"a", "b", "c"}) EXPECT_NE(sorted.Find(path), nullptr) << path;
    EXPECT_EQ(sorted.Find("d"), nullptr);
}

TEST(KobelLookup, SortingAnUnsortedTocMakesEveryMemberFindableByBisection) {
    std::vector<ArchiveMember> members;
    for (int i = 0; i < 200; ++i) {
        // Each member holds one byte with its own number, at most 199, so reading it back shows
        // that sorting moved whole entries and not digests alone.
        members.push_back({"file" + std::to_string(i), {uint8_t(i)}, MemberStorage::kPlain});
    }
    Loaded archive(WriteArchive({.flags = 0}, members).bytes);
    ASSERT_EQ(archive.header.sorted, 0);
    ASSERT_TRUE(archive.Mount());
    ASSERT_EQ(archive.header.sorted, 1);
    const size_t entrySize = archive.header.tocEntrySize;
    for (size_t i = 1; i < archive.header.tocEntryCount; ++i) {
        // Strictly less, so equal digests fail as well as wrong order. The 201 entries include the
        // manifest's.
        ASSERT_LT(KobelArchive::CompareDigests(archive.toc.data() + (i - 1) * entrySize,
                                               archive.toc.data() + i * entrySize),
                  0);
    }
    for (const ArchiveMember& member : members) {
        const uint8_t* entry = archive.Find(member.path);
        ASSERT_NE(entry, nullptr) << member.path;
        EXPECT_EQ(archive.Read(entry, 0, 1), member.data);
    }
}

// ---- Block rules on hand-set table values -----------------------------------------------

// Offset of table block b's size entry inside the TOC.
size_t TableEntry(const KobelHeader& header, uint64_t b) {
    return header.tocEntryCount * header.tocEntrySize + b * header.sizeWidth;
}

TEST(KobelBlocks, LastBlockIsPlainOnlyWhenItsSizeIsTheTail) {
    // 10000 bytes in 4096-byte blocks: the tail is 1808 bytes.
    std::mt19937 random(3);
    Loaded archive(
        WriteArchive({.flags = 0}, {{"m", RandomBytes(random, 10000), MemberStorage::kPlain}})
            .bytes);
    ASSERT_TRUE(archive.Mount());
    const uint8_t* entry = archive.Find("m");
    // Table blocks are counted over the whole archive, so the member's third block is found from
    // its first block and not assumed to be table block 2.
    const uint64_t last = KobelArchive::EntryFirstBlock(entry) + 2;
    // For the last block three values mean plain: the tail size 1808, 0 and the block size 4096.
    // The last two are located with 4096 stored bytes. Any other value is a zlib stream, even
    // 1809, one more than the tail.
    const struct {
        uint32_t stored;
        bool compressed;
        uint64_t storedSize;
    } cases[] = {{1808, false, 1808},
                 {0, false, 4096},
                 {4096, false, 4096},
                 {1000, true, 1000},
                 {1809, true, 1809}};
    for (const auto& c : cases) {
        // The index is not rebuilt after this write, so the loop compares the kind and size of the
        // block and leaves its file offset alone.
        StoreBigEndian(archive.toc.data() + TableEntry(archive.header, last), 2, c.stored);
        KobelBlockLocation where;
        ASSERT_TRUE(
            KobelArchive::LocateBlock(archive.header, archive.toc, entry, archive.index, 2, where));
        EXPECT_EQ(where.compressed, c.compressed) << c.stored;
        EXPECT_EQ(where.storedSize, c.storedSize) << c.stored;
        EXPECT_EQ(KobelArchive::RangeIsStored(archive.header, archive.toc, entry, archive.index,
                                              8192, 100),
                  !c.compressed);
    }
    // The same size on a block that is not the last one means a zlib stream.
    StoreBigEndian(archive.toc.data() + TableEntry(archive.header, last - 1), 2, 1808);
    KobelBlockLocation where;
    ASSERT_TRUE(
        KobelArchive::LocateBlock(archive.header, archive.toc, entry, archive.index, 1, where));
    EXPECT_TRUE(where.compressed);
}

TEST(KobelBlocks, WalksFromTheNearestIndexSlotInsideTheMember) {
    // Member a holds table blocks 0 to 15, member b blocks 16 to 40.
    std::mt19937 random(5);
    const WrittenArchive written =
        WriteArchive({.blockSize = 256, .flags = 0, .manifestStorage = MemberStorage::kWhole},
                     {{"a", RandomBytes(random, 16 * 256), MemberStorage::kPlain},
                      {"b", Mixed(random, 256, 25), MemberStorage::kCompressed}});
    Loaded archive(written.bytes);
    ASSERT_TRUE(archive.Mount());
    const uint8_t* b = archive.Find("b");
    ASSERT_EQ(KobelArchive::EntryFirstBlock(b), 16u);

    // Block 0 of b is table block 16: slot 1 is never consulted, the member's offset is.
    StoreBigEndian(archive.index.data() + 5, 5, 0xBADBAD);
    KobelBlockLocation where;
    ASSERT_TRUE(KobelArchive::LocateBlock(archive.header, archive.toc, b, archive.index, 0, where));
    EXPECT_EQ(where.fileOffset, KobelArchive::EntryOffset(b));

    // Block 8 of b is table block 24: the walk goes back from slot 2 (block 32).
    const uint64_t slot2 = 0x100000;
    StoreBigEndian(archive.index.data() + 10, 5, slot2);
    uint64_t back = 0;
    for (uint64_t t = 24; t < 32; ++t) {
        const uint64_t s = LoadBigEndian(archive.toc.data() + TableEntry(archive.header, t), 1);
        // The sizes of blocks 24 to 31 lie between the wanted block and slot 2, and a 0 counts as
        // 256 bytes here too.
        back += s == 0 ? 256 : s;
    }
    ASSERT_TRUE(KobelArchive::LocateBlock(archive.header, archive.toc, b, archive.index, 8, where));
    EXPECT_EQ(where.fileOffset, slot2 - back);
}

TEST(KobelBlocks, RangeIsStoredAtTheEdges) {
    std::mt19937 random(11);
    Loaded archive(
        WriteArchive({.flags = 0}, {{"p", RandomBytes(random, 8192), MemberStorage::kPlain},
                                    {"z", Words(random, 8192), MemberStorage::kCompressed},
                                    {"w", Words(random, 8192), MemberStorage::kWhole}})
            .bytes);
    ASSERT_TRUE(archive.Mount());
    // Looks the path up on each call, so it must name a member of this archive.
    const auto stored = [&](const char* path, uint64_t offset, uint64_t length) {
        return KobelArchive::RangeIsStored(archive.header, archive.toc, archive.Find(path),
                                           archive.index, offset, length);
    };
    EXPECT_TRUE(stored("p", 0, 8192));
    EXPECT_TRUE(stored("z", 4096, 0));  // empty range on a block boundary
    EXPECT_TRUE(stored("z", 8192, 0));
    EXPECT_FALSE(stored("z", 0, 1));
    EXPECT_TRUE(stored("w", 100, 8000));
    EXPECT_FALSE(stored("p", 8193, 0));           // starts past the end
    EXPECT_FALSE(stored("p", 8000, 193));         // ends past the end
    // 8192 + UINT64_MAX wraps to 8191, which would pass a plain comparison with the length 8192.
    EXPECT_FALSE(stored("w", 8192, UINT64_MAX));  // end overflows
}

// ---- Damaged tables ----------------------------------------------------------------------

struct TableDamage {
    const char* name;
    uint32_t firstBlock;
    uint64_t length;
    bool fits;
};

TEST(KobelBlocks, RefusesEntriesWhoseBlocksLeaveTheTable) {
    // Two members of 2 blocks each: the table has 4 entries, plus the manifest's one.
    Loaded base(WriteArchive({.flags = 0, .manifestStorage = MemberStorage::kWhole},
                             {{"a", std::vector<uint8_t>(8192, 'a'), MemberStorage::kPlain},
                              {"b", std::vector<uint8_t>(8192, 'b'), MemberStorage::kPlain}})
                    .bytes);
    ASSERT_EQ(KobelArchive::BlockCount(base.header), 4u);
    // The rule is first block + blocks <= 4, with blocks rounded up. 8193 bytes need 3 blocks, so
    // 2 + 3 = 5 is refused, while an empty member may start at 4. 0xFFFFFFFE + 2 is 0 in 32 bits,
    // so the sum has to be wider. An entry stored whole is exempt, even with the largest 40-bit
    // length.
    const TableDamage damages[] = {
        {"last member ends at the table's end", 2, 8192, true},
        {"one block too many", 2, 8193, false},
        {"starts inside, runs past", 3, 8192, false},
        {"empty member at the table's end", 4, 0, true},
        {"empty member past the end", 5, 0, false},
        {"first block near 2^32 wraps in 32 bits", 0xFFFFFFFE, 8192, false},
        {"40-bit length", 0, (uint64_t{1} << 40) - 1, false},
        {"stored whole is not in the table", kKobelStoredWhole, (uint64_t{1} << 40) - 1, true},
    };
    for (const TableDamage& d : damages) {
        Loaded archive(base.file);
        // Entry 2 is member b (the manifest is entry 0).
        uint8_t* entry = archive.toc.data() + 2 * archive.header.tocEntrySize;
        // The fields are overwritten before Mount, while the entries are still in the writer's
        // order and entry 2 is still b. The length field is 5 bytes wide.
        StoreBigEndian(entry + offsetof(KobelStoredTocEntry, firstBlock), 4, d.firstBlock);
        StoreBigEndian(entry + offsetof(KobelStoredTocEntry, length), 5, d.length);
        EXPECT_EQ(archive.Mount(), d.fits) << d.name;
    }
    Loaded shortToc(base.file);
    // The header still promises one byte more than the TOC holds, so the check has to compare the
    // header with the bytes it was really given.
    shortToc.toc.pop_back();
    EXPECT_FALSE(KobelArchive::BlocksFitTable(shortToc.header, shortToc.toc));
}

TEST(KobelBlocks, LocateRefusesABlockOutsideTheTable) {
    Loaded archive(
        WriteArchive({.flags = 0}, {{"a", std::vector<uint8_t>(8192, 'a'), MemberStorage::kPlain}})
            .bytes);
    ASSERT_TRUE(archive.Mount());
    const uint8_t* entry = archive.Find("a");
    const uint64_t blocks = KobelArchive::BlockCount(archive.header);
    KobelBlockLocation where;
    // LocateBlock counts blocks from the member's first one. This is the number that reaches the
    // last block of the table, and one more would read a size behind it.
    const uint64_t inside = blocks - 1 - KobelArchive::EntryFirstBlock(entry);
    EXPECT_TRUE(KobelArchive::LocateBlock(archive.header, archive.toc, entry, {}, inside, where));
    EXPECT_FALSE(
        KobelArchive::LocateBlock(archive.header, archive.toc, entry, {}, inside + 1, where));
}

// ---- The writer's own rule ---------------------------------------------------------------

TEST(KobelWriter, StoresPlainWhenTheStreamWouldReadAsPlain) {
    std::mt19937 random(13);
    // zlib stores 4085 random bytes in 4096: the size of a plain block. 256 random bytes take
    // more than the 255 that a one-byte size entry holds.
    const std::vector<uint8_t> tail = RandomBytes(random, 4096 + 4085);
    const std::vector<uint8_t> small = RandomBytes(random, 256);
    // zlib adds 2 header bytes, 5 for a stored block and 4 for the checksum, and 4085 + 11 = 4096.
    // The assertion below confirms this premise; with another size the test would not reach the
    // rule it is about.
    uLongf bound = compressBound(4085);
    std::vector<uint8_t> probe(bound);
    ASSERT_EQ(compress2(probe.data(), &bound, tail.data() + 4096, 4085, Z_BEST_COMPRESSION), Z_OK);
    ASSERT_EQ(bound, 4096u);

    const WrittenArchive big =
        WriteArchive({.flags = 0}, {{"tail", tail, MemberStorage::kCompressedAlways}});
    // The first block stays compressed, as its stream is longer than the block and its size cannot
    // be taken for a plain one. The tail's stream would have size 4096, which reads as plain, so
    // the writer stores the 4085 bytes as they are.
    EXPECT_EQ(big.members[0].compressed, (std::vector<bool>{true, false}));
    EXPECT_EQ(big.members[0].storedSizes[1], 4085u);
    const WrittenArchive tiny = WriteArchive({.blockSize = 256, .flags = 0},
                                             {{"small", small, MemberStorage::kCompressedAlways}});
    EXPECT_EQ(tiny.members[0].compressed, (std::vector<bool>{false}));
    // A full 256-byte block does not fit a one-byte entry either, so it is written as 0.
    EXPECT_EQ(tiny.members[0].storedSizes[0], 0u);

    for (const WrittenArchive* written : {&big, &tiny}) {
        Loaded archive(written->bytes);
        ASSERT_TRUE(archive.Mount());
        const uint8_t* entry = archive.Find(written->members[0].listedPath);
        const uint64_t length = KobelArchive::EntryLength(entry);
        EXPECT_EQ(archive.Read(entry, 0, length), written == &big ? tail : small);
    }
}

TEST(KobelWriter, PacksAFolderTreeByRelativePaths) {
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / "kobel-writer-folder";
    // A run that stopped at a failed assertion leaves its folder behind, and old files would
    // change the member count checked below.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "a" / "b");
    std::filesystem::create_directories(folder / "empty-dir");
    const std::pair<const char*, std::string> files[] = {
        {"top.txt", "top"}, {"a/x", std::string(10000, 'x')}, {"a/b/deep", ""}};
    for (const auto& [path, text] : files) {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the folder is packed.
        std::ofstream(folder / path, std::ios::binary) << text;
    }
    const std::vector<ArchiveMember> members =
        test::MembersFromFolder(folder, MemberStorage::kCompressed);
    // The empty directory gives no member, but the empty file a/b/deep does. Directory iteration
    // has no defined order, so the fixed order expected here depends on MembersFromFolder sorting
    // its result.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].path, "a/b/deep");
    EXPECT_EQ(members[1].path, "a/x");
    EXPECT_EQ(members[2].path, "top.txt");

    Loaded archive(WriteArchive({}, members).bytes);
    ASSERT_TRUE(archive.Mount());
    for (const auto& [path, text] : files) {
        const uint8_t* entry = archive.Find(path);
        ASSERT_NE(entry, nullptr) << path;
        const std::vector<uint8_t> bytes = archive.Read(entry, 0, text.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << path;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vesk2
