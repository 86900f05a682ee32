/*
 * Formats ops, file and directory handles, chunk ids, kind names and dates as text and compares
 * the results with expected strings. The handle tests follow one lifetime: open, read the text
 * while the handle is live, close or wait, then pass the same handle value again and look for a
 * DELETED state. Most texts go into a buffer on the stack and are copied to std::string before the
 * next call overwrites it. The date checks also cover the conversion to and from struct tm.
 */
#include "vesk2/core/debug_text.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"
#include "vesk2/core/chunk.h"

namespace vesk2 {
namespace {

TEST(DebugText, OpsShowTheirFieldsAndFreedOnesTheirState) {
    vesk2test::Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    vesk2test::ScratchDir dir;
    vesk2test::WriteFile(dir.file("f"), "0123456789");
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir.file("f").c_str(), nullptr), QEL_VESK_OK);
    static char buffer[4096];
    // The text must show done:0 and actCount:0, so the read is issued while the library is
    // suspended and resumed only after the text has been taken.
    qelVeskSuspend();
    const QelVeskOp op = qelVeskFHPread(nullptr, fh, buffer, 4096, 0);
    char text[512];
    const std::string inFlight = qelVeskOpToString(op, text, sizeof(text));
    char fhText[16];
    std::snprintf(fhText, sizeof(fhText), "h:0x%08X", fh);
    for (const char* part : std::initializer_list<const char*>{
             "what:OP_FH_PREADV", "done:0", "err:QEL_VESK_OK", fhText, "offset:0",
             "reqCount:4096, actCount:0", "rootChunk:"}) {
        EXPECT_NE(inFlight.find(part), std::string::npos) << part << " in " << inFlight;
    }
    EXPECT_EQ(inFlight.find("attr:"), std::string::npos);
    qelVeskResume();
    EXPECT_EQ(qelVeskOpSyncWait(op), QEL_VESK_OK);
    // The wait has given the op back, yet its old handle still finds the kind it had, now marked
    // DELETED.
    const std::string deleted = qelVeskOpToString(op, text, sizeof(text));
    EXPECT_EQ(deleted.rfind("op 0x", 0), 0u);
    EXPECT_NE(deleted.find("state:DELETED, what:OP_FH_PREADV"), std::string::npos) << deleted;
    char cut[16];
    qelVeskOpToString(op, cut, sizeof(cut));
    // A 16-byte buffer takes 15 characters and the terminator.
    EXPECT_EQ(std::strlen(cut), 15u);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

TEST(DebugText, FileAndDirectoryHandlesShowTheirRecordsAndClosedOnesTheirState) {
    vesk2test::Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    vesk2test::ScratchDir dir;
    const std::string path = dir.file("f");
    vesk2test::WriteFile(path, "0123456789");
    QelVeskFH fh = 0;
    QelVeskDH dh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, path.c_str(), nullptr), QEL_VESK_OK);
    // The open call takes its listing size in bytes, 0x12000, while the vector counts 8-byte
    // elements, 9216 of them, which also makes the storage 8-byte aligned.
    std::vector<uint64_t> listing(0x12000 / 8);
    ASSERT_EQ(qelVeskDHOpenSync(nullptr, &dh, dir.path().c_str(), listing.data(), 0x12000),
              QEL_VESK_OK);
    char head[32];
    char text[512];
    std::snprintf(head, sizeof(head), "fh 0x%08X:{ ", fh);
    const std::string file = qelVeskFHToString(fh, text, sizeof(text));
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(file.rfind(std::string(head) + "offset:0, size:10, nativeFH:", 0), 0u) << file;
    EXPECT_NE(file.find(", path:\"" + path + "\" }"), std::string::npos) << file;
    EXPECT_EQ(qelVeskFHToString(fh, nullptr, 0), file);  // into the next static text
    std::snprintf(head, sizeof(head), "dh 0x%08X:{ ", dh);
    const std::string directory = qelVeskDHToString(dh, text, sizeof(text));
    EXPECT_EQ(directory.rfind(std::string(head) + "nativeDH:0x", 0), 0u) << directory;
    EXPECT_NE(directory.find(", path:\"" + dir.path() + "\" }"), std::string::npos) << directory;
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    EXPECT_EQ(qelVeskDHCloseSync(nullptr, dh), QEL_VESK_OK);
    const std::string closed = qelVeskFHToString(fh, text, sizeof(text));
    // The offset and size from before the close are still shown after the state.
    EXPECT_NE(closed.find(":{ state:DELETED, offset:0, size:10,"), std::string::npos) << closed;
    EXPECT_NE(
        std::string(qelVeskDHToString(dh, text, sizeof(text))).find(":{ state:DELETED, nativeDH:"),
        std::string::npos);
}

TEST(DebugText, ChunksNamesAndDates) {
    char text[128];
    EXPECT_STREQ(ChunkToString(0xFFFF, text, sizeof(text)), "CHUNKID_INVALID");
    // A kind number without a name comes back as its decimal digits.
    EXPECT_STREQ(OpKindName(40), "40");
    EXPECT_STREQ(ChunkTypeName(CHUNK_FH_READ), "CHUNK_FH_READ");
    EXPECT_STREQ(qelVeskDateToString(0, text, sizeof(text)), "1970-01-01 00:00:00 UTC");
    // 1500000000 ns is one second and 500000000 ns; the fraction is printed here but left out for
    // the whole second above.
    EXPECT_STREQ(qelVeskDateToString(1500000000, text, sizeof(text)),
                 "1970-01-01 00:00:01.500000000 UTC");
    char* untouched = text;
    // A size of zero still returns the caller's pointer; only a null buffer selects a static text.
    EXPECT_EQ(qelVeskDateToString(0, untouched, 0), untouched);
    // Two static results in a row must not share storage, so both can be used in one message.
    char* a = qelVeskDateToString(0, nullptr, 0);
    char* b = qelVeskDateToString(0, nullptr, 0);
    EXPECT_NE(a, b);
}

TEST(DebugText, DatesRoundTripThroughTheirParts) {
    const int64_t seconds = 1767225600;  // 2026-01-01, across no particular zone
    struct tm parts;
    std::memset(&parts, 0, sizeof(parts));
    qelVeskDateToParts(static_cast<uint64_t>(seconds) * 1000000000ull, &parts);
    // tm_year counts from 1900, so 126 is 2026.
    EXPECT_EQ(parts.tm_year, 126);
    EXPECT_EQ(qelVeskDateFromParts(&parts), seconds * 1000000000ll);
    EXPECT_EQ(qelVeskDateFromParts(nullptr), 0);
}

}  // namespace
}  // namespace vesk2
