#include "tarvo/base/clock.h"

#include <time.h>

#include <atomic>

namespace tarvo {
namespace {

std::atomic<uint64_t> gLastStamp{0};

}  // namespace

uint64_t monotonicNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t read = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
    uint64_t last = gLastStamp.load(std::memory_order_relaxed);
    uint64_t stamp;
    do {
        stamp = read > last ? read : last + 1;
    } while (!gLastStamp.compare_exchange_weak(last, stamp, std::memory_order_relaxed));
    return stamp;
}

}  // namespace tarvo
