// What the libQelVesk2 benchmarks share: a started library with the storage and threads a row
// asks for, a warm 64 MiB file, yardstick timing and thread-switch counts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <qel/vesk2.h>

#include "support/vesk2/library.h"

namespace vesk2bench {

inline constexpr int64_t kFileSize = 64ll << 20;
inline constexpr int64_t kSmallRead = 4096;

struct StartOptions {
    uint32_t ioThreadCount = 1;
    uint32_t ops = 256;
    uint32_t fileHandles = 64;
    uint8_t decompressorThreads = 2;
};

// The library started over storage of its own, stopped on destruction.
class Started {
public:
    explicit Started(const StartOptions& options = {});
    bool ok() const { return m_library.status() == QEL_VESK_OK; }

private:
    vesk2test::Library m_library;
};

// A 64 MiB file of random bytes in a scratch directory, read once so that it is in the page
// cache; made on first use and removed at exit.
const std::string& WarmFile();
// The scratch directory that holds the benchmarks' files.
const std::string& ScratchPath();

// Random offsets in [0, limit - length], multiples of `align`, from a fixed seed.
std::vector<int64_t> RandomOffsets(size_t count, int64_t limit, int64_t length, int64_t align);

// The median over `batches` batches of the time of one call of `step(i)`, in nanoseconds.
template <typename Step>
double MedianNs(Step&& step, int batches, int perBatch);

// Voluntary and involuntary context switches of the calling thread so far.
struct Switches {
    int64_t voluntary;
    int64_t involuntary;
};
Switches ThreadSwitches();

// Sets the row's figures: the yardstick, the ratio against it and the limit it must meet.
void Report(benchmark::State& state, const char* yardstickName, double yardstick, double ratio,
            double limit);

QelVeskFH OpenForReading(const std::string& path);

double Median(std::vector<double> values);

// Library calls and yardstick calls timed in alternating batches of `batch`, so that both see
// the same load on a shared machine. Each benchmark iteration is one pair of batches; the
// library's batch is the iteration's (manual) time.
struct Paired {
    double libraryNs = 0;    // median time of one library call
    double yardstickNs = 0;  // median time of one yardstick call
    double ratio = 0;        // median over the pairs of library time / yardstick time
    bool ok = true;
};
template <typename Library, typename Yardstick>
Paired RunPaired(benchmark::State& state, int batch, Library&& library, Yardstick&& yardstick);

// Elapsed wall time in nanoseconds from a monotonic clock.
int64_t NowNs();

template <typename Step>
double MedianNs(Step&& step, int batches, int perBatch) {
    std::vector<double> times;
    size_t i = 0;
    for (int b = 0; b < batches; ++b) {
        const int64_t start = NowNs();
        for (int k = 0; k < perBatch; ++k) step(i++);
        times.push_back(static_cast<double>(NowNs() - start) / perBatch);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

template <typename Library, typename Yardstick>
Paired RunPaired(benchmark::State& state, int batch, Library&& library, Yardstick&& yardstick) {
    std::vector<double> libraryNs, yardstickNs, ratios;
    size_t i = 0, j = 0;
    Paired paired;
    for (auto _ : state) {
        const int64_t start = NowNs();
        for (int k = 0; k < batch && paired.ok; ++k) paired.ok = library(i++);
        const int64_t middle = NowNs();
        for (int k = 0; k < batch; ++k) yardstick(j++);
        const int64_t end = NowNs();
        if (!paired.ok) {
            state.SkipWithError("a library call failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(middle - start) / 1e9);
        libraryNs.push_back(static_cast<double>(middle - start) / batch);
        yardstickNs.push_back(static_cast<double>(end - middle) / batch);
        ratios.push_back(static_cast<double>(middle - start) / static_cast<double>(end - middle));
    }
    if (paired.ok && !ratios.empty()) {
        paired.libraryNs = Median(libraryNs);
        paired.yardstickNs = Median(yardstickNs);
        paired.ratio = Median(ratios);
    }
    return paired;
}

}  // namespace vesk2bench
