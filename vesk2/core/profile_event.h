// The numbers of the profiling callback's events (QelVeskProfileRecord::event), which a
// profiler keys on. Events kOpen to kDirClose carry a QelVeskProfileIODetail; the scheduling
// events carry the thread, the chunk and its type.
#pragma once

#include <cstdint>

namespace vesk2 {

enum class ProfileEvent : uint8_t {
    kOpen = 0,
    kRead = 1,
    kWrite = 2,
    kClose = 3,
    kStat = 4,
    kSync = 5,
    kDirOpen = 6,
    kDirRead = 7,
    kDirClose = 8,
    kScheduleTree = 9,
    kUnscheduleOp = 10,
    kAddToSchedule = 11,
    kRemoveFromSchedule = 12,
};

}  // namespace vesk2
