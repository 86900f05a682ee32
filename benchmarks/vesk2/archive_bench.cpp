// Mounted archives: a 64 MiB member of source text in 64 KiB zlib blocks read whole and at
// random beside one thread's inflate of the same blocks, and mounting an archive of 100,000
// members with a member's open among them beside an open among 1000.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "bench_support.h"
#include "support/vesk2/archive_writer.h"

namespace vesk2bench {
namespace {

namespace fs = std::filesystem;
using vesk2::test::ArchiveMember;
using vesk2::test::ArchiveOptions;
using vesk2::test::WriteArchive;
using vesk2::test::WrittenArchive;

// One size for the archive's blocks, the inflater's output buffer and the dearchiver's work
// buffer, so a change here reaches all three.
constexpr uint32_t kArchiveBlock = 65536;

// 64 MiB of the project's own C and C++ sources, repeated.
std::vector<uint8_t> SourceText() {
    std::string text;
    for (const char* room : {"vesk2", "tarvo", "include", "tests"}) {
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(QEL_SOURCE_DIR) / room)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            text += s.str();
        }
    }
    std::vector<uint8_t> data(kFileSize);
    // Repeats the text by index: with a text of 3 bytes, byte 7 is text[1]. The text must not be
    // empty, as its size is the divisor. While it is longer than one block, no block holds a
    // repeat of it, so the repetition does not make the blocks compress better.
    for (int64_t i = 0; i < kFileSize; ++i) data[i] = static_cast<uint8_t>(text[i % text.size()]);
    return data;
}

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct TextArchive {
    std::string path;
    WrittenArchive written;  // its bytes, to inflate the same blocks outside the library
};

// Built on the first call and kept to the end of the program, so both benchmarks that read it
// share one archive, and BlockInflater may hold a reference to it.
const TextArchive& BigTextArchive() {
    static const TextArchive archive = [] {
        ArchiveOptions options;
        options.blockSize = kArchiveBlock;
        TextArchive a{ScratchPath() + "/text.kobl",
                      WriteArchive(options, {{"big.txt", SourceText()}})};
        Save(a.path, a.written.bytes);
        return a;
    }();
    return archive;
}

// The member's compressed blocks, each inflated by one thread in one call.
class BlockInflater {
public:
    // Finds where each block lies by adding up the stored sizes from the member's offset. A size
    // of 0 stands for a full block of 65536 bytes: from offset 128, the sizes 20000, 0 and 30000
    // give the starts 128, 20128 and 85664.
    explicit BlockInflater(const TextArchive& archive) : m_archive(archive), m_out(kArchiveBlock) {
        uint64_t at = archive.written.members[0].offset;
        for (uint32_t size : archive.written.members[0].storedSizes) {
            const uint64_t stored = size == 0 ? kArchiveBlock : size;
            m_starts.push_back(at);
            m_sizes.push_back(stored);
            at += stored;
        }
    }
    size_t blocks() const { return m_starts.size(); }
    void Inflate(size_t block) {
        // uncompress takes the room in m_out from length and writes the inflated size back to it,
        // so it is set anew for each call. A block that was stored uncompressed costs the
        // yardstick nothing, not even a copy.
        uLongf length = kArchiveBlock;
        if (m_archive.written.members[0].compressed[block]) {
            uncompress(m_out.data(), &length, m_archive.written.bytes.data() + m_starts[block],
                       m_sizes[block]);
        }
        benchmark::DoNotOptimize(m_out.data());
    }

private:
    const TextArchive& m_archive;
    std::vector<uint8_t> m_out;
    std::vector<uint64_t> m_starts, m_sizes;
};

