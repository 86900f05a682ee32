// The stored layout of a Kobel archive: a read-only container of files whose members are found
// by the MD5 digest of their path and stored in fixed-size blocks, each plain or a zlib stream.
//
//   header        at offset 0: 32 bytes (version 1) or 48 bytes (version 3)
//   TOC           at the TOC offset: tocEntryCount entries of tocEntrySize bytes, then the
//                 block-size table up to the end of the TOC
//   member data   at the file offsets the TOC gives
//
// Every multi-byte field is big-endian and every stored field is read byte by byte: entries are
// 30 bytes or more and sit at any alignment. The structs below only fix the offsets; the reader
// never lays them over file bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk2 {

inline constexpr uint32_t kKobelMagic = 0x4B4F424Cu;  // "KOBL"
inline constexpr uint32_t kKobelCompressionNone = 0;
inline constexpr uint32_t kKobelCompressionZlib = 0x7A6C6962u;  // "zlib"

// Archive flags; other bits are ignored.
inline constexpr uint32_t kKobelFlagIgnoreCase = 0x1;     // digests of upper-cased paths
inline constexpr uint32_t kKobelFlagAbsolutePaths = 0x2;  // paths keep their leading "/"
inline constexpr uint32_t kKobelFlagTocSorted = 0x4;      // entries stored in digest order

inline constexpr uint32_t kKobelVersion1 = 0x00010000u;
inline constexpr uint32_t kKobelVersion3 = 0x00030000u;
inline constexpr uint32_t kKobelVersionMask = 0xFFFD0000u;  // major 1 or 3, any minor

inline constexpr uint32_t kKobelHeaderSizeV1 = 32;
inline constexpr uint32_t kKobelHeaderSizeV3 = 48;
inline constexpr uint32_t kKobelMinTocEntrySize = 30;
inline constexpr uint32_t kKobelMinBlockSize = 256;

// firstBlock of a member stored whole: its bytes lie plain and contiguous from its offset.
inline constexpr uint32_t kKobelStoredWhole = 0xFFFFFFFFu;

// One block-index slot holds the 40-bit file offset of every 16th block of the size table.
inline constexpr uint32_t kKobelBlocksPerIndexSlot = 16;
inline constexpr uint32_t kKobelIndexSlotBytes = 5;

struct KobelStoredHeader {
    uint8_t magic[4];
    uint8_t version[4];  // major in the high 16 bits, minor in the low 16 bits
    uint8_t compression[4];
    uint8_t tocLength[4];  // version 1: header plus TOC; version 3: TOC alone
    uint8_t tocEntrySize[4];
    uint8_t tocEntryCount[4];  // the manifest included
    uint8_t blockSize[4];      // uncompressed bytes per block
    uint8_t flags[4];
    uint8_t headerSize[8];  // version 3: file offset of the TOC
    uint8_t tocSize[8];     // version 3: length of the TOC
};
static_assert(sizeof(KobelStoredHeader) == 48);
static_assert(offsetof(KobelStoredHeader, version) == 4);
static_assert(offsetof(KobelStoredHeader, compression) == 8);
static_assert(offsetof(KobelStoredHeader, tocLength) == 12);
static_assert(offsetof(KobelStoredHeader, tocEntrySize) == 16);
static_assert(offsetof(KobelStoredHeader, tocEntryCount) == 20);
static_assert(offsetof(KobelStoredHeader, blockSize) == 24);
static_assert(offsetof(KobelStoredHeader, flags) == 28);
static_assert(offsetof(KobelStoredHeader, headerSize) == 32);
static_assert(offsetof(KobelStoredHeader, tocSize) == 40);

// The first 30 bytes of a TOC entry; the bytes after them, up to tocEntrySize, are ignored.
struct KobelStoredTocEntry {
    uint8_t digest[16];     // MD5 of the member's path; all zero for the manifest
    uint8_t firstBlock[4];  // first entry in the block-size table, or kKobelStoredWhole
    uint8_t length[5];      // uncompressed length, 40 bits
    uint8_t offset[5];      // file offset of the first block (of the bytes, when stored whole)
};
static_assert(sizeof(KobelStoredTocEntry) == kKobelMinTocEntrySize);
static_assert(offsetof(KobelStoredTocEntry, firstBlock) == 16);
static_assert(offsetof(KobelStoredTocEntry, length) == 20);
static_assert(offsetof(KobelStoredTocEntry, offset) == 25);

inline constexpr size_t kKobelDigestSize = sizeof(KobelStoredTocEntry::digest);

// Bytes per block-size table entry for a block size.
constexpr uint8_t KobelSizeWidth(uint32_t blockSize) {
    if (blockSize <= 0x100u) return 1;
    if (blockSize <= 0x10000u) return 2;
    if (blockSize <= 0x1000000u) return 3;
    return 4;
}

}  // namespace vesk2
