/*
 * Provides the clock and date calls, sends printed text to the hook or to stdout, and keeps a ring
 * of timing marks. Recording a mark just claims a slot and fills it, with no formatting. The text
 * is made later, when the dump walks the ring from its oldest entry, prints through the same
 * channel as the log lines and then resets the ring.
 */
#include "vesk2/core/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vesk2/platform/format.h"
#include "vesk2/platform/hox_time.h"

namespace vesk2 {
namespace {

inline constexpr int32_t kStampCapacity = 32768;
// A marker, not a true count: 32768 means the ring is exactly full with nothing lost, while 32769
// means older entries were overwritten.
inline constexpr int32_t kStampOverflow = kStampCapacity + 1;

struct TimeStamp {
    // The pointer is kept, not the characters, so the tag must stay valid until the dump has
    // printed it.
    const char* tag;
    uint32_t value;
    uint64_t thread;
    int64_t time;
};

// Recorded without locks; dump and reset are for a quiet moment.
TimeStamp g_stamps[kStampCapacity];
// The next slot to write, which after a wrap is also the oldest entry.
std::atomic<int32_t> g_stampPosition{0};
std::atomic<int32_t> g_stampCount{0};

// The nine calendar fields that callers pass; their record may be shorter than the C
// library's tm, so only these are read or written.
struct CalendarFields {
    // The order must match the leading int members of the caller's record, because the whole block
    // is moved with memcpy.
    int32_t second, minute, hour, day, month, year, weekday, yearDay, dst;
};

void CopyFromCaller(const std::tm& caller, std::tm& local) {
    CalendarFields fields;
    std::memcpy(&fields, &caller, sizeof(fields));
    // Clears members beyond the nine, such as a time zone field where the C library has one, so
    // that the conversion does not read indeterminate values.
    std::memset(&local, 0, sizeof(local));
    local.tm_sec = fields.second;
    local.tm_min = fields.minute;
    local.tm_hour = fields.hour;
    local.tm_mday = fields.day;
    local.tm_mon = fields.month;
    local.tm_year = fields.year;
    local.tm_wday = fields.weekday;
    local.tm_yday = fields.yearDay;
    local.tm_isdst = fields.dst;
}

void CopyToCaller(const std::tm& local, std::tm& caller) {
    const CalendarFields fields{local.tm_sec,  local.tm_min,  local.tm_hour,
                                local.tm_mday, local.tm_mon,  local.tm_year,
                                local.tm_wday, local.tm_yday, local.tm_isdst};
    std::memcpy(&caller, &fields, sizeof(fields));
}

}  // namespace
}  // namespace vesk2

using namespace vesk2;

extern "C" {

QEL_VESK_API int64_t qelVeskTimeNow(void) {
    return HostMonotonicNs();
}
// Library time is already in nanoseconds, so this conversion and its inverse return their
// argument.
QEL_VESK_API int64_t qelVeskTimeToNs(int64_t time) {
    return time;
}
QEL_VESK_API int64_t qelVeskNsToTime(int64_t ns) {
    return ns;
}
QEL_VESK_API int64_t qelVeskDateNow(void) {
    return HoxDateNowNs();
}

QEL_VESK_API int64_t qelVeskDateFromParts(const struct tm* parts) {
    if (parts == nullptr) return 0;
    std::tm local;
    CopyFromCaller(*parts, local);
    return HoxDateFromTm(&local);
}

QEL_VESK_API struct tm* qelVeskDateToParts(uint64_t ns, struct tm* parts) {
    if (parts == nullptr) return parts;
    std::tm local;
    std::memset(&local, 0, sizeof(local));
    HoxDateToTm(ns, &local);
    CopyToCaller(local, *parts);
    return parts;
}

QEL_VESK_API int32_t qelVeskVprintf(const char* format, va_list arguments) {
    // The hook is loaded once into a local, so an update that clears it between the test and the
    // call cannot lead to a call through null.
    const QelVeskVprintfHook hook = LoadRelaxed(g_VeskParams.pVprintf);
    if (hook != nullptr) return hook(format, arguments);
    const int result = std::vprintf(format, arguments);
    std::fflush(stdout);
    return result;
}

QEL_VESK_API void qelVeskLogPrintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    qelVeskVprintf(format, arguments);
    va_end(arguments);
}

