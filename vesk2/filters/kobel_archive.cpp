#include "vesk2/filters/kobel_archive.h"

#include <algorithm>

#include "vesk2/core/md5.h"
#include "vesk2/filters/big_endian.h"
#include "vesk2/platform/sort.h"

namespace vesk2::KobelArchive {

namespace {

constexpr uint8_t kZeroDigest[kKobelDigestSize] = {};

uint32_t HeaderField(std::span<const uint8_t, sizeof(KobelStoredHeader)> raw, size_t offset) {
    return static_cast<uint32_t>(LoadBigEndian(raw.data() + offset, 4));
}

uint64_t EntriesBytes(const KobelHeader& header) {
    return uint64_t{header.tocEntryCount} * header.tocEntrySize;
}

// Entries present in toc: the stated count, or fewer when only part of the TOC was given.
uint64_t EntriesIn(const KobelHeader& header, std::span<const uint8_t> toc) {
    if (header.tocEntrySize == 0) return 0;
    return std::min<uint64_t>(header.tocEntryCount, toc.size() / header.tocEntrySize);
}

// Stored size of table block b, with 0 read as blockSize. b < BlockCount.
uint64_t StoredSize(const KobelHeader& header, std::span<const uint8_t> toc, uint64_t b) {
    const uint64_t stored =
        LoadBigEndian(toc.data() + EntriesBytes(header) + b * header.sizeWidth, header.sizeWidth);
    return stored == 0 ? header.blockSize : stored;
}

// Number of the member's last table block (its first when it is empty).
uint64_t LastBlock(const KobelHeader& header, const uint8_t* entry) {
    const uint64_t length = EntryLength(entry);
    const uint64_t first = EntryFirstBlock(entry);
    return length == 0 ? first : first + (length - 1) / header.blockSize;
}

uint64_t IndexSlot(std::span<const uint8_t> index, uint64_t slot) {
    return LoadBigEndian(index.data() + slot * kKobelIndexSlotBytes, kKobelIndexSlotBytes);
}

int CompareEntries(const void* a, const void* b) {
    return CompareDigests(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b));
}

}  // namespace

void ParseHeader(KobelHeader& header, std::span<const uint8_t, sizeof(KobelStoredHeader)> raw) {
    header.magic = HeaderField(raw, offsetof(KobelStoredHeader, magic));
    header.version = HeaderField(raw, offsetof(KobelStoredHeader, version));
    header.compression = HeaderField(raw, offsetof(KobelStoredHeader, compression));
    header.tocLength = HeaderField(raw, offsetof(KobelStoredHeader, tocLength));
    header.tocEntrySize = HeaderField(raw, offsetof(KobelStoredHeader, tocEntrySize));
    header.tocEntryCount = HeaderField(raw, offsetof(KobelStoredHeader, tocEntryCount));
    header.blockSize = HeaderField(raw, offsetof(KobelStoredHeader, blockSize));
    header.flags = HeaderField(raw, offsetof(KobelStoredHeader, flags));
    if (header.version < kKobelVersion3) {
        header.tocLength =
            header.tocLength > kKobelHeaderSizeV1 ? header.tocLength - kKobelHeaderSizeV1 : 0;
        header.headerSize = kKobelHeaderSizeV1;
        header.tocSize = header.tocLength;
    } else {
        header.headerSize = LoadBigEndian(raw.data() + offsetof(KobelStoredHeader, headerSize), 8);
        header.tocSize = LoadBigEndian(raw.data() + offsetof(KobelStoredHeader, tocSize), 8);
    }
    header.sizeWidth = KobelSizeWidth(header.blockSize);
    header.sorted = (header.flags & kKobelFlagTocSorted) != 0 ? 1 : 0;
}

bool CheckHeader(const KobelHeader& header) {
    return header.tocLength != 0 && header.magic == kKobelMagic &&
           (header.version & kKobelVersionMask) == kKobelVersion1 &&
           header.tocLength >= EntriesBytes(header) && header.blockSize >= kKobelMinBlockSize &&
           header.tocEntrySize >= kKobelMinTocEntrySize;
}

