// The RAM cache: reads through it give the bytes of plain pread whatever happened to the file
// (writes, truncates, renames, flushes, cancelled fills), hits reach no file, and under
// concurrent readers with cancels every block, chunk and handle is given back.
#include "vesk2/filters/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/installed_cache.h"
#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

// These two repeat the cache's own layout so that the tests can predict its number of blocks: 1024
// + 0x50 gives a header of 1104 bytes, already a multiple of 8. A change to the header's layout
// has to be made here as well.
constexpr uint64_t kPathMax = 1024;
constexpr uint64_t kHeaderSize = (kPathMax + 0x50) & ~uint64_t{7};

// A global, because the profile callback gets only the record, and atomic, because reads are
// reported from I/O threads too.
std::atomic<int> g_fileReads{0};

void CountFileReads(const QelVeskProfileRecord* record) {
    if (record->event == 1) g_fileReads.fetch_add(1, std::memory_order_relaxed);
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run, and a different seed tells new contents from old.
std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Sets both times of a file to a whole second, so that tests of dates never sleep.
void SetTimes(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The reference for what a read should give: it goes to the file directly, past the library and
// its cache. The result is cut to the bytes read and is empty at the end of the file or on an
// error.
std::string Pread(const std::string& path, int64_t length, int64_t offset) {
    const int fd = open(path.c_str(), O_RDONLY);
    std::string bytes(static_cast<size_t>(length), '\0');
    const ssize_t n = pread(fd, bytes.data(), bytes.size(), offset);
    close(fd);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

QelVeskStatus Install(int32_t slot, QelVeskRamCacheContext& context) {
    return qelVeskIOFilterAdd(slot, qelVeskIOFilterCache, &context);
}

QelVeskFH OpenFile(const std::string& path, uint16_t flags = QEL_VESK_O_READ) {
    QelVeskFH fh = 0;
    QelVeskOpenParams params{};
    params.openFlags = flags;
    EXPECT_EQ(qelVeskFHOpenSync(nullptr, &fh, path.c_str(), &params), QEL_VESK_OK);
    return fh;
}

// A failed read and one at the end of the file both come back as an empty string, so a failure
// shows up as a mismatch wherever bytes are expected. Tests that need the status itself call the
// library directly.
std::string ReadThrough(QelVeskFH fh, int64_t length, int64_t offset) {
    std::string bytes(static_cast<size_t>(length), '\0');
    const int64_t n = qelVeskFHPreadSync(nullptr, fh, bytes.data(), length, offset);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

TEST(RamCache, RefusesContextsThatCannotHoldItAndLaysOutWhatItGets) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    struct Row {
        uint64_t sizeOfContext, workBufferSize, blockSize;
        size_t misalign;
        QelVeskStatus expected;
        const char* line;
    };
    // Each row breaks one thing in a context that is otherwise accepted: 0x1FFFF is one byte below
    // the size that works further down, and 0x100000000 is the first block size that does not fit
    // 32 bits. The empty line of the last row is found in whatever text was printed, so that row
    // checks the status alone.
    const Row rows[] = {
        {64, 0x20000, 0x8000, 0, QEL_VESK_ERROR_BAD_SIZE,
         "VESK2 ERROR: sizeOfContext 64 != expected 72.\n"},
        {72, 0x1FFFF, 0x8000, 0, QEL_VESK_ERROR_BAD_SIZE,
         "VESK2 ERROR: Cache workBufferSize too small\n"},
        {72, 0x20000, 0x8000, 1, QEL_VESK_ERROR_BAD_ALIGNMENT,
         "VESK2 ERROR: The cache's pWorkBuffer must be 8-byte aligned!\n"},
        {72, 0x20000, 0, 0, QEL_VESK_ERROR_BAD_SIZE,
         "VESK2 ERROR: The cache blocksize has not been specified.\n"},
        {72, 0x20000, 0x100000000ull, 0, QEL_VESK_ERROR_BAD_SIZE, ""},
    };
    // Elements of 8 bytes make the start aligned, so adding misalign is what breaks the alignment.
    // The two spare elements keep the shifted buffer inside the vector.
    std::vector<uint64_t> buffer(0x20000 / 8 + 2);
    for (const Row& row : rows) {
        QelVeskRamCacheContext context{};
        context.sizeOfContext = row.sizeOfContext;
        context.workBufferSize = row.workBufferSize;
        context.blockSize = row.blockSize;
        context.pWorkBuffer = reinterpret_cast<uint8_t*>(buffer.data()) + row.misalign;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(Install(0, context), row.expected) << row.workBufferSize << " " << row.blockSize;
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(row.line), std::string::npos) << printed;
        QelVeskIOFilterCallback callback = nullptr;
        // A refused filter must leave its slot empty; the next row and the valid cache below use
        // the same slot 0.
        EXPECT_EQ(qelVeskIOFilterGetInfo(0, &callback, nullptr), QEL_VESK_ERROR_BAD_INDEX);
    }
    InstalledCache cache(0, 0x20000, 0x8000);
    ASSERT_EQ(cache.status(), QEL_VESK_OK);
    vesk2::RamCacheHeader& header = cache.header();
    // Each block costs its data plus 64 bytes of bookkeeping: (131072 - 1104) / (32768 + 64) is
    // 3.96, so three blocks fit and the rest goes unused.
    EXPECT_EQ(header.blockCount, (0x20000 - kHeaderSize) / (0x8000 + 64));
    EXPECT_EQ(header.blockCount, 3u);
    EXPECT_EQ(header.hand, -1);
    char text[256] = {};
    EXPECT_EQ(qelVeskIOFilterCache(&cache.context(), QEL_VESK_IOFILTER_EVENT_DESCRIPTION, text),
              QEL_VESK_OK);
    EXPECT_STREQ(text, "description not implemented");
    vesk2::CacheBlock block{};
    // Dates are nanoseconds since 1970, so 86400 seconds print as the second of January, while the
    // modification date left at zero prints as the first. The range ends at offset plus length,
    // 4096 + 100.
    block.accessDate = 86400ull * 1000000000ull;
    block.offset = 4096;
    block.length = 100;
    EXPECT_STREQ(vesk2::CacheBlockToString(text, sizeof(text), block),
                 "accessDate: 1970-01-02 00:00:00 UTC modificationDate: 1970-01-01 00:00:00 UTC "
                 "offset: 4096 - 4196");
    // Twelve bytes hold the eleven characters of "accessDate:" and the terminator: a short buffer
    // cuts the text but still ends it.
    EXPECT_STREQ(vesk2::CacheBlockToString(text, 12, block), "accessDate:");
}

struct Geometry {
    uint64_t blockSize;
    uint32_t maxChunkSize;
};

class CachedReads : public ::testing::TestWithParam<Geometry> {};

TEST_P(CachedReads, EqualPreadOverRandomRanges) {
    LibraryOptions options;
    options.ioThreadCount = 2;
    options.maxChunkSize = GetParam().maxChunkSize;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("data.bin");
    const std::string bytes = RandomBytes(200000 + 77, 7);
    WriteFile(path, bytes);
    // The file has 200077 bytes. With blocks of 0x1000 the cache can hold all of it, while with
    // 0x10000 it has three blocks for the file's four, so blocks must also be replaced during the
    // run.
    InstalledCache cache(0, 0x40000, GetParam().blockSize);
    ASSERT_EQ(cache.status(), QEL_VESK_OK);
    const QelVeskFH fh = OpenFile(path);
    std::mt19937 random(11);
    const auto size = static_cast<int64_t>(bytes.size());
    for (int i = 0; i < 300; ++i) {
        // Offsets reach up to nine bytes past the end of the file, so reads at and behind the end
        // are drawn too, and lengths reach three blocks.
        const int64_t offset = static_cast<int64_t>(random() % (bytes.size() + 10));
        const int64_t length = 1 + static_cast<int64_t>(random() % (3 * GetParam().blockSize));
        std::string back(static_cast<size_t>(length), '\0');
        const int64_t n = qelVeskFHPreadSync(nullptr, fh, back.data(), length, offset);
        if (offset >= size) {
            EXPECT_EQ(n, 0);  // EOF, which the synchronous twin reports as no bytes
            continue;
        }
        const std::string expected = Pread(path, length, offset);
        ASSERT_EQ(n, static_cast<int64_t>(expected.size())) << offset << "+" << length;
        back.resize(static_cast<size_t>(n));
        ASSERT_EQ(back, expected) << offset << "+" << length;
    }
    EXPECT_GT(cache.header().hits, 0u);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    EXPECT_TRUE(cache.Quiet());
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, CachedReads,
                         ::testing::Values(Geometry{0x1000, 0}, Geometry{0x10000, 0},
                                           Geometry{0x3001, 0x1000}, Geometry{0x8000, 1000}));

TEST(RamCache, HitsReachNoFile) {
    LibraryOptions options;
    options.profile = CountFileReads;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("a.bin");
    // 37 bytes more than sixteen blocks of 0x10000, so the last block of the file is a short one.
    const int64_t size = (1 << 20) + 37;
    const std::string bytes = RandomBytes(static_cast<size_t>(size), 3);
    WriteFile(path, bytes);
    InstalledCache cache(0, 0x80000, 0x10000);
    ASSERT_EQ(cache.status(), QEL_VESK_OK);
    const QelVeskFH fh = OpenFile(path);
    g_fileReads = 0;
    // A miss fills block 0 whole, and its 100 bytes come out of the fill.
    EXPECT_EQ(ReadThrough(fh, 100, 0), bytes.substr(0, 100));
    // One read of the file, although the cache had to fetch 0x10000 bytes for the 100 asked for.
    EXPECT_EQ(g_fileReads.load(), 1);
    // The 0 is the slot of the cache that holds the range and not a plain success value: caches in
    // slots 1 and 2 answer with 1 and 2.
    EXPECT_EQ(qelVeskCacheContainsFileRangeSync(path.c_str(), 0, 0x10000), 0);
    g_fileReads = 0;
    EXPECT_EQ(ReadThrough(fh, 5000, 100), bytes.substr(100, 5000));
    EXPECT_EQ(ReadThrough(fh, 0x10000, 0), bytes.substr(0, 0x10000));
    EXPECT_EQ(g_fileReads.load(), 0);
    // A read that ends on a block boundary fills nothing and reads the file.
    EXPECT_EQ(ReadThrough(fh, 0x8000, 0x18000), bytes.substr(0x18000, 0x8000));
    EXPECT_EQ(g_fileReads.load(), 1);
    EXPECT_EQ(qelVeskCacheContainsFileRangeSync(path.c_str(), 0x10000, 0x10000),
              static_cast<int32_t>(QEL_VESK_ERROR_BAD_INDEX));
    // The last 10 bytes fill a block as long as the file's tail.
    EXPECT_EQ(ReadThrough(fh, 10, size - 10), bytes.substr(static_cast<size_t>(size - 10)));
    EXPECT_EQ(qelVeskCacheContainsFileRangeSync(path.c_str(), 1 << 20, 37), 0);
    bool tailBlock = false;
    // Which block of the cache took the tail is not fixed, so all are searched by file offset. The
    // length must be the 37 bytes that exist and not the full block size.
    for (uint32_t i = 0; i < cache.header().blockCount; ++i) {
        const vesk2::CacheBlock& block = cache.header().blocks[i];
        if (block.offset == 1 << 20 && block.state == vesk2::kCACHE_VALID) {
            tailBlock = block.length == 37;
        }
    }
    EXPECT_TRUE(tailBlock);
    // A read from the end on fails with EOF.
    char byte;
    // The asynchronous call is needed here, because the synchronous one reports the end of the
    // file as zero bytes and hides the status.
    const QelVeskOp op = qelVeskFHPread(nullptr, fh, &byte, 1, size);
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_ERROR_EOF);
    EXPECT_EQ(qelVeskOpGetActualCount(op), 0);
    qelVeskOpDelete(op);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

TEST(RamCache, ReadsStayRightThroughWritesTruncatesRenamesAndFlushes) {
    LibraryOptions options;
    options.ioThreadCount = 2;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("f.bin");
    WriteFile(path, RandomBytes(50000, 1));
    SetTimes(path, 1000000000);
    InstalledCache cache(0, 0x40000, 0x1000);
    ASSERT_EQ(cache.status(), QEL_VESK_OK);
    const QelVeskFH fh = OpenFile(path, QEL_VESK_O_READ | QEL_VESK_O_WRITE);
    // Compares with what the file holds at this moment, so the same lambda serves after each
    // change. Where the file has ended, both sides are empty or equally short.
    auto check = [&](int64_t length, int64_t offset) {
        EXPECT_EQ(ReadThrough(fh, length, offset), Pread(path, length, offset))
            << offset << "+" << length;
    };
    auto fillAll = [&] {
        for (int64_t offset = 0; offset < 50000; offset += 3000) check(3000, offset);
    };
    // Fills the cache before the first change. The 50000 bytes need 13 blocks and the cache has
    // room for more, so old blocks are still there to be served by mistake if a change fails to
    // drop them.
    fillAll();

    // A write through the handle.
    const std::string patch = RandomBytes(7000, 2);
    // The write covers offsets 2500 to 9500: the end of block 0, all of block 1 and the start of
    // block 2.
    EXPECT_EQ(qelVeskFHPwriteSync(nullptr, fh, patch.data(), 7000, 2500), 7000);
    fillAll();

    // Shrink through the handle, then grow again: the gap reads as zeros.
    EXPECT_EQ(qelVeskFHTruncateSync(nullptr, fh, 1000), QEL_VESK_OK);
    // Writing 100 bytes at 49900 brings the file back to 50000 bytes and leaves a hole behind the
    // first 1000. Blocks kept from before the truncate would show their old random bytes there.
    EXPECT_EQ(qelVeskFHPwriteSync(nullptr, fh, patch.data(), 100, 49900), 100);
    fillAll();
    EXPECT_EQ(ReadThrough(fh, 16, 20000), std::string(16, '\0'));

    // Shrink and grow by path.
    EXPECT_EQ(qelVeskFileTruncateSync(nullptr, path.c_str(), 3000), QEL_VESK_OK);
    EXPECT_EQ(qelVeskFHPwriteSync(nullptr, fh, patch.data(), 100, 49900), 100);
    fillAll();

    // Flush: bytes changed behind the library's back with the same date are served stale
    // until the range is flushed.
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "XYZ", 3, 0), 3);
    close(fd);
    EXPECT_NE(ReadThrough(fh, 3, 0), "XYZ");
    qelVeskCacheFlushFileSync(path.c_str());
    EXPECT_EQ(ReadThrough(fh, 3, 0), "XYZ");
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);

    // Write a temporary file, then rename it over the cached one, with the same date.
    const std::string temporary = dir.file("f.tmp");
    const QelVeskFH reader = OpenFile(path);
    // Reads the whole file through the cache, so that the old contents may be held under this path
    // when the rename comes.
    EXPECT_EQ(ReadThrough(reader, 50000, 0), Pread(path, 50000, 0));
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, reader), QEL_VESK_OK);
    WriteFile(temporary, RandomBytes(50000, 9));
    // Both files get the same date after their last write, so the check of dates at the next open
    // cannot tell them apart. The rename itself has to drop the old blocks.
    SetTimes(temporary, 1000000000);
    SetTimes(path, 1000000000);
    EXPECT_EQ(qelVeskRenameSync(nullptr, temporary.c_str(), path.c_str()), QEL_VESK_OK);
    const QelVeskFH renamed = OpenFile(path);
    EXPECT_EQ(ReadThrough(renamed, 50000, 0), ReadFile(path));
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, renamed), QEL_VESK_OK);
    EXPECT_TRUE(cache.Quiet());
}

