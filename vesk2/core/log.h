// The library's clock, its one output channel and its trace lines.
//
// Every log line, warning and dump goes through qelVeskLogPrintf, which hands the whole
// format to the print hook of QelVeskParams when one is set, else to the C library's vprintf
// followed by a flush. A traced line starts "<time> vesk2/<tag> 0x<thread> <name> " and is
// built only when its module's trace bit is set.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

#include "vesk2/core/params.h"
#include "vesk2/platform/hox_thread.h"

extern "C" {
QEL_VESK_API void qelVeskLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
QEL_VESK_API int32_t qelVeskVprintf(const char* format, va_list arguments);
QEL_VESK_API int32_t qelVeskLogTimeStamp(char* buffer, uint64_t size);
QEL_VESK_API int64_t qelVeskTimeNow(void);
}

namespace vesk2 {

inline constexpr int64_t kNsPerSecond = 1000000000;

// Writes one traced line when the trace bit is set. The format must be a literal.
#define VESK_TRACE(bit, tag, name, format, ...)                                             \
    do {                                                                                    \
        if (::vesk2::TraceOn(bit)) {                                                        \
            char vesk_trace_time_[16];                                                      \
            qelVeskLogTimeStamp(vesk_trace_time_, sizeof(vesk_trace_time_));                \
            qelVeskLogPrintf("%s vesk2/%-5s 0x%08llx %-15s " format, vesk_trace_time_, tag, \
                             static_cast<unsigned long long>(::vesk2::HoxThreadSelf()),     \
                             name __VA_OPT__(, ) __VA_ARGS__);                              \
        }                                                                                   \
    } while (0)

}  // namespace vesk2
