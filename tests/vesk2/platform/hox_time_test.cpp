/*
 * Checks unit conversions, sleeps and calendar conversion, mostly at the edges of the 64-bit
 * nanosecond range. Durations beyond that range are expected to saturate, while calendar dates
 * beyond it give 0.
 */
#include "vesk2/platform/hox_time.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace vesk2 {
namespace {

TEST(HoxTime, NanosecondsRoundUpToMicrosecondsWithoutOverflow) {
    EXPECT_EQ(HoxNsToUs(0), 0);
    EXPECT_EQ(HoxNsToUs(1), 1);
    EXPECT_EQ(HoxNsToUs(1000), 1);
    EXPECT_EQ(HoxNsToUs(1001), 2);
    // INT64_MAX ends in 807, so it rounds up; adding 999 before dividing would overflow here.
    EXPECT_EQ(HoxNsToUs(INT64_MAX), INT64_MAX / 1000 + 1);
    EXPECT_EQ(HoxUsToNs(7), 7000);
}

TEST(HoxTime, FarDurationsAndDeadlinesSaturateInsteadOfWrapping) {
    EXPECT_EQ(HoxUsToNs(INT64_MAX), INT64_MAX);
    // This is 9223372036854776 us, the first count whose product with 1000 passes INT64_MAX, by
    // 193.
    EXPECT_EQ(HoxUsToNs(INT64_MAX / 1000 + 1), INT64_MAX);
    EXPECT_EQ(HoxUsToNs(INT64_MIN), INT64_MIN);
    EXPECT_EQ(HoxMsToUs(0), 0);
    EXPECT_EQ(HoxMsToUs(3), 3000);
    // The limit is that of nanoseconds rounded up to microseconds, not INT64_MAX itself.
    EXPECT_EQ(HoxMsToUs(INT64_MAX), INT64_MAX / 1000 + 1);
    EXPECT_GT(HoxMsToUs(INT64_MAX / 1000000 + 1), 0);
    HoxSleepUntilUs(INT64_MIN);  // the farthest past: one short sleep, no overflow
}

TEST(HoxTime, WallClocksAgreeAndSleepsLastAtLeastTheirTime) {
    const int64_t us = HoxTimeNowUs();
    // Read after the microsecond clock, so that its value can only be equal or later.
    const int64_t ns = HoxDateNowNs();
    EXPECT_GE(ns / 1000, us);
    EXPECT_LT(ns / 1000 - us, 1000000);

    const int64_t before = HoxTimeNowUs();
    HoxSleepMs(0);
    EXPECT_GE(HoxTimeNowUs(), before + 1);
    const int64_t start = HoxTimeNowUs();
    HoxSleepUs(3000);
    EXPECT_GE(HoxTimeNowUs(), start + 3000);
    HoxSleepUntilUs(HoxTimeNowUs() - 5);  // past target: one short sleep
}

TEST(HoxTime, CalendarRecordsAreReadAndWrittenAsUtc) {
    std::tm summer{};  // 2024-07-01 12:30:05, inside daylight saving where there is one
    summer.tm_year = 124;
    summer.tm_mon = 6;
    summer.tm_mday = 1;
    summer.tm_hour = 12;
    summer.tm_min = 30;
    summer.tm_sec = 5;
    summer.tm_isdst = 1;
    const std::tm copy = summer;
    const int64_t ns = HoxDateFromTm(&summer);
    // The fields count as UTC despite the daylight saving flag; applying it would move the result
    // by an hour.
    EXPECT_EQ(ns, int64_t{1719837005} * 1000000000);
    EXPECT_EQ(summer.tm_isdst, copy.tm_isdst);
    EXPECT_EQ(HoxDateFromTm(nullptr), 0);

    std::tm back{};
    // The added 999999999 ns stay within the same second, so the seconds must read 5 and not round
    // up to 6.
    EXPECT_EQ(HoxDateToTm(static_cast<uint64_t>(ns) + 999999999, &back), &back);
    EXPECT_EQ(back.tm_year, 124);
    EXPECT_EQ(back.tm_mon, 6);
    EXPECT_EQ(back.tm_hour, 12);
    EXPECT_EQ(back.tm_sec, 5);
    EXPECT_EQ(HoxDateToTm(1, nullptr), nullptr);
}

TEST(HoxTime, ADateBeyondTheNanosecondRangeFailsInsteadOfWrapping) {
    std::tm date{};
    // A day of 0 would mean the last day of the month before.
    date.tm_mday = 1;
    date.tm_year = 362;  // 2262-01-01, still inside
    EXPECT_EQ(HoxDateFromTm(&date), int64_t{9214646400} * 1000000000);
    date.tm_year = 400;  // 2300-01-01
    EXPECT_EQ(HoxDateFromTm(&date), 0);
    date.tm_year = -300;  // 1600-01-01
    EXPECT_EQ(HoxDateFromTm(&date), 0);
}

}  // namespace
}  // namespace vesk2
