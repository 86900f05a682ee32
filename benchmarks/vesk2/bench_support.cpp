/*
 * Supplies the benchmark rows with a running library, one shared warm file, repeatable offsets, a
 * clock and counters. The scratch directory and the file are function-local statics, made on first
 * call and reused by later rows; the file's initializer asks for the directory first, so the
 * directory is destroyed last. Rows construct a Started before they call OpenForReading, which
 * opens through the library.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "support/vesk2/library.h"

namespace vesk2bench {

// Chunk ids are 16 bits over 16-byte units: 1 MiB is all that can be addressed.
Started::Started(const StartOptions& options)
    : m_library({.ioThreadCount = options.ioThreadCount,
                 .ops = options.ops,
                 .fileHandles = options.fileHandles,
                 .chunkBytes = 65536 * 16,
                 .decompressorThreads = options.decompressorThreads}) {}

const std::string& ScratchPath() {
    static vesk2test::ScratchDir dir;
    return dir.path();
}

const std::string& WarmFile() {
    static const std::string path = [] {
        const std::string p = ScratchPath() + "/warm.bin";
        std::vector<uint64_t> words(kFileSize / 8);
        std::mt19937_64 random(64);
        for (uint64_t& w : words) w = random();
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(words.data(), 1, kFileSize, f);
        std::fclose(f);
        // Read it back so that every page is cached before any row runs.
        const int fd = open(p.c_str(), O_RDONLY);
        int64_t total = 0;
        // A read may return fewer bytes than asked, so the loop runs until nothing remains to ask
        // for and read returns 0.
        for (int64_t n; (n = read(fd, words.data(), kFileSize - total)) > 0;) total += n;
        close(fd);
        return p;
    }();
    return path;
}

std::vector<int64_t> RandomOffsets(size_t count, int64_t limit, int64_t length, int64_t align) {
    std::mt19937_64 random(4096);
    // With a 64 MiB limit and 4096 for both length and align, picks run from 0 to 16383; the
    // largest offset, 67104768, ends its read exactly at the limit.
    std::uniform_int_distribution<int64_t> pick(0, (limit - length) / align);
    std::vector<int64_t> offsets(count);
    for (int64_t& o : offsets) o = pick(random) * align;
    return offsets;
}

Switches ThreadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

void Report(benchmark::State& state, const char* yardstickName, double yardstick, double ratio,
            double limit) {
    state.counters[yardstickName] = yardstick;
    state.counters["ratio"] = ratio;
    state.counters["limit"] = limit;
}

QelVeskFH OpenForReading(const std::string& path) {
    QelVeskOpenParams open{};
    open.openFlags = QEL_VESK_O_READ;
    QelVeskFH fh = 0;
    return qelVeskFHOpenSync(nullptr, &fh, path.c_str(), &open) == QEL_VESK_OK ? fh : 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Needs at least one value; an even count gives the upper middle, so 1, 2, 3, 4 yields 3.
    return values[values.size() / 2];
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace vesk2bench
