// Archives through the dearchiver: the input is written to a scratch file, its mount-buffer
// size is queried, and it is mounted at /m (in the size asked for, or in a fixed buffer when
// the query fails). A mounted archive is listed recursively, every member found is stat'ed and
// read by path and by handle, and the archive is unmounted; afterwards no handle may be left.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <qel/vesk2.h>

#include "vesk2/started_library.h"

namespace {

constexpr uint64_t kWorkBuffer = 3 * 65600;
// These limits bound what one input can cost, since the sizes and counts they are held against
// come from the archive.
constexpr int64_t kLargestMountBuffer = int64_t{64} << 20;
constexpr int64_t kFallbackMountBuffer = int64_t{1} << 16;
constexpr int64_t kDirectoryBuffer = 0x20000;
constexpr int64_t kReadPiece = 65536;
constexpr int64_t kMostBytesPerMember = int64_t{1} << 20;
constexpr int kMostEntries = 2000;
constexpr int kDeepest = 12;

// Owns one aligned block and frees it once, which is why copying is forbidden. aligned_alloc()
// wants a size that is a multiple of the alignment, so n is rounded up: 100 at alignment 64
// becomes 128. The mask works only for powers of two.
struct Aligned {
    explicit Aligned(uint64_t n, uint64_t alignment)
        : bytes(static_cast<uint8_t*>(
              std::aligned_alloc(alignment, (n + alignment - 1) & ~(alignment - 1)))) {}
    ~Aligned() { std::free(bytes); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    uint8_t* bytes;
};

void installDearchiver() {
    // The buffer and context are static because the filter stays installed after this function
    // returns.
    static Aligned work(kWorkBuffer, 64);
    static QelVeskKobelDearchiverContext context{};
    context.sizeOfContext = sizeof(context);
    context.workBufferSize = kWorkBuffer;
    context.pWorkBuffer = work.bytes;
    const QelVeskStatus added = qelVeskIOFilterAdd(0, qelVeskIOFilterKobelDearchiver, &context);
    if (added != QEL_VESK_OK) fuzz::fail("qelVeskIOFilterAdd", added);
}

// Reads one member by path and, while handleReads lasts, by handle as well. Most results are
// ignored, because a damaged member may fail to read; what must hold is that no read returns more
// than was asked and that an opened handle closes.
void readMember(const std::string& path, int& handleReads) {
    QelVeskStat stat{};
    if (qelVeskStatSync(nullptr, path.c_str(), &stat) != QEL_VESK_OK) return;
    qelVeskFileExistsSync(nullptr, path.c_str());
    const int64_t size = qelVeskFileGetSizeSync(nullptr, path.c_str());
    static std::vector<uint8_t> buffer(kReadPiece);
    // At most 1 MiB is read, in 16 pieces. A negative size, from a failed query, makes the loop
    // run zero times.
    const int64_t wanted = size < kMostBytesPerMember ? size : kMostBytesPerMember;
    for (int64_t at = 0; at < wanted; at += kReadPiece) {
        const int64_t got =
            qelVeskFileReadSync(nullptr, path.c_str(), buffer.data(), kReadPiece, at);
        if (got > kReadPiece) fuzz::fail("a read returned more than it was asked", got);
        if (got <= 0) break;
    }
    if (size > 0) {
        // Reads the tail, which the limit above may have left out: a size of 250 reads 100 bytes
        // from offset 150, and a size below 100 reads from the start.
        qelVeskFileReadSync(nullptr, path.c_str(), buffer.data(), 100, size > 100 ? size - 100 : 0);
    }
    // The counter is shared by the whole walk, so with a start of 8 the first eight members that
    // can be stat'ed are also opened. It goes on falling below zero, which does no harm to the
    // test.
    if (handleReads-- <= 0) return;
    QelVeskFH fh = 0;
    if (qelVeskFHOpenSync(nullptr, &fh, path.c_str(), nullptr) != QEL_VESK_OK) return;
    QelVeskStat fstat{};
    qelVeskFHStatSync(nullptr, fh, &fstat);
    const int64_t got = qelVeskFHReadSync(nullptr, fh, buffer.data(), 4096);
    if (got > 4096) fuzz::fail("a handle read returned more than it was asked", got);
    qelVeskFHPreadSync(nullptr, fh, buffer.data(), 1000, size / 2);
    const QelVeskStatus closed = qelVeskFHCloseSync(nullptr, fh);
    if (closed != QEL_VESK_OK) fuzz::fail("closing a member", closed);
}

// Lists the whole directory and closes it before touching the children, so no directory handle of
// an outer level stays open during the descent. The entry count is shared by all levels, which
// caps the entire walk and not each directory.
void walk(const std::string& directory, int depth, int& entries, int& handleReads) {
    // A directory's buffer must stay until its handle is closed: one for each level.
    static std::vector<std::vector<uint64_t>> buffers(kDeepest + 1);
    std::vector<uint64_t>& buffer = buffers[size_t(depth)];
    buffer.resize(kDirectoryBuffer / 8);
    QelVeskDH dh = 0;
    if (qelVeskDHOpenSync(nullptr, &dh, directory.c_str(), buffer.data(), kDirectoryBuffer) !=
        QEL_VESK_OK) {
        return;
    }
    std::vector<std::pair<std::string, bool>> children;
    QelVeskDirEntry entry;
    while (entries < kMostEntries && qelVeskDHReadSync(nullptr, dh, &entry) == QEL_VESK_OK) {
        ++entries;
        // Both values are checked before the string is built from them, as a length beyond the
        // record would read past fullPath.
        if (entry.fullPathLength >= sizeof(entry.fullPath) ||
            entry.offsetToName > entry.fullPathLength) {
            fuzz::fail("a directory entry outside its record", entry.fullPathLength);
        }
        children.emplace_back(std::string(entry.fullPath, entry.fullPathLength),
                              (entry.statFlags & QEL_VESK_STAT_DIRECTORY) != 0);
    }
    const QelVeskStatus closed = qelVeskDHCloseSync(nullptr, dh);
    if (closed != QEL_VESK_OK) fuzz::fail("closing a directory", closed);
    for (const auto& [path, isDirectory] : children) {
        if (!isDirectory) {
            readMember(path, handleReads);
        } else if (depth < kDeepest) {
            qelVeskDirectoryExistsSync(nullptr, path.c_str());
            walk(path, depth + 1, entries, handleReads);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::scratchDirectory();
    installDearchiver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = fuzz::scratchDirectory() + "/input.kob";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const int64_t asked = qelVeskArchiveGetMountBufferSizeSync(nullptr, file.c_str(), nullptr);
    fuzz::expectNoHandles("the size query");
    // The size comes from the input, so a huge request ends this run instead of using up memory.
    if (asked > kLargestMountBuffer) return 0;
    // A failed query still leads to a mount attempt, with 65536 bytes, so that the mount's own
    // checks see the bad archive too.
    const int64_t mountSize = asked > 0 ? asked : kFallbackMountBuffer;
    // The buffer must outlive the mount; it is freed when the function returns, after the unmount.
    Aligned mount(uint64_t(mountSize), 8);
    QelVeskFH fh = 0;
    const QelVeskStatus mounted =
        qelVeskArchiveMountSync(nullptr, &fh, file.c_str(), "/m", mount.bytes, mountSize, nullptr);
    if (mounted != QEL_VESK_OK) {
        if (qelVeskIsValidHandle(fh) && qelVeskGetAllFHs(nullptr, 0) != 0) {
            fuzz::fail("a failed mount kept its handle", mounted);
        }
        // A refused archive is a normal outcome, but it must leave no handle behind, or handles
        // would pile up from input to input.
        fuzz::expectNoHandles("a failed mount");
        return 0;
    }
    int entries = 0, handleReads = 8;
    qelVeskDirectoryExistsSync(nullptr, "/m");
    walk("/m", 0, entries, handleReads);
    QelVeskStat stat{};
    // Looks up a name that an archive is unlikely to hold, to run the search that finds nothing;
    // the result is ignored, since an archive might contain it.
    qelVeskStatSync(nullptr, "/m/missing", &stat);
    const QelVeskStatus unmounted = qelVeskArchiveUnmountSync(nullptr, fh);
    if (unmounted != QEL_VESK_OK) fuzz::fail("qelVeskArchiveUnmountSync", unmounted);
    fuzz::expectNoHandles("the unmount");
    return 0;
}
