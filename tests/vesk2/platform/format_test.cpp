/*
 * Pins down the exact text, returned length and cut-off behaviour of the project's own
 * printf-style formatter. Several results differ from standard C on purpose of the expectation, so
 * the strings here are the reference when the parser changes. Most checks go through a helper that
 * also compares the returned length with the stored text, while the last two tests call the
 * formatter directly to examine small and missing buffers.
 */
#include "vesk2/platform/format.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace vesk2 {
namespace {

// The length check holds only for results that fit in 255 characters, since a longer one would be
// counted in full but stored cut.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[256];
    const int32_t length = SNPrintf(buffer, sizeof(buffer), format, args...);
    EXPECT_EQ(length, static_cast<int32_t>(std::string(buffer).size())) << format;
    return buffer;
}

TEST(Formatter, IntegerDirectives) {
    EXPECT_EQ(Format("%5d|", 42), "   42|");
    EXPECT_EQ(Format("%-5d|", 42), "42   |");
    EXPECT_EQ(Format("%05d", -42), "-0042");
    EXPECT_EQ(Format("%.3d", 7), "007");
    // Standard C prints nothing for a zero with precision 0; this formatter keeps the digit.
    EXPECT_EQ(Format("%.0d", 0), "0");
    EXPECT_EQ(Format("%+d % d", 3, 3), "+3  3");
    EXPECT_EQ(Format("%#x %#X", 255, 255), "0xff 0XFF");
    EXPECT_EQ(Format("%#o", 8), "010");
    EXPECT_EQ(Format("%#x", 0), "0");
    EXPECT_EQ(Format("%08.3d", 5), "     005");  // a precision turns zero padding off
    // The width of 10 includes the prefix, leaving eight digits.
    EXPECT_EQ(Format("%#010x", 255), "0x000000ff");
    EXPECT_EQ(Format("%lld", int64_t{-1}), "-1");
    EXPECT_EQ(Format("%x", -1), "ffffffff");
    EXPECT_EQ(Format("%lx", int64_t{-1}), "ffffffffffffffff");
    EXPECT_EQ(Format("0x%08X", 0x80820024u), "0x80820024");
    // The smallest value has no positive counterpart in the same type, so negating it before
    // printing would overflow.
    EXPECT_EQ(Format("%lld", INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(Format("%d", INT_MIN), "-2147483648");
    EXPECT_EQ(Format("%lu", UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(Format("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
    EXPECT_EQ(Format("%*d|", -3, 1), "1  |");
    // After a negative '*' width a digit is already a precision; after 'l' it ends the directive.
    EXPECT_EQ(Format("[%*5d]", -3, 7), "[00007]");
    EXPECT_EQ(Format("[%l5d]", 7), "[d]");
    EXPECT_EQ(Format("%.*d", 4, 9), "0009");
    EXPECT_EQ(Format("%p %p", static_cast<void*>(nullptr), reinterpret_cast<void*>(0xabc)),
              "0 0xabc");
}

TEST(Formatter, TextCharacterAndUnsupportedDirectives) {
    EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(Format("%.2s", "abc"), "ab");
    EXPECT_EQ(Format("[%5s][%-4s]", "ab", "c"), "[   ab][c   ]");
    EXPECT_EQ(Format("%05s", "ab"), "   ab");
    // The width is ignored for a single character.
    EXPECT_EQ(Format("%5c", 'a'), "a");
    EXPECT_EQ(Format("%f|%8.2e", 1.5, 2.0), "UNSUP|UNSUP");
    // Unsupported length letters end the directive and vanish, and what follows is printed as
    // ordinary text.
    EXPECT_EQ(Format("%hd", 5), "d");
    EXPECT_EQ(Format("%zu", size_t{5}), "u");
    EXPECT_EQ(Format("100%%"), "100%");
    EXPECT_EQ(Format("a%-%b"), "ab");
    EXPECT_EQ(Format("end%"), "end");
    EXPECT_EQ(Format("end%-08l"), "end");
    // The argument after an unsupported float is still read in its place.
    EXPECT_EQ(Format("%f %d", 1.0, 7), "UNSUP 7");
}

TEST(Formatter, CountsTheWholeTextAndStoresWhatFits) {
    EXPECT_EQ(SNPrintf(nullptr, 100, "%d-%s", 1234, "abc"), 8);
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    // Size 1 leaves room for the terminator alone, so the second byte keeps its 'x'.
    EXPECT_EQ(SNPrintf(buffer, 1, "hello"), 5);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    EXPECT_EQ(SNPrintf(buffer, 4, "hello"), 5);
    EXPECT_STREQ(buffer, "hel");
    // Size 0 stores nothing, not even a terminator, so the earlier "hel" survives.
    EXPECT_EQ(SNPrintf(buffer, 0, "hello"), 5);
    EXPECT_STREQ(buffer, "hel");
}

TEST(Formatter, SafeFormatReportsCutsAndRefusesMissingParts) {
    char buffer[8] = "keep";
    EXPECT_FALSE(SafeSNPrintf(nullptr, 8, "x"));
    EXPECT_FALSE(SafeSNPrintf(buffer, 0, "x"));
    EXPECT_STREQ(buffer, "keep");
    // Seven digits and the terminator fill the eight bytes exactly. One digit more is reported as
    // cut, though the first seven are still stored.
    EXPECT_TRUE(SafeSNPrintf(buffer, sizeof(buffer), "%d", 1234567));
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_FALSE(SafeSNPrintf(buffer, sizeof(buffer), "%d", 12345678));
    EXPECT_STREQ(buffer, "1234567");
}

}  // namespace
}  // namespace vesk2