TEST(RamCache, AnOpenDropsBlocksOfAFileWithAnotherDate) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("s.bin");
    // The contents are all 'a' and later all 'b' with the same length, so a single stale byte
    // shows. The 9000 bytes span three blocks of 0x1000.
    WriteFile(path, std::string(9000, 'a'));
    SetTimes(path, 1500000000);
    InstalledCache cache(0, 0x40000, 0x1000);
    ASSERT_EQ(cache.status(), QEL_VESK_OK);
    QelVeskFH fh = OpenFile(path);
    // Each read fills the block of its last byte.
    for (const int64_t offset : {0, 0x1000, 0x2000}) {
        EXPECT_EQ(ReadThrough(fh, 10, offset), std::string(10, 'a'));
    }
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    WriteFile(path, std::string(9000, 'b'));
    // Writing the file moved its date, so it is set back; otherwise the next open would already
    // see a change.
    SetTimes(path, 1500000000);
    fh = OpenFile(path);
    // Same date: the cache cannot tell and serves what it holds.
    EXPECT_EQ(ReadThrough(fh, 10, 0), std::string(10, 'a'));
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    // The contents stay as they are and the date alone moves, by one second. That must be enough
    // for the open to drop the old blocks.
    SetTimes(path, 1500000001);
    fh = OpenFile(path);
    // Reads across all three blocks, since one block kept from the first file would put 'a' among
    // the bytes.
    EXPECT_EQ(ReadThrough(fh, 9000, 0), std::string(9000, 'b'));
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

