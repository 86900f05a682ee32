// Writes Kobel archives for tests and for the make-fixture program. The library only reads
// archives; this writer follows the stored format in vesk2/filters/kobel_format.h and lets a
// test choose every version, flag, block size and way of storing a member.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk2/filters/kobel_format.h"

namespace vesk2::test {

enum class MemberStorage {
    kCompressed,        // each block as a zlib stream when that is shorter, else plain
    kCompressedAlways,  // each block as a zlib stream unless its size would read as plain
    kPlain,             // every block plain
    kWhole,             // stored whole: no block table entries
};

struct ArchiveMember {
    std::string path;  // member path; leading slashes follow the absolute-paths flag
    std::vector<uint8_t> data;
    MemberStorage storage = MemberStorage::kCompressed;
};

struct ArchiveOptions {
    uint32_t version = kKobelVersion3;  // major in the high 16 bits: 1 or 3
    uint32_t compression = kKobelCompressionZlib;
    uint32_t blockSize = 4096;
    uint32_t flags = kKobelFlagTocSorted;           // any bits; kKobelFlagTocSorted sorts the TOC
    uint32_t tocEntrySize = kKobelMinTocEntrySize;  // bytes past 30 are filled with 0xA5
    MemberStorage manifestStorage = MemberStorage::kCompressed;
    // Where the manifest sits in an unsorted TOC (clamped to the end); a sorted TOC has it
    // first, its digest being all zero.
    size_t manifestPosition = 0;
    // The manifest's text in place of the member paths joined by LF with a final LF.
    std::optional<std::string> manifestText = std::nullopt;
    // Full plain blocks record their stored size as 0 rather than as blockSize.
    bool fullPlainAsZero = false;
};

// Where the writer put a member: for tests that check the reader against the writer's layout.
struct WrittenMember {
    std::string listedPath;  // the path as the manifest lists it
    uint8_t digest[kKobelDigestSize];
    uint32_t firstBlock;
    uint64_t offset;
    std::vector<uint32_t> storedSizes;  // per block, as recorded in the table (0 = blockSize)
    std::vector<bool> compressed;       // per block
};

struct WrittenArchive {
    std::vector<uint8_t> bytes;
    std::vector<WrittenMember> members;  // in the order given, the manifest last
    uint64_t tocOffset = 0;
    uint64_t tocLength = 0;  // the TOC alone
    uint64_t blockCount = 0;
};

// Builds an archive. Throws std::invalid_argument when the options or members cannot be
// stored (a field that does not fit its width, an entry size below 30).
// Random bytes from a fixed seed, for members that do not compress.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

WrittenArchive WriteArchive(const ArchiveOptions& options,
                            const std::vector<ArchiveMember>& members);

// Every regular file below folder, as members with relative paths and "/" separators, in
// path order.
std::vector<ArchiveMember> MembersFromFolder(const std::filesystem::path& folder,
                                             MemberStorage storage);

}  // namespace vesk2::test
