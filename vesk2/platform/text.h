// The library's own C-string and memory routines, used in place of the C library's.
//
// They differ from their namesakes on purpose: StrCmp and StrNCmp compare bytes as signed
// chars, so a byte of 0x80 or more sorts before ASCII (archive listings and the exported path
// compare rely on that order); the case-insensitive compares fold only 'A' to 'Z'; the bounded
// copies return the length they wanted to write, as strlcpy does.
#pragma once

#include <cstdint>

namespace vesk2 {

// Byte i is i, except that 'A' to 'Z' fold to 'a' to 'z'.
struct CaseFoldTable {
    uint8_t bytes[256];
};

constexpr CaseFoldTable MakeCaseFoldTable() {
    CaseFoldTable table{};
    for (int i = 0; i < 256; ++i) {
        table.bytes[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    }
    return table;
}

inline constexpr CaseFoldTable kCaseFoldTable = MakeCaseFoldTable();

// First character equal to c (both as signed chars), or null; c = 0 finds the terminator.
const char* StrChr(const char* string, int c);
int StrCaseCmp(const char* a, const char* b);
int StrNCaseCmp(const char* a, const char* b, uint64_t n);
int StrCmp(const char* a, const char* b);
int StrNCmp(const char* a, const char* b, uint64_t n);
uint64_t StrLen(const char* string);
// Copies at most size - 1 bytes and terminates when size is not 0. Returns StrLen(src):
// a result of size or more means the copy was cut.
uint64_t StrLCpy(char* dst, const char* src, uint64_t size);
// Appends within size bytes in total. When dst holds no terminator within size bytes nothing
// is written and the result is size + StrLen(src); else StrLen(dst) + StrLen(src).
uint64_t StrLCat(char* dst, const char* src, uint64_t size);

// Difference of the first differing bytes, as unsigned values.
int MemCmp(const void* a, const void* b, uint64_t n);
// Copies forward, 64 bytes at a time while the ranges do not overlap.
void* MemCpy(void* dst, const void* src, uint64_t n);
// Correct for overlapping ranges.
void* MemMove(void* dst, const void* src, uint64_t n);
void* MemSet(void* dst, int c, uint64_t n);

}  // namespace vesk2