TEST(RamCache, ACancelledFillPublishesNothing) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("c.bin");
    const std::string bytes = RandomBytes(0x9000, 5);
    WriteFile(path, bytes);
    InstalledCache cache(0, 0x40000, 0x4000);
    ASSERT_EQ(cache.status(), QEL_VESK_OK);
    const QelVeskFH fh = OpenFile(path);
    std::string first(100, '\0'), second(100, '\0');
    // Suspending holds the queued read back, so the cancel reaches it before the fill can run,
    // whatever the timing of the threads.
    qelVeskSuspend();
    QelVeskOp op = qelVeskFHPread(nullptr, fh, first.data(), 100, 10);
    qelVeskOpCancel(op);
    qelVeskResume();
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_ERROR_CANCELLED);
    qelVeskOpDelete(op);
    EXPECT_EQ(qelVeskCacheContainsFileRangeSync(path.c_str(), 0, 100),
              static_cast<int32_t>(QEL_VESK_ERROR_BAD_INDEX));
    EXPECT_TRUE(cache.Quiet());
    // The same range again: the cancelled fill may not leave its block marked as being filled, or
    // this read would wait for it.
    EXPECT_EQ(ReadThrough(fh, 100, 10), bytes.substr(10, 100));

    // A fill that another read waits on runs for that read even when its own op is cancelled.
    qelVeskSuspend();
    // 0x4010 and 0x4200 both lie in the block from 0x4000 to 0x8000, so the second read joins the
    // fill that the first one started.
    op = qelVeskFHPread(nullptr, fh, first.data(), 100, 0x4010);
    const QelVeskOp waiter = qelVeskFHPread(nullptr, fh, second.data(), 100, 0x4200);
    // Cancels the read that began the fill and not the one waiting on it: the first must report
    // the cancel, the second must still get its bytes.
    qelVeskOpCancel(op);
    qelVeskResume();
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_ERROR_CANCELLED);
    EXPECT_EQ(qelVeskOpWait(waiter), QEL_VESK_OK);
    EXPECT_EQ(second, bytes.substr(0x4200, 100));
    qelVeskOpDelete(op);
    qelVeskOpDelete(waiter);
    EXPECT_TRUE(cache.Quiet());
    EXPECT_EQ(ReadThrough(fh, 100, 0x4010), bytes.substr(0x4010, 100));
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