uint64_t BlockCount(const KobelHeader& header) {
    if (!CheckHeader(header)) return 0;
    return (header.tocLength - EntriesBytes(header)) / header.sizeWidth;
}

uint64_t BlockIndexSize(const KobelHeader& header) {
    const uint64_t slots =
        (BlockCount(header) + kKobelBlocksPerIndexSlot - 1) / kKobelBlocksPerIndexSlot;
    return slots * kKobelIndexSlotBytes;
}

bool BlocksFitTable(const KobelHeader& header, std::span<const uint8_t> toc) {
    if (!CheckHeader(header) || toc.size() < header.tocLength) return false;
    const uint64_t blocks = BlockCount(header);
    for (uint64_t i = 0; i < header.tocEntryCount; ++i) {
        const uint8_t* entry = toc.data() + i * header.tocEntrySize;
        const uint32_t first = EntryFirstBlock(entry);
        if (first == kKobelStoredWhole) continue;
        const uint64_t length = EntryLength(entry);
        const uint64_t used = (length + header.blockSize - 1) / header.blockSize;
        if (uint64_t{first} + used > blocks) return false;
    }
    return true;
}

void SortTOC(KobelHeader& header, std::span<uint8_t> toc) {
    if ((header.flags & kKobelFlagTocSorted) == 0) {
        QSort(toc.data(), EntriesIn(header, toc), header.tocEntrySize, CompareEntries);
    }
    header.sorted = 1;
}

int CompareDigests(const uint8_t* a, const uint8_t* b) {
    for (size_t i = 0; i < kKobelDigestSize; ++i) {
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    }
    return 0;
}

const uint8_t* FindManifest(const KobelHeader& header, std::span<const uint8_t> toc) {
    return FindByDigest(header, toc, kZeroDigest);
}

const uint8_t* FindByDigest(const KobelHeader& header, std::span<const uint8_t> toc,
                            const uint8_t* digest) {
    const uint64_t count = EntriesIn(header, toc);
    if (count == 0) return nullptr;
    if (header.sorted != 0) {
        return static_cast<const uint8_t*>(BSearch(digest, toc.data(), static_cast<int64_t>(count),
                                                   header.tocEntrySize, CompareEntries));
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = toc.data() + i * header.tocEntrySize;
        if (CompareDigests(entry, digest) == 0) return entry;
    }
    return nullptr;
}

void PathDigest(uint32_t flags, std::string_view path, uint8_t (&digest)[kKobelDigestSize]) {
    MD5Context context;
    MD5Init(context);
    if ((flags & kKobelFlagIgnoreCase) == 0) {
        MD5Update(context, reinterpret_cast<const uint8_t*>(path.data()),
                  static_cast<int32_t>(path.size()));
    } else {
        // Upper-cases the ASCII letters a piece at a time, so that a path of any length works
        // without a copy of its own size.
        uint8_t piece[64];
        for (size_t done = 0; done < path.size(); done += sizeof(piece)) {
            const size_t n = std::min(sizeof(piece), path.size() - done);
            for (size_t i = 0; i < n; ++i) {
                const auto c = static_cast<uint8_t>(path[done + i]);
                piece[i] = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
            }
            MD5Update(context, piece, static_cast<int32_t>(n));
        }
    }
    MD5Final(context, digest);
}

const uint8_t* FindByPath(const KobelHeader& header, std::span<const uint8_t> toc,
                          std::string_view path) {
    uint8_t digest[kKobelDigestSize];
    PathDigest(header.flags, path, digest);
    return FindByDigest(header, toc, digest);
}

uint32_t EntryFirstBlock(const uint8_t* entry) {
    return static_cast<uint32_t>(LoadBigEndian(entry + offsetof(KobelStoredTocEntry, firstBlock),
                                               sizeof(KobelStoredTocEntry::firstBlock)));
}

uint64_t EntryLength(const uint8_t* entry) {
    return LoadBigEndian(entry + offsetof(KobelStoredTocEntry, length),
                         sizeof(KobelStoredTocEntry::length));
}

uint64_t EntryOffset(const uint8_t* entry) {
    return LoadBigEndian(entry + offsetof(KobelStoredTocEntry, offset),
                         sizeof(KobelStoredTocEntry::offset));
}