// A dearchiver filter with its work buffer, and an archive mounted under it.
class Mounted {
public:
    // m_work is counted in 8-byte elements and has 8 more than the 197376 bytes need: 64 bytes, of
    // which aligning takes up to 63. If the filter cannot be added, m_status keeps the error,
    // Mount returns -1 and the destructor removes no filter.
    Mounted() : m_work((3 * (kArchiveBlock + 256)) / 8 + 8) {
        m_context.sizeOfContext = sizeof(m_context);
        m_context.workBufferSize = 3 * (kArchiveBlock + 256);
        m_context.pWorkBuffer = Align64(m_work.data());
        m_status = qelVeskIOFilterAdd(0, qelVeskIOFilterKobelDearchiver, &m_context);
    }
    // Archives are unmounted before the filter goes. The mount buffers are members and so are
    // freed after this body, once the unmount calls have been made.
    ~Mounted() {
        for (const QelVeskFH fh : m_mounted) qelVeskArchiveUnmountSync(nullptr, fh);
        if (m_status == QEL_VESK_OK) qelVeskIOFilterRemove(0);
    }
    // The filter was given the address of m_context, so the object has to stay where it is.
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    // The mount call's own time in nanoseconds, or -1 when it failed.
    int64_t Mount(const std::string& archive, const char* mountPoint) {
        if (m_status != QEL_VESK_OK) return -1;
        const int64_t size =
            qelVeskArchiveGetMountBufferSizeSync(nullptr, archive.c_str(), nullptr);
        if (size <= 0) return -1;
        // The buffer stays in m_buffers while the archive is mounted. When m_buffers grows, the
        // inner vectors move but their storage does not, so addresses given to earlier mounts stay
        // valid. The length is rounded up: 100 bytes take 13 elements, which is 104 bytes.
        m_buffers.emplace_back(static_cast<size_t>(size) / 8 + 1);
        QelVeskFH fh = 0;
        const int64_t start = NowNs();
        const QelVeskStatus status = qelVeskArchiveMountSync(
            nullptr, &fh, archive.c_str(), mountPoint, m_buffers.back().data(), size, nullptr);
        const int64_t elapsed = NowNs() - start;
        if (status != QEL_VESK_OK) return -1;
        m_mounted.push_back(fh);
        return elapsed;
    }
    // Unmounts the archive mounted last.
    void UnmountLast() {
        // Needs an archive that is still mounted. The buffer is released after the unmount, not
        // before.
        qelVeskArchiveUnmountSync(nullptr, m_mounted.back());
        m_mounted.pop_back();
        m_buffers.pop_back();
    }

private:
    // Rounds up to a multiple of 64 and leaves a multiple as it is: 100 becomes 128, and 128 stays
    // 128.
    static void* Align64(uint64_t* p) {
        return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
    }
    std::vector<uint64_t> m_work;
    QelVeskKobelDearchiverContext m_context{};
    QelVeskStatus m_status;
    std::vector<std::vector<uint64_t>> m_buffers;
    std::vector<QelVeskFH> m_mounted;
};

void Vesk2CompressedMemberWhole(benchmark::State& state) {
    const TextArchive& archive = BigTextArchive();
    BlockInflater inflater(archive);
    // Declared before dearchiver and so destroyed after it: the archive is unmounted and the
    // filter removed while this object still exists.
    Started library({.decompressorThreads = 3});
    Mounted dearchiver;
    const QelVeskFH fh =
        dearchiver.Mount(archive.path, "/arc") >= 0 ? OpenForReading("/arc/big.txt") : 0;
    if (!library.ok() || qelVeskArchiveSetDecompressorThreadCount(3) != 3 || fh == 0) {
        state.SkipWithError("the archive could not be mounted with three workers");
        return;
    }
    std::vector<uint8_t> buffer(kFileSize);
    const Paired paired = RunPaired(
        state, 1,
        [&](size_t) {
            return qelVeskFHPreadSync(nullptr, fh, buffer.data(), kFileSize, 0) == kFileSize;
        },
        [&](size_t) {
            // The yardstick inflates from the copy in memory and reads no file, while the other
            // side goes through the mounted archive.
            for (size_t b = 0; b < inflater.blocks(); ++b) inflater.Inflate(b);
        });
    state.SetBytesProcessed(state.iterations() * kFileSize);
    // Speed-up: one thread's inflate time over the library's.
    Report(state, "inflate_ms", paired.yardstickNs / 1e6, paired.ratio > 0 ? 1 / paired.ratio : 0,
           2.2);
    // Closed here because dearchiver's destructor, which runs next, unmounts the archive that the
    // handle belongs to.
    qelVeskFHCloseSync(nullptr, fh);
}
BENCHMARK(Vesk2CompressedMemberWhole)->UseManualTime()->Unit(benchmark::kMillisecond);