TEST(RamCache, AFlushDuringAFillStillServesItsReadersAndDropsTheBlock) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("p.bin");
    const std::string bytes = RandomBytes(0x6000, 8);
    WriteFile(path, bytes);
    InstalledCache cache(0, 0x40000, 0x4000);
    ASSERT_EQ(cache.status(), QEL_VESK_OK);
    const QelVeskFH fh = OpenFile(path);
    std::string first(100, '\0'), second(100, '\0');
    // Both reads are queued and the flush is made before anything runs, so the flush is certain to
    // meet a fill in progress.
    qelVeskSuspend();
    const QelVeskOp filling = qelVeskFHPread(nullptr, fh, first.data(), 100, 0x10);
    const QelVeskOp waiting = qelVeskFHPread(nullptr, fh, second.data(), 100, 0x200);
    EXPECT_EQ(cache.header().hits, 1u);  // the second read waits on the first one's fill
    // The block is in use and cannot simply be emptied. Its two readers still get their bytes
    // after the resume, but the block must not be found once they are done.
    qelVeskCacheFlushFileSync(path.c_str());
    qelVeskResume();
    EXPECT_EQ(qelVeskOpWait(filling), QEL_VESK_OK);
    EXPECT_EQ(qelVeskOpWait(waiting), QEL_VESK_OK);
    EXPECT_EQ(first, bytes.substr(0x10, 100));
    EXPECT_EQ(second, bytes.substr(0x200, 100));
    qelVeskOpDelete(filling);
    qelVeskOpDelete(waiting);
    EXPECT_EQ(qelVeskCacheContainsFileRangeSync(path.c_str(), 0, 1),
              static_cast<int32_t>(QEL_VESK_ERROR_BAD_INDEX));
    EXPECT_TRUE(cache.Quiet());
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

