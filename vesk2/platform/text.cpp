/*
 * Implements string and memory routines as plain byte loops over a few shared helpers. The four
 * string compares differ only in the helper and the limit they pass, with UINT64_MAX standing for
 * no limit. StrLCat builds on StrLCpy, which copies through MemMove, and MemMove hands ranges that
 * do not overlap to MemCpy for block copying.
 */
#include "vesk2/platform/text.h"

#include <cstring>

namespace vesk2 {
namespace {

constexpr uint64_t kBlock = 64;

// Ranges that merely touch do not overlap. Equal pointers give false, so callers handle them
// beforehand.
bool Overlap(const uint8_t* a, const uint8_t* b, uint64_t n) {
    return (a < b && b < a + n) || (b < a && a < b + n);
}

// Folding goes to lower case, which decides the order against the characters between 'Z' and 'a':
// '_' (95) sorts before 'A', compared as 97.
int FoldedCompare(const char* a, const char* b, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        const int x = kCaseFoldTable.bytes[static_cast<uint8_t>(a[i])];
        const int y = kCaseFoldTable.bytes[static_cast<uint8_t>(b[i])];
        if (x != y) return x - y;
        // The bytes are equal here, so one zero means that both strings end.
        if (x == 0) return 0;
    }
    return 0;
}

// A byte as a signed char: 0x80 to 0xFF are -128 to -1.
int SignedByte(char c) {
    const int value = static_cast<uint8_t>(c);
    return value >= 0x80 ? value - 0x100 : value;
}

// 0xC3 counts as -61, so against 'a' (97) the result is -158, where an unsigned compare would give
// a positive one.
int SignedCompare(const char* a, const char* b, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        const int x = SignedByte(a[i]);
        const int y = SignedByte(b[i]);
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
    return 0;
}

}  // namespace

const char* StrChr(const char* string, int c) {
    // Only the low byte of c counts, as for a char compared with a char.
    const auto wanted = static_cast<uint8_t>(c);
    for (;; ++string) {
        // The match is tested before the terminator, or a search for 0 would return null.
        if (static_cast<uint8_t>(*string) == wanted) return string;
        if (*string == '\0') return nullptr;
    }
}

int StrCaseCmp(const char* a, const char* b) {
    return FoldedCompare(a, b, UINT64_MAX);
}
int StrNCaseCmp(const char* a, const char* b, uint64_t n) {
    return FoldedCompare(a, b, n);
}
int StrCmp(const char* a, const char* b) {
    return SignedCompare(a, b, UINT64_MAX);
}
int StrNCmp(const char* a, const char* b, uint64_t n) {
    return SignedCompare(a, b, n);
}

uint64_t StrLen(const char* string) {
    uint64_t length = 0;
    while (string[length] != '\0') ++length;
    return length;
}

// The source is measured to its terminator even when the copy is cut: "hello" into size 4 writes
// "hel" and returns 5.
uint64_t StrLCpy(char* dst, const char* src, uint64_t size) {
    const uint64_t length = StrLen(src);
    if (size != 0) {
        const uint64_t copied = length < size - 1 ? length : size - 1;
        MemMove(dst, src, copied);
        dst[copied] = '\0';
    }
    return length;
}

uint64_t StrLCat(char* dst, const char* src, uint64_t size) {
    uint64_t used = 0;
    while (used < size && dst[used] != '\0') ++used;
    // Size 0 also ends here, without a read of dst.
    if (used == size) return size + StrLen(src);
    // With "ab" in 5 bytes, appending "cdef" leaves room for 3: "cd" and the terminator are
    // written, and the result is 2 + 4 = 6.
    return used + StrLCpy(dst + used, src, size - used);
}

int MemCmp(const void* a, const void* b, uint64_t n) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (uint64_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] - y[i];
    }
    return 0;
}

void* MemCpy(void* dst, const void* src, uint64_t n) {
    auto* to = static_cast<uint8_t*>(dst);
    const auto* from = static_cast<const uint8_t*>(src);
    if (n == 0 || to == from) return dst;
    uint64_t i = 0;
    // std::memcpy requires separate ranges, so overlapping ones skip the blocks and go entirely
    // through the byte loop.
    if (!Overlap(to, from, n)) {
        for (; i + kBlock <= n; i += kBlock) std::memcpy(to + i, from + i, kBlock);
    }
    for (; i < n; ++i) to[i] = from[i];
    return dst;
}

void* MemMove(void* dst, const void* src, uint64_t n) {
    auto* to = static_cast<uint8_t*>(dst);
    const auto* from = static_cast<const uint8_t*>(src);
    if (n == 0 || to == from) return dst;
    if (!Overlap(to, from, n)) return MemCpy(dst, src, n);
    if (to < from) {
        for (uint64_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
        // With dst above src, a forward copy would overwrite source bytes before reading them:
        // "abc" moved up by one would become "aaa". Going from the end reads each byte first.
        for (uint64_t i = n; i > 0; --i) to[i - 1] = from[i - 1];
    }
    return dst;
}

void* MemSet(void* dst, int c, uint64_t n) {
    if (n != 0) std::memset(dst, c, n);
    return dst;
}

}  // namespace vesk2
