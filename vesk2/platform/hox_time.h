// Clocks, sleeps and calendar conversions of the platform layer. Microsecond times here are of
// the wall clock; the library's own monotonic nanosecond clock is HostMonotonicNs.
#pragma once

#include <cstdint>
#include <ctime>

namespace vesk2 {

// Wall clock: seconds x 1 000 000 + microseconds. Traps when the clock cannot be read.
int64_t HoxTimeNowUs();
// Wall clock in nanoseconds at microsecond resolution.
int64_t HoxDateNowNs();
// Monotonic clock in nanoseconds.
int64_t HostMonotonicNs();

// Held at the ends of the i64 range instead of overflowing, so a far deadline stays far.
constexpr int64_t HoxUsToNs(int64_t us) {
    if (us > INT64_MAX / 1000) return INT64_MAX;
    if (us < INT64_MIN / 1000) return INT64_MIN;
    return us * 1000;
}
// Rounds up for non-negative values, without overflow near INT64_MAX.
constexpr int64_t HoxNsToUs(int64_t ns) {
    if (ns < 0) return (ns + 999) / 1000;
    return ns / 1000 + (ns % 1000 != 0 ? 1 : 0);
}

// A sleep of ms milliseconds in microseconds, rounded up and held at INT64_MAX.
constexpr int64_t HoxMsToUs(int64_t ms) {
    return HoxNsToUs(ms > INT64_MAX / 1000000 ? INT64_MAX : ms * 1000000);
}

// Sleep at least one microsecond and until HoxTimeNowUs has reached the target; the first two
// trap on a negative duration.
void HoxSleepMs(int64_t ms);
void HoxSleepUs(int64_t us);
void HoxSleepUntilUs(int64_t targetUs);

// The calendar record read as UTC, in nanoseconds since 1970; 0 for null, a failed
// conversion or a date whose nanoseconds do not fit in an i64. The record is not changed.
int64_t HoxDateFromTm(const std::tm* calendar);
// Fills the record with the UTC calendar time of ns; null is returned unchanged.
std::tm* HoxDateToTm(uint64_t ns, std::tm* calendar);

}  // namespace vesk2