TEST(RamCache, ShortChunkStorageLeavesReadsRightAndGivesEverythingBack) {
    ScratchDir dir;
    const std::string path = dir.file("x.bin");
    const std::string bytes = RandomBytes(0x3000, 6);
    WriteFile(path, bytes);
    int served = 0;
    // Tries 113 sizes, from 256 to 2048 bytes in steps of 16, so that the shortage strikes at
    // different allocations. Sizes too small to start the library or open the file are skipped.
    for (uint64_t chunkBytes = 256; chunkBytes <= 2048; chunkBytes += 16) {
        LibraryOptions options;
        options.chunkBytes = chunkBytes;
        Library library(options);
        if (library.status() != QEL_VESK_OK) continue;
        InstalledCache cache(0, 0x40000, 0x1000);
        ASSERT_EQ(cache.status(), QEL_VESK_OK);
        QelVeskStatistics before{};
        qelVeskGetStatistics(&before);
        QelVeskFH fh = 0;
        QelVeskOpenParams params{};
        params.openFlags = QEL_VESK_O_READ;
        if (qelVeskFHOpenSync(nullptr, &fh, path.c_str(), &params) != QEL_VESK_OK) continue;
        // The first two reads end in block 0, so the second can be a hit. The third runs from
        // 0x1800 to 0x2100 and so crosses from block 1 into block 2.
        for (const int64_t offset : {0x10, 0x20, 0x1800}) {
            std::string back(0x900, '\0');
            const int64_t n = qelVeskFHPreadSync(nullptr, fh, back.data(), 0x900, offset);
            if (n < 0) {
                // A failed read returns the status as a negative count; the cast through int32_t
                // keeps its sign when it is widened.
                EXPECT_EQ(n, static_cast<int64_t>(
                                 static_cast<int32_t>(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK)));
                continue;
            }
            ++served;
            EXPECT_EQ(back, bytes.substr(static_cast<size_t>(offset), 0x900)) << chunkBytes;
        }
        qelVeskFHCloseSync(nullptr, fh);
        EXPECT_TRUE(cache.Quiet()) << chunkBytes;
        QelVeskStatistics after{};
        // Waits until the chunk storage is back at its starting value, as it is freed slightly
        // after the reads report done. A chunk that is never returned shows as a test that does
        // not end.
        do {
            qelVeskGetStatistics(&after);
        } while (after.rows[3].current != before.rows[3].current);
    }
    // Without a single successful read the loop would have compared no bytes, and the test would
    // prove nothing.
    EXPECT_GT(served, 0);
}