QEL_VESK_API int32_t qelVeskLogTimeStamp(char* buffer, uint64_t size) {
    // Rounds up to whole microseconds before the split, so that a carry reaches the seconds:
    // 1999999001 ns becomes 2000000000 and prints as "2.000000".
    const int64_t t = qelVeskTimeNow() + 999;
    const int64_t seconds = t / kNsPerSecond;
    const int64_t micros = t / 1000 - seconds * 1000000;
    SNPrintf(buffer, size, "%lld.%06lld", static_cast<long long>(seconds),
             static_cast<long long>(micros));
    return 0;
}

QEL_VESK_API void qelVeskTimeStampRecord(const char* tag, uint32_t value) {
    // The time is taken before the slot is claimed, so retries on the slot do not count. Threads
    // may therefore claim slots in another order than their times, and a delta in the dump can be
    // negative.
    const int64_t now = qelVeskTimeNow();
    int32_t slot = g_stampPosition.load(std::memory_order_relaxed);
    // The exchange stores the wrapped index, so the position stays within 0 to 32767; a failed
    // attempt reloads slot and computes the successor again.
    while (!g_stampPosition.compare_exchange_weak(slot, (slot + 1) % kStampCapacity,
                                                  std::memory_order_relaxed)) {
    }
    const int32_t before = g_stampCount.fetch_add(1, std::memory_order_relaxed);
    // Once the ring has wrapped, each record adds 1 and then puts the marker back, which keeps the
    // counter from climbing until it overflows.
    if (before >= kStampCapacity) g_stampCount.store(kStampOverflow, std::memory_order_relaxed);
    TimeStamp& entry = g_stamps[slot];
    entry.thread = HoxThreadSelf();
    entry.time = now;
    entry.tag = tag;
    entry.value = value;
}

QEL_VESK_API void qelVeskTimeStampReset(void) {
    g_stampPosition.store(0, std::memory_order_relaxed);
    g_stampCount.store(0, std::memory_order_relaxed);
}

QEL_VESK_API void qelVeskTimeStampDump(void) {
    static const char kRule[] =
        "--------------------------------------------------------------------------------\n";
    qelVeskLogPrintf("%s", kRule);
    const int32_t count = g_stampCount.load(std::memory_order_relaxed);
    int32_t first = 0;
    int32_t entries = count;
    if (count >= kStampOverflow) {
        qelVeskLogPrintf("Overflowed while capturing timings\n");
        // After a wrap the oldest entry is the one due to be overwritten next. Without a wrap the
        // entries begin at slot 0, where a reset puts the position.
        first = g_stampPosition.load(std::memory_order_relaxed);
        entries = kStampCapacity;
    } else if (count == 0) {
        qelVeskLogPrintf("Time stamp dump: no entries\n");
        return;
    }
    qelVeskLogPrintf("Time stamp dump:\n");
    qelVeskLogPrintf("%-16s %-32s %8s %-16s %-6s\n", "    Thread", "    Tag", " Value",
                     "   Absolute us", " Delta us");
    // Starting from the first entry's own time makes the first delta 0.
    int64_t previous = g_stamps[first].time;
    for (int32_t i = 0; i < entries; ++i) {
        // Wraps the walk: with first at 5, i = 32763 reaches slot 0.
        const TimeStamp& entry = g_stamps[(first + i) % kStampCapacity];
        qelVeskLogPrintf("%016llx %-32s %8x %16lld %6lld\n",
                         static_cast<unsigned long long>(entry.thread),
                         entry.tag != nullptr ? entry.tag : "", entry.value,
                         static_cast<long long>((entry.time + 999) / 1000),
                         static_cast<long long>((entry.time - previous + 999) / 1000));
        previous = entry.time;
    }
    qelVeskLogPrintf("%s", kRule);
    qelVeskTimeStampReset();
}

}  // extern "C"
