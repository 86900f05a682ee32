/*
 * Checks how status codes become text and how they convert to signed 64-bit results and back.
 * Codes with a name print it and the others print as eight hex digits. The remaining tests cover
 * short, empty and null buffers, the last of which selects one of four rotating static texts.
 */
#include "vesk2/core/status.h"

#include <cstring>
#include <set>

#include <gtest/gtest.h>
#include <qel/vesk2.h>

namespace vesk2 {
namespace {

TEST(StatusText, NamesTheNamedCodesAndPrintsTheRestInHex) {
    struct Case {
        QelVeskStatus code;
        const char* text;
    };
    // Codes inside the error range can lack a name too, such as the one for BAD_MODE, and they
    // take the same hex form as values outside it.
    const Case cases[] = {
        {QEL_VESK_OK, "QEL_VESK_OK"},
        {QEL_VESK_IN_PROGRESS, "QEL_VESK_IN_PROGRESS"},
        {QEL_VESK_ERROR_UNIMPLEMENTED, "QEL_VESK_ERROR_UNIMPLEMENTED"},
        {QEL_VESK_ERROR_BAD_PATH, "QEL_VESK_ERROR_BAD_PATH"},
        {QEL_VESK_ERROR_EOF, "QEL_VESK_ERROR_EOF"},
        {QEL_VESK_ERROR_BAD_ARCHIVE, "QEL_VESK_ERROR_BAD_ARCHIVE"},
        {QEL_VESK_ERROR_BAD_MODE, "0x80820020"},
        {QEL_VESK_ERROR_BAD_FLAGS, "0x80820021"},
        {0x80820022u, "0x80820022"},
        {QEL_VESK_ERROR_EXISTS, "0x80820023"},
        {QEL_VESK_ERROR_DEFERRED, "0x80820024"},
        {2, "0x00000002"},
        {0x8002001Cu, "0x8002001C"},
        {0xFFFFFFF3u, "0xFFFFFFF3"},
    };
    for (const Case& c : cases) {
        char text[64];
        EXPECT_EQ(qelVeskErrorToString(c.code, text, sizeof(text)), text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(StatusText, EveryErrorIsNegativeAsInt32AndEveryNameIsDistinct) {
    std::set<std::string> names;
    for (QelVeskStatus code = QEL_VESK_ERROR_UNIMPLEMENTED; code <= QEL_VESK_ERROR_DEFERRED;
         ++code) {
        EXPECT_TRUE(IsError(code));
        // The code is taken as a signed 32-bit value and then widened: 0x80820010 becomes
        // -2138963952, the value checked for EOF below.
        EXPECT_LT(StatusToResult64(code), 0);
        EXPECT_EQ(StatusFromResult64(StatusToResult64(code)), code);
        char text[kStatusTextSize];
        FormatStatus(code, text, sizeof(text));
        // A text that was cut would fill exactly size - 1 characters, so a shorter one proves that
        // kStatusTextSize is large enough.
        EXPECT_LT(std::strlen(text), sizeof(text) - 1);
        names.insert(text);
    }
    // Unnamed codes count as well, since their hex texts differ from one another.
    EXPECT_EQ(names.size(), 37u);
    EXPECT_FALSE(IsError(QEL_VESK_IN_PROGRESS));
    EXPECT_EQ(StatusToResult64(QEL_VESK_ERROR_EOF), int64_t{-2138963952});
}

TEST(StatusText, CutsToShortBuffersAndLeavesAnEmptyOneAlone) {
    char four[4];
    qelVeskErrorToString(QEL_VESK_OK, four, sizeof(four));
    EXPECT_STREQ(four, "QEL");
    char untouched[4] = {'x', 'y', 'z', 'w'};
    // Not even a terminator is written when the size is zero, and the pointer still comes back.
    EXPECT_EQ(qelVeskErrorToString(QEL_VESK_OK, untouched, 0), untouched);
    EXPECT_EQ(untouched[0], 'x');
}

TEST(StatusText, StaticBuffersRotateThroughFour) {
    char* seen[5];
    for (char*& s : seen) s = qelVeskErrorToString(QEL_VESK_ERROR_BUSY, nullptr, 0);
    EXPECT_EQ(std::set<char*>(seen, seen + 4).size(), 4u);
    // The fifth call reuses the first buffer, so a static text lasts through three further calls.
    EXPECT_EQ(seen[4], seen[0]);
    EXPECT_STREQ(seen[4], "QEL_VESK_ERROR_BUSY");
}

}  // namespace
}  // namespace vesk2