TEST(RamCache, ContainsAndFlushWorkByBlock) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("r.bin");
    WriteFile(path, RandomBytes(0x5000, 4));
    InstalledCache cache(0, 0x40000, 0x1000);
    ASSERT_EQ(cache.status(), QEL_VESK_OK);
    const QelVeskFH fh = OpenFile(path);
    // Blocks 0, 1 and 3 are filled; 2 is not.
    for (const int64_t offset : {0x0, 0x1000, 0x3000}) ReadThrough(fh, 10, offset);
    struct Row {
        int64_t offset, length;
        int32_t expected;
    };
    const auto none = static_cast<int32_t>(QEL_VESK_ERROR_BAD_INDEX);
    // Every block that a range touches must be present. 0x2000 bytes from 0 are exactly blocks 0
    // and 1, while one byte more reaches the missing block 2; the two bytes at 0x2FFF fail because
    // the first of them lies in block 2.
    const Row rows[] = {{0, 0x2000, 0},
                        {0x800, 0x1000, 0},
                        {0, 0x2001, none},
                        {0x3000, 1, 0},
                        {0x2FFF, 2, none},
                        {0x4000, 1, none},
                        // No bytes, or a negative count, asks only for the first block.
                        {0x1800, 0, 0},
                        {0x10, -5, 0},
                        {0x2000, -1, none}};
    for (const Row& row : rows) {
        EXPECT_EQ(qelVeskCacheContainsFileRangeSync(path.c_str(), row.offset, row.length),
                  row.expected)
            << row.offset << "+" << row.length;
    }
    int64_t size = 0;
    // The file has five blocks, and blocks 2 and 4 were never filled, so the file as a whole is
    // not held and the size stays 0.
    EXPECT_EQ(qelVeskCacheContainsFileSync(path.c_str(), &size), none);
    EXPECT_EQ(size, 0);
    // The flushed range lies in the middle of block 1, yet the whole block goes: the next line
    // asks for a byte at 0x1000, outside that range. Block 0 must stay.
    qelVeskCacheFlushFileRangeSync(path.c_str(), 0x1800, 0x100);
    EXPECT_EQ(qelVeskCacheContainsFileRangeSync(path.c_str(), 0x1000, 1), none);
    EXPECT_EQ(qelVeskCacheContainsFileRangeSync(path.c_str(), 0, 1), 0);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

