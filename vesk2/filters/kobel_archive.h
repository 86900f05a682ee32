// Interpretation of a Kobel archive (layout in kobel_format.h): header parsing and checking, TOC
// sorting and lookup, the in-memory block index and the location of a block in the file.
//
// The reader performs no I/O and allocates nothing. It works on the header and TOC bytes that
// the dearchiver has read into a mount buffer and on a block index laid out there. A TOC span
// holds the whole TOC (entries and block-size table, tocLength bytes) unless a function says
// otherwise; an entry is a pointer to its bytes inside such a span.
//
// Members: a member of length L with firstBlock F occupies table entries F to
// F + ceil(L / blockSize) - 1 and its blocks lie back to back in the file from its offset. A
// stored size of 0 means blockSize. A block is plain when its stored size is 0 or blockSize, or
// when it is the member's last block and its stored size is L mod blockSize; any other size is
// a complete zlib stream. So a writer must never emit a zlib stream of one of these lengths.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "vesk2/filters/kobel_format.h"

namespace vesk2 {

// The parsed header, in native byte order. The first 48 bytes (magic through tocSize) are what
// archive identity compares.
struct KobelHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t compression;
    uint32_t tocLength;  // bytes of the TOC alone, for every version
    uint32_t tocEntrySize;
    uint32_t tocEntryCount;
    uint32_t blockSize;
    uint32_t flags;
    uint64_t headerSize;  // file offset of the TOC
    uint64_t tocSize;
    uint8_t sizeWidth;  // bytes per block-size table entry
    uint8_t sorted;     // 1 once the TOC in memory is in digest order
};
static_assert(offsetof(KobelHeader, headerSize) == 32);
static_assert(offsetof(KobelHeader, tocSize) == 40);
inline constexpr size_t kKobelHeaderIdentityBytes = 48;

// Where block k of a member lies and how it is stored.
struct KobelBlockLocation {
    uint64_t storedSize;  // bytes in the file; blockSize for a full plain block
    uint64_t fileOffset;
    bool compressed;
};

namespace KobelArchive {

// Fills header from the first 48 bytes of the file. A version 1 tocLength counts the header:
// it is brought to the TOC alone (0 when it was 32 or less), with the TOC at offset 32.
void ParseHeader(KobelHeader& header, std::span<const uint8_t, sizeof(KobelStoredHeader)> raw);

// True when the magic, a major version of 1 or 3, a non-zero TOC that holds all the entries,
// a block size of at least 256 and an entry size of at least 30 bytes are all present.
bool CheckHeader(const KobelHeader& header);

// Number of entries in the block-size table; 0 for a header that fails CheckHeader.
uint64_t BlockCount(const KobelHeader& header);

// Bytes of the block index: 5 for every 16 table entries or part thereof.
uint64_t BlockIndexSize(const KobelHeader& header);

// True when every entry not stored whole keeps its blocks inside the block-size table:
// firstBlock + ceil(length / blockSize) <= BlockCount. An empty member may start at the end.
// BuildBlockIndex and LocateBlock rely on it: an archive that fails it must not be mounted.
bool BlocksFitTable(const KobelHeader& header, std::span<const uint8_t> toc);

// Sorts the entries by digest unless the archive says they already are; sets sorted.
void SortTOC(KobelHeader& header, std::span<uint8_t> toc);

// Unsigned byte-wise order of two 16-byte digests: the order of the TOC.
int CompareDigests(const uint8_t* a, const uint8_t* b);

// The manifest entry (all-zero digest), or nullptr. On an unsorted TOC the first such entry.
// toc may hold only the entries, or be empty (no TOC: nullptr).
const uint8_t* FindManifest(const KobelHeader& header, std::span<const uint8_t> toc);
// The entry with this digest, or nullptr; binary search once sorted, else the first match.
const uint8_t* FindByDigest(const KobelHeader& header, std::span<const uint8_t> toc,
                            const uint8_t* digest);
// The entry for a member path as the manifest lists it (upper-cased first when the archive
// ignores case), or nullptr.
const uint8_t* FindByPath(const KobelHeader& header, std::span<const uint8_t> toc,
                          std::string_view path);

// Digest of a member path under the archive's flags, as stored in its TOC entry.
void PathDigest(uint32_t flags, std::string_view path, uint8_t (&digest)[kKobelDigestSize]);

// Fields of an entry.
uint32_t EntryFirstBlock(const uint8_t* entry);
uint64_t EntryLength(const uint8_t* entry);  // 40 bits
uint64_t EntryOffset(const uint8_t* entry);  // 40 bits

// True when the member's bytes are plain and contiguous: stored whole or not compressed.
bool IsStoredWhole(const KobelHeader& header, const uint8_t* entry);

// Fills the block index (BlockIndexSize bytes, zeroed first): slot j holds the file offset of
// table block 16 j, 0 when unknown. Requires BlocksFitTable.
void BuildBlockIndex(const KobelHeader& header, std::span<const uint8_t> toc,
                     std::span<uint8_t> index);

// Locates block k of a member, walking from the nearest index slot (index may be empty) or from
// the member's offset. False only when the block lies outside the block-size table.
bool LocateBlock(const KobelHeader& header, std::span<const uint8_t> toc, const uint8_t* entry,
                 std::span<const uint8_t> index, uint64_t k, KobelBlockLocation& location);

// True when [offset, offset + length) lies inside the member and can be read straight from
// the file: every block it touches is plain (none at all for an empty range).
bool RangeIsStored(const KobelHeader& header, std::span<const uint8_t> toc, const uint8_t* entry,
                   std::span<const uint8_t> index, uint64_t offset, uint64_t length);

}  // namespace KobelArchive

}  // namespace vesk2
