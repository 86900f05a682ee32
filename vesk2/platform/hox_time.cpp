#include "vesk2/platform/hox_time.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "vesk2/platform/trap.h"

namespace vesk2 {

int64_t HoxTimeNowUs() {
    timeval now{};
    HoxTrapUnless(gettimeofday(&now, nullptr) == 0);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

int64_t HoxDateNowNs() {
    return HoxUsToNs(HoxTimeNowUs());
}

int64_t HostMonotonicNs() {
    timespec now{};
    HoxTrapUnless(clock_gettime(CLOCK_MONOTONIC, &now) == 0);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

// now + us for a non-negative us, held at INT64_MAX for a sleep without end.
int64_t TargetAfterUs(int64_t us) {
    const int64_t now = HoxTimeNowUs();
    return us > INT64_MAX - now ? INT64_MAX : now + us;
}

}  // namespace

void HoxSleepUntilUs(int64_t targetUs) {
    for (;;) {
        const int64_t now = HoxTimeNowUs();
        // usleep takes at most a second on some hosts; longer waits go round the loop.
        const int64_t step =
            targetUs <= now ? 1 : (targetUs - now > 999999 ? 999999 : targetUs - now);
        usleep(static_cast<useconds_t>(step));
        if (HoxTimeNowUs() >= targetUs) return;
    }
}

void HoxSleepUs(int64_t us) {
    HoxTrapUnless(us >= 0);
    HoxSleepUntilUs(TargetAfterUs(us));
}

void HoxSleepMs(int64_t ms) {
    HoxTrapUnless(ms >= 0);
    HoxSleepUntilUs(TargetAfterUs(HoxMsToUs(ms)));
}

int64_t HoxDateFromTm(const std::tm* calendar) {
    if (calendar == nullptr) return 0;
    std::tm copy = *calendar;
    errno = 0;
    const time_t seconds = timegm(&copy);
    if (seconds == static_cast<time_t>(-1) && errno != 0) return 0;
    // A date outside about 1677 to 2262 has no nanosecond count: it fails like any other.
    constexpr int64_t kLimit = INT64_MAX / 1000000000;
    if (seconds > kLimit || seconds < -kLimit) return 0;
    return static_cast<int64_t>(seconds) * 1000000000;
}

std::tm* HoxDateToTm(uint64_t ns, std::tm* calendar) {
    if (calendar == nullptr) return calendar;
    const time_t seconds = static_cast<time_t>(ns / 1000000000u);
    HoxTrapUnless(gmtime_r(&seconds, calendar) != nullptr);
    return calendar;
}

}  // namespace vesk2