TEST(RamCache, EachPathGoesToTheCacheWithTheLongestPrefix) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("data/sound").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("database").c_str(), 0755), 0);
    const std::string data = dir.file("data");
    const std::string sound = dir.file("data/sound");
    // The cache without a prefix sits in the lowest slot on purpose of the check: if slot order
    // decided, it would take all three files.
    InstalledCache catchAll(0, 0x40000, 0x1000);
    InstalledCache dataCache(1, 0x40000, 0x1000, data.c_str());
    InstalledCache soundCache(2, 0x40000, 0x1000, sound.c_str());
    ASSERT_EQ(catchAll.status(), QEL_VESK_OK);
    ASSERT_EQ(dataCache.status(), QEL_VESK_OK);
    ASSERT_EQ(soundCache.status(), QEL_VESK_OK);
    // "database/x" begins with the letters of "data" but is not below that directory, so it falls
    // to the cache without a prefix.
    const struct {
        const char* name;
        int32_t slot;
    } rows[] = {{"data/sound/a.wav", 2}, {"data/x", 1}, {"database/x", 0}};
    for (const auto& row : rows) {
        const std::string path = dir.file(row.name);
        WriteFile(path, std::string(5000, 'q'));
        const QelVeskFH fh = OpenFile(path);
        EXPECT_EQ(ReadThrough(fh, 10, 0), std::string(10, 'q'));
        EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
        // The lookup answers with the slot of the cache that holds the range, which tells where
        // the read went.
        EXPECT_EQ(qelVeskCacheContainsFileRangeSync(path.c_str(), 0, 10), row.slot) << row.name;
    }
    // Three files were each read once, so three misses in all means that no read was counted by
    // more than one cache.
    EXPECT_EQ(catchAll.header().misses + dataCache.header().misses + soundCache.header().misses,
              3u);
}

