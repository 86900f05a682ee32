// Reads of a warm 64 MiB file through the library, each row beside plain pread on the same
// file in the same run: random 4 KiB synchronous reads (from the kernel and from the RAM
// cache), one 64 MiB read, and asynchronous 4 KiB reads kept 32 in flight.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "bench_support.h"

namespace vesk2bench {
namespace {

constexpr size_t kOffsetCount = 1 << 16;
constexpr int64_t kCacheBlock = 65536;

// The pread yardstick for random 4 KiB reads of the warm file.
double PreadNs(const std::string& path, const std::vector<int64_t>& offsets, uint8_t* buffer) {
    const int fd = open(path.c_str(), O_RDONLY);
    const double ns = MedianNs(
        [&](size_t i) {
            benchmark::DoNotOptimize(pread(fd, buffer, kSmallRead, offsets[i % kOffsetCount]));
        },
        7, 20000);
    close(fd);
    return ns;
}

// Random 4 KiB synchronous reads through the library, paired with plain pread at the same
// offsets of the same file.
void RandomSyncReads(benchmark::State& state, QelVeskFH fh, const std::string& path) {
    const std::vector<int64_t> offsets =
        RandomOffsets(kOffsetCount, kFileSize, kSmallRead, kSmallRead);
    alignas(64) static uint8_t buffer[kSmallRead];
    const int fd = open(path.c_str(), O_RDONLY);
    const Switches before = ThreadSwitches();
    const Paired paired = RunPaired(
        state, 256,
        [&](size_t i) {
            return qelVeskFHPreadSync(nullptr, fh, buffer, kSmallRead, offsets[i % kOffsetCount]) ==
                   kSmallRead;
        },
        [&](size_t i) {
            benchmark::DoNotOptimize(pread(fd, buffer, kSmallRead, offsets[i % kOffsetCount]));
        });
    const Switches after = ThreadSwitches();
    close(fd);
    // Both halves of every pair ran on this thread: the switches are counted over the pairs.
    const double reads = static_cast<double>(state.iterations()) * 256;
    Report(state, "pread_ns", paired.yardstickNs, paired.ratio, 2.5);
    state.counters["read_ns"] = paired.libraryNs;
    state.counters["vcsw_per_read"] =
        static_cast<double>(after.voluntary - before.voluntary) / reads;
    state.counters["ivcsw_per_read"] =
        static_cast<double>(after.involuntary - before.involuntary) / reads;
}

void Vesk2RandomPreadSync4K(benchmark::State& state) {
    const std::string& path = WarmFile();
    Started library;
    const QelVeskFH fh = OpenForReading(path);
    if (!library.ok() || fh == 0) {
        state.SkipWithError("the library did not start or the file did not open");
        return;
    }
    RandomSyncReads(state, fh, path);
    qelVeskFHCloseSync(nullptr, fh);
}
BENCHMARK(Vesk2RandomPreadSync4K)->UseManualTime();

void Vesk2RandomPreadSync4KCacheHit(benchmark::State& state) {
    const std::string& path = WarmFile();
    Started library;
    // Room for every block of the file: the path record, then a block and its 64-byte entry.
    const uint64_t blocks = kFileSize / kCacheBlock;
    const uint64_t workBytes = ((1024 + 0x50) & ~7ull) + blocks * (kCacheBlock + 64);
    std::vector<uint64_t> work(workBytes / 8 + 1);
    const std::string prefix = ScratchPath();
    QelVeskRamCacheContext cache{};
    cache.sizeOfContext = sizeof(cache);
    cache.workBufferSize = workBytes;
    cache.blockSize = kCacheBlock;
    cache.pWorkBuffer = work.data();
    cache.pPath = prefix.c_str();
    if (!library.ok() || qelVeskIOFilterAdd(0, qelVeskIOFilterCache, &cache) != QEL_VESK_OK) {
        state.SkipWithError("the cache could not be installed");
        return;
    }
    const QelVeskFH fh = OpenForReading(path);
    // A miss fills the block that holds the read's last byte: one read inside each block.
    alignas(64) static uint8_t buffer[kSmallRead];
    for (int64_t b = 0; b < kFileSize; b += kCacheBlock) {
        qelVeskFHPreadSync(nullptr, fh, buffer, kSmallRead, b);
    }
    if (fh == 0 || qelVeskCacheContainsFileRangeSync(path.c_str(), 0, kFileSize) < 0) {
        state.SkipWithError("the file is not all in the cache");
    } else {
        RandomSyncReads(state, fh, path);
    }
    qelVeskFHCloseSync(nullptr, fh);
    qelVeskIOFilterRemove(0);
}
BENCHMARK(Vesk2RandomPreadSync4KCacheHit)->UseManualTime();

void Vesk2WholeFileRead(benchmark::State& state) {
    const std::string& path = WarmFile();
    Started library({.ioThreadCount = static_cast<uint32_t>(state.range(0))});
    const QelVeskFH fh = OpenForReading(path);
    if (!library.ok() || fh == 0) {
        state.SkipWithError("the library did not start or the file did not open");
        return;
    }
    std::vector<uint8_t> buffer(kFileSize);
    const int fd = open(path.c_str(), O_RDONLY);
    const Paired paired = RunPaired(
        state, 1,
        [&](size_t) {
            return qelVeskFHPreadSync(nullptr, fh, buffer.data(), kFileSize, 0) == kFileSize;
        },
        [&](size_t) { benchmark::DoNotOptimize(pread(fd, buffer.data(), kFileSize, 0)); });
    close(fd);
    state.SetBytesProcessed(state.iterations() * kFileSize);
    // Rates: pread's time over the library's.
    Report(state, "pread_ms", paired.yardstickNs / 1e6, paired.ratio > 0 ? 1 / paired.ratio : 0,
           0.9);
    qelVeskFHCloseSync(nullptr, fh);
}
// The argument is the I/O scheduler's thread count.
BENCHMARK(Vesk2WholeFileRead)->Arg(1)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void Vesk2AsyncReads32InFlight(benchmark::State& state) {
    constexpr size_t kInFlight = 32;
    const std::string& path = WarmFile();
    Started library({.ioThreadCount = static_cast<uint32_t>(state.range(0))});
    const QelVeskFH fh = OpenForReading(path);
    if (!library.ok() || fh == 0) {
        state.SkipWithError("the library did not start or the file did not open");
        return;
    }
    const std::vector<int64_t> offsets =
        RandomOffsets(kOffsetCount, kFileSize, kSmallRead, kSmallRead);
    std::vector<uint8_t> buffers(kInFlight * kSmallRead);
    const double preadNs = PreadNs(path, offsets, buffers.data());
    std::array<QelVeskOp, kInFlight> ops{};
    size_t next = 0;
    auto issue = [&](size_t slot) {
        ops[slot] = qelVeskFHPread(nullptr, fh, buffers.data() + slot * kSmallRead, kSmallRead,
                                   offsets[next++ % kOffsetCount]);
    };
    for (size_t s = 0; s < kInFlight; ++s) issue(s);
    size_t slot = 0;
    int64_t done = 0;
    const int64_t start = NowNs();
    for (auto _ : state) {
        const QelVeskOp op = ops[slot];
        if (qelVeskOpWait(op) != QEL_VESK_OK || qelVeskOpGetActualCount(op) != kSmallRead) {
            state.SkipWithError("an asynchronous read failed");
            break;
        }
        qelVeskOpDelete(op);
        issue(slot);
        slot = (slot + 1) % kInFlight;
        ++done;
    }
    const double seconds = static_cast<double>(NowNs() - start) / 1e9;
    for (const QelVeskOp op : ops) qelVeskOpDelete(op);
    state.counters["pread_per_s"] = 1e9 / preadNs;
    state.counters["reads_per_s"] = static_cast<double>(done) / seconds;
    state.counters["limit"] = 150000;
    qelVeskFHCloseSync(nullptr, fh);
}
// The argument is the I/O scheduler's thread count.
BENCHMARK(Vesk2AsyncReads32InFlight)->Arg(1)->Arg(3);

}  // namespace
}  // namespace vesk2bench
