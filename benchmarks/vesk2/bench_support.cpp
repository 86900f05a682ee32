#include "bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "support/vesk2/library.h"
#include "support/vesk2/scratch_dir.h"

namespace vesk2bench {

Started::Started(const StartOptions& options) {
    const uint64_t opBytes = vesk2test::AreaSize(options.ops, 248 + 1024);
    const uint64_t fhBytes = vesk2test::AreaSize(options.fileHandles, 96 + 1024);
    const uint64_t dhBytes = vesk2test::AreaSize(16, 104 + 1024);
    // Chunk ids are 16 bits over 16-byte units: 1 MiB is all that can be addressed.
    const uint64_t chunkBytes = 65536 * 16;
    m_ops.resize(opBytes / 8 + 1);
    m_fhs.resize(fhBytes / 8 + 1);
    m_dhs.resize(dhBytes / 8 + 1);
    m_chunks.resize(chunkBytes / 8 + 1);
    QelVeskParams params{};
    params.paramsSize = 176;
    params.ioQueueCount = 1;
    params.ioThreadCount = options.ioThreadCount;
    params.decompressorThreadCount = options.decompressorThreads;
    params.opStorage = m_ops.data();
    params.opStorageSize = opBytes;
    params.fhStorage = m_fhs.data();
    params.fhStorageSize = fhBytes;
    params.dhStorage = m_dhs.data();
    params.dhStorageSize = dhBytes;
    params.chunkStorage = m_chunks.data();
    params.chunkStorageSize = chunkBytes;
    for (int i = 0; i < 3; ++i) params.threadPriority[i] = -1;
    m_status = qelVeskInitialize(&params);
}

Started::~Started() {
    if (m_status == QEL_VESK_OK) qelVeskTerminate();
}

const std::string& ScratchPath() {
    static vesk2::testing::ScratchDir dir;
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
        for (int64_t n; (n = read(fd, words.data(), kFileSize - total)) > 0;) total += n;
        close(fd);
        return p;
    }();
    return path;
}

std::vector<int64_t> RandomOffsets(size_t count, int64_t limit, int64_t length, int64_t align) {
    std::mt19937_64 random(4096);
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
    return values[values.size() / 2];
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace vesk2bench