TEST(RamCache, ACorruptContextDisablesEveryCacheUntilTheLastIsRemoved) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    std::string lines;
    {
        InstalledCache first(0, 0x40000, 0x1000);
        InstalledCache second(1, 0x40000, 0x1000, "/elsewhere");
        ASSERT_EQ(first.status(), QEL_VESK_OK);
        ASSERT_EQ(second.status(), QEL_VESK_OK);
        char text[256];
        // A nonzero reserved field makes the context count as corrupt.
        second.context().reserved = 1;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(
            qelVeskIOFilterCache(&second.context(), QEL_VESK_IOFILTER_EVENT_DESCRIPTION, text),
            QEL_VESK_ERROR_BAD_PTR);
        // This context is intact, yet it is refused as well, because the damage found in the other
        // one has switched off all caches.
        EXPECT_EQ(qelVeskIOFilterCache(&first.context(), QEL_VESK_IOFILTER_EVENT_DESCRIPTION, text),
                  QEL_VESK_ERROR_BAD_PTR);
        lines = ::testing::internal::GetCapturedStdout();
        // The field is put back before the scope ends, so the destructors remove both filters with
        // their contexts as they were installed.
        second.context().reserved = 0;
    }
    EXPECT_EQ(lines.find("VESK2 ERROR: The ramcache's internal state is corrupt"), 0u);
    // The first message has "corrupt" at positions 46 to 52, so a search from 60 finds the word
    // only if the report was printed a second time.
    EXPECT_EQ(lines.find("corrupt", 60), std::string::npos);
    // Both caches are gone by now, which lifts the refusal, so a new cache in the same library
    // must work again.
    InstalledCache again(0, 0x40000, 0x1000);
    ASSERT_EQ(again.status(), QEL_VESK_OK);
    char text[256];
    EXPECT_EQ(qelVeskIOFilterCache(&again.context(), QEL_VESK_IOFILTER_EVENT_DESCRIPTION, text),
              QEL_VESK_OK);
}

TEST(RamCache, ReadersWithCancelsOnAThreeBlockCacheGiveEverythingBack) {
    LibraryOptions options;
    options.ioThreadCount = 3;
    // A fill of 0x8000 bytes is larger than this limit and needs at least three pieces, so a
    // cancel can arrive with some of them done and others not.
    options.maxChunkSize = 0x3000;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("t.bin");
    // The file covers six blocks, the last one short, and the cache has three, so readers keep
    // pushing out each other's blocks.
    const std::string bytes = RandomBytes(0x8000 * 5 + 321, 21);
    WriteFile(path, bytes);
    // Taken before the cache is installed and the file opened, so the handle opened below must be
    // gone from the counts at the end.
    QelVeskStatistics before{};
    qelVeskGetStatistics(&before);
    {
        InstalledCache cache(0, 0x20000, 0x8000);
        ASSERT_EQ(cache.status(), QEL_VESK_OK);
        ASSERT_EQ(cache.header().blockCount, 3u);
        // All readers share this one handle, so they meet in the same blocks and wait on each
        // other's fills.
        const QelVeskFH shared = OpenFile(path);
        const std::string* source = &bytes;
        const ReadCounts counts = ReadConcurrentlyWithCancels<std::string>(
            {&shared, 1}, {&source, 1},
            {.readsPerThread = 150, .firstSeed = 100, .bufferSize = 0x10000});
        EXPECT_EQ(counts.wrong, 0);
        // Shows that some reads got through and were compared; cancels alone would leave wrong at
        // 0 as well.
        EXPECT_GT(counts.succeeded, 0);
        EXPECT_EQ(qelVeskFHCloseSync(nullptr, shared), QEL_VESK_OK);
        while (!qelVeskIsIdle()) std::this_thread::yield();
        // Checked while the cache is still installed, because its header is needed, and only after
        // the library has gone idle.
        EXPECT_TRUE(cache.Quiet());
    }
    // Trees are freed just after their op reports done: wait for the storage to come back.
    QelVeskStatistics after{};
    // The loop ends only when row 3 is back at its starting value, so lost chunks keep the test
    // from finishing.
    do {
        std::this_thread::yield();
        qelVeskGetStatistics(&after);
    } while (after.rows[3].current != before.rows[3].current);
    for (int row = 0; row < 4; ++row) EXPECT_EQ(after.rows[row].current, before.rows[row].current);
}

}  // namespace
}  // namespace vesk2test
