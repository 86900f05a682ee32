// Queueing 4000 reads at scattered offsets while the library is suspended: every one goes
// through the I/O scheduler's insertion, with nothing taken out of the queue meanwhile.
#include <vector>

#include "bench_support.h"

namespace vesk2bench {
namespace {

constexpr int kQueued = 4000;

void Vesk2Queue4000ScatteredWhileSuspended(benchmark::State& state) {
    const std::string& path = WarmFile();
    // All 4000 operations exist at once, since none is deleted until the whole batch is queued, so
    // the operation storage must exceed kQueued.
    Started library({.ops = kQueued + 64});
    const QelVeskFH fh = OpenForReading(path);
    if (!library.ok() || fh == 0) {
        state.SkipWithError("the library did not start or the file did not open");
        return;
    }
    const std::vector<int64_t> offsets = RandomOffsets(kQueued, kFileSize, kSmallRead, kSmallRead);
    std::vector<uint8_t> buffers(static_cast<size_t>(kQueued) * kSmallRead);
    std::vector<QelVeskOp> ops(kQueued);
    int64_t highWater = 0;
    for (auto _ : state) {
        qelVeskResetHighWaterMarks();
        qelVeskSuspend();
        // Only the queueing calls lie between the two clock readings; suspending, resuming and
        // waiting stay out of the reported time.
        const int64_t start = NowNs();
        for (int i = 0; i < kQueued; ++i) {
            ops[i] = qelVeskFHPread(nullptr, fh, buffers.data() + i * kSmallRead, kSmallRead,
                                    offsets[i]);
        }
        const int64_t elapsed = NowNs() - start;
        QelVeskStatistics stats;
        qelVeskGetStatistics(&stats);
        highWater = stats.rows[4].highWater;
        // The statistics are taken before this call, while the reads are still queued, and the
        // waits below come after it because a suspended library takes nothing out of the queue.
        qelVeskResume();
        bool failed = false;
        for (const QelVeskOp op : ops) {
            // The non-short-circuit |= makes every operation be waited for and deleted even after
            // a failure, so no read is still writing into buffers when the next iteration reuses
            // them or the function returns.
            failed |= qelVeskOpWait(op) != QEL_VESK_OK;
            qelVeskOpDelete(op);
        }
        state.SetIterationTime(static_cast<double>(elapsed) / 1e9);
        if (failed) {
            state.SkipWithError("a queued read failed");
            break;
        }
    }
    state.counters["queued"] = static_cast<double>(highWater);
    state.counters["limit_ms"] = 500;
    qelVeskFHCloseSync(nullptr, fh);
}
BENCHMARK(Vesk2Queue4000ScatteredWhileSuspended)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk2bench
