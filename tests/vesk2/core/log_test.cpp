/*
 * Records time stamps into a ring, dumps it, and checks the printed lines, then checks the text
 * form of the current log time. PrintCapture collects the output, and each take returns only what
 * was printed since the previous one. The ring outlives a single test, so each sequence resets it
 * before recording.
 */
#include "vesk2/core/log.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/capture.h"

namespace vesk2 {
namespace {

const std::string kRule = std::string(80, '-') + "\n";

// getline drops the newline and gives no extra empty line for a final one, so comparisons with
// kRule add it back.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(TimeStamps, AnEmptyRingPrintsOnlyTheRuleAndItsNote) {
    vesk2test::PrintCapture capture;
    qelVeskTimeStampReset();
    qelVeskTimeStampDump();
    EXPECT_EQ(capture.take(), kRule + "Time stamp dump: no entries\n");
}

TEST(TimeStamps, TheDumpListsEntriesOldestFirstAndEmptiesTheRing) {
    vesk2test::PrintCapture capture;
    static const char* const kTags[] = {"first", "second"};
    // The ring holds 32768 entries. Filling it exactly is no overflow; 32774 records overwrite the
    // oldest six, so the first value listed is 6.
    struct Case {
        int records;
        bool overflow;
        int firstValue;
    } cases[] = {{3, false, 0}, {32768, false, 0}, {32769 + 5, true, 6}};
    for (const Case& c : cases) {
        qelVeskTimeStampReset();
        for (int i = 0; i < c.records; ++i) {
            qelVeskTimeStampRecord(kTags[i % 2], static_cast<uint32_t>(i));
        }
        qelVeskTimeStampDump();
        const std::vector<std::string> lines = Lines(capture.take());
        // Lines before the first entry: the rule, the title and the column heads, plus the
        // overflow note when there is one. One closing rule follows the entries.
        const size_t head = c.overflow ? 4 : 3;
        ASSERT_EQ(lines.size(), head + std::min(c.records, 32768) + 1) << c.records;
        EXPECT_EQ(lines[0] + "\n", kRule);
        if (c.overflow) {
            EXPECT_EQ(lines[1], "Overflowed while capturing timings");
        }
        EXPECT_EQ(lines[head - 2], "Time stamp dump:");
        EXPECT_EQ(lines[head - 1],
                  "    Thread           Tag                             Value    Absolute us  "
                  "  Delta us");
        EXPECT_EQ(lines.back() + "\n", kRule);
        // thread, tag, value in hex, absolute and delta microseconds, in their widths
        const std::regex entry("[0-9a-f]{16} (first|second) +([0-9a-f]+) +[0-9]+ +([0-9]+)");
        std::smatch m;
        EXPECT_EQ(lines[head].size(), 82u) << lines[head];
        ASSERT_TRUE(std::regex_match(lines[head], m, entry)) << lines[head];
        EXPECT_EQ(std::stoul(m[2].str(), nullptr, 16), static_cast<unsigned>(c.firstValue));
        // The first entry has no predecessor, so its delta is zero.
        EXPECT_EQ(m[3].str(), "0");
        ASSERT_TRUE(std::regex_match(lines[lines.size() - 2], m, entry));
        // Values are printed in hex: the last of 32774 records has the value 32773, shown as 8005.
        EXPECT_EQ(std::stoul(m[2].str(), nullptr, 16), static_cast<unsigned>(c.records - 1));
        // The previous dump emptied the ring, so a second one finds nothing.
        qelVeskTimeStampDump();
        EXPECT_EQ(capture.take(), kRule + "Time stamp dump: no entries\n");
    }
}

TEST(LogTimeStamp, WritesSecondsAndMicrosecondsRoundedUp) {
    char text[16];
    EXPECT_EQ(qelVeskLogTimeStamp(text, sizeof(text)), 0);
    EXPECT_TRUE(std::regex_match(std::string(text), std::regex("[0-9]+\\.[0-9]{6}"))) << text;
    // Nanoseconds are rounded up just as the text does, 1500 ns becoming 2 us. Plain division here
    // could make the later bound smaller than a correct text.
    const long long before = (qelVeskTimeNow() + 999) / 1000;
    qelVeskLogTimeStamp(text, sizeof(text));
    const long long after = (qelVeskTimeNow() + 999) / 1000;
    const char* dot = std::strchr(text, '.');
    ASSERT_NE(dot, nullptr);
    // The fraction always has six digits, so seconds times 1000000 plus the fraction gives back
    // the microseconds.
    const long long shown =
        std::stoll(std::string(text, static_cast<size_t>(dot - text))) * 1000000 +
        std::stoll(dot + 1);
    EXPECT_GE(shown, before);
    EXPECT_LE(shown, after);
}

}  // namespace
}  // namespace vesk2
