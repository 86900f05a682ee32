/*
 * Checks the string and memory helpers against worked values, and the overlapping moves against
 * std::memmove. The string tests pin down how bytes are compared, folded and searched, and what
 * the bounded copies return when the text doesn't fit. The memory tests use counting byte
 * patterns, so a byte that lands in the wrong place changes the result.
 */
#include "vesk2/platform/text.h"

#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace vesk2 {
namespace {

TEST(Text, ComparesBytesAsSignedCharsUnlikeMemCmp) {
    const char high[] = {static_cast<char>(0x80), 0};
    // As a signed char 0x80 is -128, below 'a' at 97; MemCmp sees it as 128, above.
    EXPECT_GT(StrCmp("a", high), 0);
    EXPECT_LT(MemCmp("a", high, 1), 0);
    EXPECT_EQ(StrCmp("abc", "abc"), 0);
    EXPECT_LT(StrCmp("ab", "abc"), 0);
    EXPECT_EQ(StrNCmp("abX", "abY", 2), 0);
    EXPECT_EQ(StrNCmp("a", "b", 0), 0);
    EXPECT_EQ(MemCmp("a", "b", 0), 0);
}

TEST(Text, CaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(StrCaseCmp("ABC", "abc"), 0);
    EXPECT_EQ(StrNCaseCmp("ABCx", "abcy", 3), 0);
    EXPECT_EQ(StrNCaseCmp("a", "b", 0), 0);
    // These are 91 and 123, 32 apart like a letter pair, so folding by flipping one bit would make
    // them equal.
    EXPECT_EQ(StrCaseCmp("[", "{"), '[' - '{');  // neighbours of the letters stay apart
    EXPECT_EQ(StrCaseCmp("\xC4", "\xE4"), 0xC4 - 0xE4);
    EXPECT_EQ(StrCaseCmp("Ab", "aC"), 'b' - 'c');
    for (int i = 0; i < 256; ++i) {
        const bool upper = i >= 'A' && i <= 'Z';
        EXPECT_EQ(kCaseFoldTable.bytes[i], upper ? i + 32 : i) << i;
    }
}

TEST(Text, FindsCharactersAndTheTerminator) {
    const char* text = "a/b\x90";
    EXPECT_EQ(StrChr(text, '/'), text + 1);
    EXPECT_EQ(StrChr(text, 0x90), text + 3);  // int 0x90 and the byte match as signed chars
    EXPECT_EQ(StrChr(text, 0), text + 4);
    EXPECT_EQ(StrChr(text, 'z'), nullptr);
    EXPECT_EQ(StrLen(""), 0u);
}

TEST(Text, BoundedCopiesReturnTheLengthTheyWanted) {
    char small[4];
    EXPECT_EQ(StrLCpy(small, "abcdef", sizeof(small)), 6u);
    EXPECT_STREQ(small, "abc");
    char untouched[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(StrLCpy(untouched, "abcdef", 0), 6u);
    EXPECT_EQ(untouched[0], 'x');

    char path[8] = "ab";
    EXPECT_EQ(StrLCat(path, "cd", sizeof(path)), 4u);
    EXPECT_STREQ(path, "abcd");
    // The wanted length is 4 + 6 = 10; only three more bytes and the terminator fit into 8.
    EXPECT_EQ(StrLCat(path, "efghij", sizeof(path)), 10u);
    EXPECT_STREQ(path, "abcdefg");
    char full[4] = {'a', 'b', 'c', 'd'};  // no terminator within size
    // With no terminator found, the old length counts as the size: 4 + 2 = 6, and nothing is
    // written.
    EXPECT_EQ(StrLCat(full, "xy", sizeof(full)), 6u);
    EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
}

TEST(Text, CopiesAndMovesForEveryOverlap) {
    // A move of 200 bytes overlaps itself at all of these shifts, so source bytes must be read
    // before they are overwritten.
    for (const int shift : {-70, -3, 0, 3, 70}) {
        SCOPED_TRACE(shift);
        std::vector<uint8_t> bytes(500);
        std::iota(bytes.begin(), bytes.end(), 0);
        std::vector<uint8_t> expected = bytes;
        std::memmove(expected.data() + 150 + shift, expected.data() + 150, 200);
        MemMove(bytes.data() + 150 + shift, bytes.data() + 150, 200);
        EXPECT_EQ(bytes, expected);
    }
    std::vector<uint8_t> source(203), target(203, 0);
    std::iota(source.begin(), source.end(), 1);
    EXPECT_EQ(MemCpy(target.data(), source.data(), source.size()), target.data());
    EXPECT_EQ(target, source);
    EXPECT_EQ(MemSet(target.data(), 7, 0), target.data());
    EXPECT_EQ(target[0], 1);
    MemSet(target.data(), 7, 3);
    EXPECT_EQ(target[2], 7);
    EXPECT_EQ(target[3], 4);
}

}  // namespace
}  // namespace vesk2