bool IsStoredWhole(const KobelHeader& header, const uint8_t* entry) {
    return EntryFirstBlock(entry) == kKobelStoredWhole ||
           header.compression == kKobelCompressionNone;
}

void BuildBlockIndex(const KobelHeader& header, std::span<const uint8_t> toc,
                     std::span<uint8_t> index) {
    std::fill(index.begin(), index.end(), uint8_t{0});
    for (uint64_t i = 0; i < header.tocEntryCount; ++i) {
        const uint8_t* entry = toc.data() + i * header.tocEntrySize;
        const uint32_t firstBlock = EntryFirstBlock(entry);
        if (firstBlock == kKobelStoredWhole || EntryLength(entry) < header.blockSize) continue;
        const uint64_t first = firstBlock;
        const uint64_t last = LastBlock(header, entry);
        // An entry whose first and last slots are known shares its blocks with one indexed
        // before it.
        if (IndexSlot(index, first / kKobelBlocksPerIndexSlot) != 0 &&
            IndexSlot(index, last / kKobelBlocksPerIndexSlot) != 0) {
            continue;
        }
        uint64_t offset = EntryOffset(entry);
        for (uint64_t b = first; b <= last; ++b) {
            if (b % kKobelBlocksPerIndexSlot == 0) {
                StoreBigEndian(index.data() + (b / kKobelBlocksPerIndexSlot) * kKobelIndexSlotBytes,
                               kKobelIndexSlotBytes, offset);
            }
            offset += StoredSize(header, toc, b);
        }
    }
}

bool LocateBlock(const KobelHeader& header, std::span<const uint8_t> toc, const uint8_t* entry,
                 std::span<const uint8_t> index, uint64_t k, KobelBlockLocation& location) {
    const uint32_t firstBlock = EntryFirstBlock(entry);
    if (firstBlock == kKobelStoredWhole) {
        location = {header.blockSize, EntryOffset(entry) + k * header.blockSize, false};
        return true;
    }
    const uint64_t first = firstBlock;
    const uint64_t b = first + k;
    if (b >= BlockCount(header)) return false;

    const uint64_t last = LastBlock(header, entry);
    uint64_t slot = (b + kKobelBlocksPerIndexSlot / 2) / kKobelBlocksPerIndexSlot;
    if (slot * kKobelBlocksPerIndexSlot > last) --slot;

    uint64_t at = first;
    uint64_t offset = EntryOffset(entry);
    if (!index.empty() && slot * kKobelBlocksPerIndexSlot > first) {
        at = slot * kKobelBlocksPerIndexSlot;
        offset = IndexSlot(index, slot);
    }
    for (; at < b; ++at) offset += StoredSize(header, toc, at);
    for (; at > b; --at) offset -= StoredSize(header, toc, at - 1);

    const uint64_t stored =
        LoadBigEndian(toc.data() + EntriesBytes(header) + b * header.sizeWidth, header.sizeWidth);
    const uint64_t length = EntryLength(entry);
    if (stored == 0 || stored == header.blockSize) {
        location = {header.blockSize, offset, false};
    } else if (b == last && stored == length % header.blockSize) {
        location = {stored, offset, false};
    } else {
        location = {stored, offset, true};
    }
    return true;
}

bool RangeIsStored(const KobelHeader& header, std::span<const uint8_t> toc, const uint8_t* entry,
                   std::span<const uint8_t> index, uint64_t offset, uint64_t length) {
    const uint64_t memberLength = EntryLength(entry);
    if (offset > memberLength || length > memberLength - offset) return false;
    if (header.compression == kKobelCompressionNone || IsStoredWhole(header, entry)) return true;

    const uint64_t end = offset + length;
    const uint64_t k0 = offset / header.blockSize;
    if (end == 0) return true;
    // The last block touched; an end on a block boundary does not touch the block after it.
    const uint64_t k1 = (end - 1) / header.blockSize;
    for (uint64_t k = k0; k <= k1; ++k) {
        KobelBlockLocation location;
        if (!LocateBlock(header, toc, entry, index, k, location) || location.compressed) {
            return false;
        }
    }
    return true;
}

}  // namespace vesk2::KobelArchive