void Vesk2CompressedMemberRandom4K(benchmark::State& state) {
    const TextArchive& archive = BigTextArchive();
    BlockInflater inflater(archive);
    const std::vector<int64_t> offsets = RandomOffsets(4096, kFileSize, kSmallRead, 1);
    Started library({.decompressorThreads = 3});
    Mounted dearchiver;
    const QelVeskFH fh =
        dearchiver.Mount(archive.path, "/arc") >= 0 ? OpenForReading("/arc/big.txt") : 0;
    if (!library.ok() || fh == 0) {
        state.SkipWithError("the archive could not be mounted");
        return;
    }
    alignas(64) static uint8_t buffer[kSmallRead];
    // The yardstick inflates the block that holds the start of the same offsets.
    const Paired paired = RunPaired(
        state, 32,
        [&](size_t i) {
            // Both sides take their offset by the same rule, with an index that wraps at the end
            // of the list. For offset 200000 the yardstick inflates block 3.
            return qelVeskFHPreadSync(nullptr, fh, buffer, kSmallRead,
                                      offsets[i % offsets.size()]) == kSmallRead;
        },
        [&](size_t i) { inflater.Inflate(offsets[i % offsets.size()] / kArchiveBlock); });
    Report(state, "inflate_block_us", paired.yardstickNs / 1e3, paired.ratio, 1.5);
    state.counters["read_us"] = paired.libraryNs / 1e3;
    qelVeskFHCloseSync(nullptr, fh);
}
BENCHMARK(Vesk2CompressedMemberRandom4K)->UseManualTime()->Unit(benchmark::kMicrosecond);

std::string MemberName(int i) {
    char name[32];
    // Spreads the members over 500 directories, and the full number in the file name keeps the
    // names distinct: member 1234 is d234/m001234.dat. An archive of 1000 has 2 members in each
    // directory, one of 100000 has 200.
    std::snprintf(name, sizeof(name), "d%03d/m%06d.dat", i % 500, i);
    return name;
}

// An archive of `count` small members, written once.
const std::string& ManyMemberArchive(int count) {
    static std::map<int, std::string> made;
    auto found = made.find(count);
    if (found != made.end()) return found->second;
    std::vector<ArchiveMember> members;
    members.reserve(count);
    for (int i = 0; i < count; ++i) {
        members.push_back({MemberName(i), std::vector<uint8_t>(64, static_cast<uint8_t>(i))});
    }
    const std::string path = ScratchPath() + "/many-" + std::to_string(count) + ".kobl";
    Save(path, WriteArchive(ArchiveOptions{}, members).bytes);
    // Entries of a std::map stay where they are when others are added, so a returned reference
    // holds while archives of other sizes are made.
    return made.emplace(count, path).first->second;
}

void Vesk2MountManyMembers(benchmark::State& state) {
    const std::string& archive = ManyMemberArchive(100000);
    Started library;
    Mounted dearchiver;
    std::vector<double> times;
    for (auto _ : state) {
        // Only the mount call's own time is reported. The unmount below frees the mount point for
        // the next round and is not counted.
        const int64_t ns = dearchiver.Mount(archive, "/many");
        if (ns < 0) {
            state.SkipWithError("the archive did not mount");
            // SkipWithError does not leave a running loop by itself, so the break has to.
            break;
        }
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
        dearchiver.UnmountLast();
    }
    // A figure to read beside the measured time; nothing here compares the two.
    state.counters["limit_ms"] = 200;
}
BENCHMARK(Vesk2MountManyMembers)->UseManualTime()->Unit(benchmark::kMillisecond);

void Vesk2OpenMemberAmong100000(benchmark::State& state) {
    const std::string& small = ManyMemberArchive(1000);
    const std::string& large = ManyMemberArchive(100000);
    Started library;
    Mounted dearchiver;
    if (!library.ok() || dearchiver.Mount(small, "/small") < 0 ||
        dearchiver.Mount(large, "/large") < 0) {
        state.SkipWithError("the archives did not mount");
        return;
    }
    std::mt19937 random(7);
    auto openClose = [&](const char* mountPoint, int count) {
        // Building the path is part of the time on both sides alike, which pulls the ratio a
        // little towards 1.
        const std::string path = std::string(mountPoint) + "/" + MemberName(random() % count);
        const QelVeskFH fh = OpenForReading(path);
        qelVeskFHCloseSync(nullptr, fh);
        return fh != 0;
    };
    const Paired paired = RunPaired(
        state, 64, [&](size_t) { return openClose("/large", 100000); },
        [&](size_t) { openClose("/small", 1000); });
    Report(state, "among_1000_us", paired.yardstickNs / 1e3, paired.ratio, 2.0);
    state.counters["open_close_us"] = paired.libraryNs / 1e3;
}
BENCHMARK(Vesk2OpenMemberAmong100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vesk2bench
