// The RAM cache together with the dearchiver: member reads through a cache installed before
// the dearchiver (it caches member bytes) and after it (it caches the archive's own bytes,
// including the gated reads into the work-buffer slots) equal the packed source, hits reach
// no file, and under concurrent readers with cancels every slot, block, chunk and handle is
// given back.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/archive_writer.h"
#include "support/vesk2/installed_cache.h"
#include "support/vesk2/installed_dearchiver.h"
#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

using vesk2::test::ArchiveMember;
using vesk2::test::ArchiveOptions;
using vesk2::test::MemberStorage;
using vesk2::test::Pattern;

// Bytes that compress: a few distinct values.
std::vector<uint8_t> Compressible(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes = Pattern(n, seed);
    // Only the four letters 'a' to 'd' remain, so the blocks shrink when compressed.
    for (auto& b : bytes) b = static_cast<uint8_t>('a' + b % 4);
    return bytes;
}

// A mounted archive of the members, written into dir.
class MountedArchive {
public:
    MountedArchive(const ScratchDir& dir, const ArchiveOptions& options,
                   const std::vector<ArchiveMember>& members) {
        const auto archive = vesk2::test::WriteArchive(options, members);
        const std::string path = dir.file("pack.kob");
        WriteFile(path, std::string(archive.bytes.begin(), archive.bytes.end()));
        // The buffer has to be sized for this archive before it can be mounted, and the archive
        // file must be on disk by then. A size of zero or less ends the constructor with m_status
        // still at its initial error, which the tests see through status().
        const int64_t size = qelVeskArchiveGetMountBufferSizeSync(nullptr, path.c_str(), nullptr);
        if (size <= 0) return;
        m_buffer = std::make_unique<AlignedBuffer>(static_cast<uint64_t>(size));
        m_status = qelVeskArchiveMountSync(nullptr, &m_fh, path.c_str(), "/m", m_buffer->bytes,
                                           size, nullptr);
    }
    ~MountedArchive() {
        // Unmounting happens in the destructor's body, before the members are destroyed, so the
        // buffer is still there while the library lets go of it. An archive that never mounted has
        // no handle to give back.
        if (m_status == QEL_VESK_OK) qelVeskArchiveUnmountSync(nullptr, m_fh);
    }
    QelVeskStatus status() const { return m_status; }

private:
    std::unique_ptr<AlignedBuffer> m_buffer;
    QelVeskFH m_fh = 0;
    QelVeskStatus m_status = QEL_VESK_ERROR_BAD_ARCHIVE;
};

QelVeskFH OpenMember(const std::string& path) {
    QelVeskFH fh = 0;
    EXPECT_EQ(qelVeskFHOpenSync(nullptr, &fh, path.c_str(), nullptr), QEL_VESK_OK) << path;
    return fh;
}

// Reads of random ranges of every member through its handle, twice over, equal the source.
void ExpectRandomRangesEqualTheSource(const std::vector<ArchiveMember>& members, uint32_t seed,
                                      size_t maxLength) {
    for (int round = 0; round < 2; ++round) {
        for (const ArchiveMember& m : members) {
            const std::string path = "/m/" + m.path;
            const QelVeskFH fh = OpenMember(path);
            // The generator is seeded anew for each member and round, so the second round repeats
            // the ranges of the first and can be served from what the cache still holds.
            std::mt19937 ranges(seed + static_cast<uint32_t>(m.data.size()));
            for (int n = 0; n < 24; ++n) {
                // The remainder by the member's size requires that no member is empty; callers
                // leave empty ones out.
                const size_t offset = ranges() % m.data.size();
                const size_t length = 1 + ranges() % maxLength;
                // The filler is not zero, so bytes that the read left alone cannot pass for zeros
                // in the source.
                std::vector<uint8_t> out(length, 0xEE);
                const int64_t got =
                    qelVeskFHPreadSync(nullptr, fh, out.data(), static_cast<int64_t>(length),
                                       static_cast<int64_t>(offset));
                // Ranges may run past the member's end and are then cut short: offset 8000 and
                // length 500 in a member of 8209 bytes must give 209.
                const size_t expected = std::min(length, m.data.size() - offset);
                ASSERT_EQ(got, static_cast<int64_t>(expected))
                    << path << " " << offset << "+" << length << " round " << round;
                ASSERT_EQ(0, std::memcmp(out.data(), m.data.data() + offset, expected))
                    << path << " " << offset << "+" << length << " round " << round;
            }
            EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
        }
    }
}

struct Layout {
    // One combination of archive version, block sizes, filter order and chunk limit. The archive's
    // and the cache's block sizes are independent, so that block borders of the two fall in
    // different places.
    uint32_t version;
    uint32_t archiveBlock;
    uint64_t cacheBlock;
    bool cacheFirst;        // the cache sees member reads; else the dearchiver's block reads
    uint32_t maxChunkSize;  // 0: no splitting
};

class CacheWithArchive : public ::testing::TestWithParam<Layout> {};

TEST_P(CacheWithArchive, MemberReadsEqualTheSource) {
    const Layout& p = GetParam();
    LibraryOptions options;
    options.ioThreadCount = 2;
    options.maxChunkSize = p.maxChunkSize;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    QelVeskStatistics before{};
    // The baseline is taken before either filter is installed, so what the filters and the mount
    // take has to be gone again at the end.
    qelVeskGetStatistics(&before);
    ScratchDir dir;
    const uint32_t bs = p.archiveBlock;
    std::vector<ArchiveMember> members = {
        {"c", Compressible(5 * size_t{bs} + 3, 1), MemberStorage::kCompressed},
        {"mixed", Pattern(3 * size_t{bs} + 100, 2), MemberStorage::kCompressedAlways},
        {"plain", Pattern(2 * size_t{bs} + 17, 3), MemberStorage::kPlain},
        {"whole", Pattern(size_t{bs} + 5, 4), MemberStorage::kWhole},
        {"empty", {}, MemberStorage::kCompressed},
    };
    // Changing the bytes here, before the archive is written, keeps the packed member and the
    // source it is compared with the same.
    for (size_t i = 0; i < members[1].data.size(); i += 5) members[1].data[i] = 'q';
    {
        // The filter in the lower slot sees a read first. The slot number alone sets that order:
        // the dearchiver is installed first in both cases.
        const int32_t cacheSlot = p.cacheFirst ? 0 : 1;
        // Room for three blocks, each rounded up to 64 bytes: 4096 stays as it is, while 65537
        // becomes 65600 and the buffer 196800 bytes.
        InstalledDearchiver dearchiver(p.cacheFirst ? 1 : 0,
                                       3 * ((uint64_t{bs} + 63) & ~uint64_t{63}));
        ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
        InstalledCache cache(cacheSlot, 0x60000, p.cacheBlock);
        ASSERT_EQ(cache.status(), QEL_VESK_OK);
        ArchiveOptions archive;
        archive.version = p.version;
        archive.blockSize = bs;
        // Declared after both filters, so it is destroyed first and the archive is unmounted while
        // the dearchiver and the cache are still installed.
        MountedArchive mounted(dir, archive, members);
        ASSERT_EQ(mounted.status(), QEL_VESK_OK);
        members.pop_back();  // the empty member has no range to read
        ExpectRandomRangesEqualTheSource(members, bs, 3 * size_t{bs});
        // Without this check the test would also pass with a cache that fills blocks but never
        // serves one.
        EXPECT_GT(cache.header().hits, 0u);
        EXPECT_TRUE(cache.Quiet());
        EXPECT_EQ(dearchiver.slotMask(), 0u);
    }
    // Compared after the inner scope has ended, when the archive is unmounted and both filters are
    // removed.
    EXPECT_EQ(ChunkUnitsInUse(before.rows[3].current), before.rows[3].current);
    QelVeskStatistics after{};
    qelVeskGetStatistics(&after);
    EXPECT_EQ(after.rows[1].current, before.rows[1].current);
}

// The rows cover both filter orders, with and without splitting. Sizes such as 0x3001 and 65537
// are no multiple of 8, so block borders fall on odd offsets; with 256-byte archive blocks one
// 0x1000 cache block spans 16 of them.
INSTANTIATE_TEST_SUITE_P(
    Orders, CacheWithArchive,
    ::testing::Values(Layout{vesk2::kKobelVersion3, 4096, 0x1000, false, 0},
                      Layout{vesk2::kKobelVersion3, 4096, 0x3001, true, 0},
                      Layout{vesk2::kKobelVersion1, 4096, 0x800, false, 1000},
                      Layout{vesk2::kKobelVersion1, 4096, 0x800, true, 1000},
                      Layout{vesk2::kKobelVersion3, 65536, 0x8000, false, 0x3000},
                      Layout{vesk2::kKobelVersion3, 65537, 0x4000, true, 0x3000},
                      Layout{vesk2::kKobelVersion3, 256, 0x1000, false, 100}));

// A global, because the profile callback receives nothing but the record, and atomic, because
// reads can be reported from I/O threads while the test resets and loads it.
std::atomic<int> g_kernelReads{0};

void CountKernelReads(const QelVeskProfileRecord* record) {
    // The event has to be checked before the cast below, which takes detail for an I/O record.
    // Records of length zero move no bytes and are not counted.
    if (record->event != 1) return;
    const auto* detail = static_cast<const QelVeskProfileIODetail*>(record->detail);
    if (detail->length > 0) g_kernelReads.fetch_add(1, std::memory_order_relaxed);
}

class ArchiveHits : public ::testing::TestWithParam<bool> {};

TEST_P(ArchiveHits, ReachNoFile) {
    const bool cacheFirst = GetParam();
    LibraryOptions options;
    options.profile = CountKernelReads;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    // The whole archive fits one cache block, so that one fill caches all of it.
    const std::vector<ArchiveMember> members = {
        {"c", Compressible(5 * 4096 + 3, 7), MemberStorage::kCompressed},
        {"plain", Pattern(2 * 4096, 8), MemberStorage::kPlain},
    };
    InstalledDearchiver dearchiver(cacheFirst ? 1 : 0, 3 * 4096);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    InstalledCache cache(cacheFirst ? 0 : 1, 0x40000, 0x10000);
    ASSERT_EQ(cache.status(), QEL_VESK_OK);
    MountedArchive mounted(dir, ArchiveOptions{}, members);
    ASSERT_EQ(mounted.status(), QEL_VESK_OK);
    for (const ArchiveMember& m : members) {
        const QelVeskFH fh = OpenMember("/m/" + m.path);
        std::vector<uint8_t> out(m.data.size());
        const auto size = static_cast<int64_t>(m.data.size());
        // Fill: the read's last byte lies in the member's one cache block.
        ASSERT_EQ(qelVeskFHPreadSync(nullptr, fh, out.data(), size, 0), size);
        EXPECT_EQ(out, m.data);
        // Reset after the filling read, so the reads of the mount, the open and the fill do not
        // count against the hits.
        g_kernelReads = 0;
        // The offset 4000 makes the read cross from the first 4096 bytes into the next, and the
        // last offset reads the final 10 bytes. For "plain", with 8192 bytes, the lengths come to
        // 5000, 4192 and 10.
        for (const int64_t offset : {int64_t{0}, int64_t{4000}, size - 10}) {
            // Clears what the previous read left in the buffer, so a read that delivers nothing
            // cannot pass on old bytes.
            std::fill(out.begin(), out.end(), 0);
            const int64_t length = std::min<int64_t>(5000, size - offset);
            ASSERT_EQ(qelVeskFHPreadSync(nullptr, fh, out.data(), length, offset), length);
            EXPECT_EQ(0,
                      std::memcmp(out.data(), m.data.data() + offset, static_cast<size_t>(length)))
                << m.path << " at " << offset;
        }
        EXPECT_EQ(g_kernelReads.load(), 0) << m.path;
        EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    }
    EXPECT_TRUE(cache.Quiet());
    EXPECT_EQ(dearchiver.slotMask(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, ArchiveHits, ::testing::Bool());

// Several readers on a three-slot work buffer and a three-block cache, cancelling at random:
// every read that succeeds has the source's bytes, and slots, blocks, chunks and handles all
// come back.
TEST(CacheWithArchiveUnderLoad, ReadersWithCancelsGiveEverythingBack) {
    constexpr uint32_t kBlock = 0x8000;
    LibraryOptions options;
    options.ioThreadCount = 3;
    options.maxChunkSize = 0x3000;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    QelVeskStatistics before{};
    qelVeskGetStatistics(&before);
    ScratchDir dir;
    const std::vector<ArchiveMember> members = {
        {"c", Compressible(12 * size_t{kBlock} + 99, 11), MemberStorage::kCompressed},
        {"plain", Pattern(4 * size_t{kBlock} + 5, 12), MemberStorage::kPlain},
    };
    for (const bool cacheFirst : {false, true}) {
        SCOPED_TRACE(cacheFirst ? "cache before the dearchiver" : "cache after the dearchiver");
        // Three slots of 0x8000 bytes need no rounding here, since the block size is already a
        // multiple of 64.
        InstalledDearchiver dearchiver(cacheFirst ? 1 : 0, 3 * kBlock);
        ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
        InstalledCache cache(cacheFirst ? 0 : 1, 0x20000, 0x8000);
        ASSERT_EQ(cache.status(), QEL_VESK_OK);
        // The load depends on blocks being scarce. "c" alone covers more than twelve blocks of
        // this size, so the readers keep competing for three.
        ASSERT_EQ(cache.header().blockCount, 3u);
        MountedArchive mounted(dir, ArchiveOptions{.blockSize = kBlock}, members);
        ASSERT_EQ(mounted.status(), QEL_VESK_OK);
        QelVeskFH handles[2] = {OpenMember("/m/c"), OpenMember("/m/plain")};
        const std::vector<uint8_t>* sources[2] = {&members[0].data, &members[1].data};
        // A read of up to two archive blocks that starts inside a block touches three of them,
        // which is as many as the work buffer has slots.
        const ReadCounts counts = ReadConcurrentlyWithCancels<std::vector<uint8_t>>(
            handles, sources, {.readsPerThread = 60, .firstSeed = 40, .bufferSize = 2 * kBlock});
        EXPECT_EQ(counts.wrong, 0);
        // Guards against a run in which each read was cancelled and no bytes were compared at all.
        EXPECT_GT(counts.succeeded, 0);
        for (const QelVeskFH fh : handles) EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
        while (!qelVeskIsIdle()) std::this_thread::yield();
        // Looked at only after the library reports idle, because parts of a cancelled read can
        // still be finishing when its op is done.
        EXPECT_TRUE(cache.Quiet());
        EXPECT_EQ(dearchiver.slotMask(), 0u);
    }
    EXPECT_EQ(ChunkUnitsInUse(before.rows[3].current), before.rows[3].current);
    QelVeskStatistics after{};
    qelVeskGetStatistics(&after);
    // Rows 0 to 2 are compared directly; row 3 goes through ChunkUnitsInUse above.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(after.rows[row].current, before.rows[row].current);
}

TEST(CacheWithArchiveCancel, ACancelledGatedFillPublishesNothing) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::vector<ArchiveMember> members = {
        {"c", Compressible(5 * 4096 + 3, 31), MemberStorage::kCompressed}};
    InstalledDearchiver dearchiver(0, 3 * 4096);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    InstalledCache cache(1, 0x40000, 0x10000);
    ASSERT_EQ(cache.status(), QEL_VESK_OK);
    MountedArchive mounted(dir, ArchiveOptions{}, members);
    ASSERT_EQ(mounted.status(), QEL_VESK_OK);
    const QelVeskFH fh = OpenMember("/m/c");
    std::vector<uint8_t> out(100);
    // While the library is suspended the read is queued but cannot run, so the cancel is sure to
    // come before the fill. Without this the read could finish first and the test would depend on
    // timing.
    qelVeskSuspend();
    const QelVeskOp op = qelVeskFHPread(nullptr, fh, out.data(), 100, 10);
    qelVeskOpCancel(op);
    qelVeskResume();
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_ERROR_CANCELLED);
    qelVeskOpDelete(op);
    while (!qelVeskIsIdle()) std::this_thread::yield();
    EXPECT_TRUE(cache.Quiet());
    EXPECT_EQ(dearchiver.slotMask(), 0u);
    vesk2::RamCacheHeader& header = cache.header();
    // Looks at each block and not just at one range, because the fill would cover the archive's
    // own bytes, at offsets the test does not know.
    for (uint32_t i = 0; i < header.blockCount; ++i) {
        EXPECT_NE(header.blocks[i].state, vesk2::kCACHE_VALID) << i;
    }
    // The same read must work afterwards: the cancelled fill may not leave its block or
    // work-buffer slot taken.
    ASSERT_EQ(qelVeskFHPreadSync(nullptr, fh, out.data(), 100, 10), 100);
    EXPECT_EQ(0, std::memcmp(out.data(), members[0].data.data() + 10, 100));
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

// Chunk storage that runs short anywhere in the gated path leaves member reads right, or
// failed for want of chunks, and gives every block, slot and chunk back. Storage runs short
// while the trees of earlier reads are still being freed, so which reads fail varies.
TEST(CacheWithArchiveShortStorage, ReadsStayRightAndEverythingComesBack) {
    ScratchDir dir;
    const std::vector<ArchiveMember> members = {
        {"c", Compressible(6 * 4096 + 7, 21), MemberStorage::kCompressed}};
    const std::vector<uint8_t>& data = members[0].data;
    int served = 0;
    // Tries 65 sizes, from 1024 to 12288 in steps of 176, so that the storage runs out at
    // different points of the path.
    for (uint64_t chunkBytes = 1024; chunkBytes <= 12288; chunkBytes += 176) {
        LibraryOptions options;
        options.chunkBytes = chunkBytes;
        Library library(options);
        // The smallest sizes may not even be enough to start the library; those are skipped, as
        // are sizes that cannot mount the archive or open the member.
        if (library.status() != QEL_VESK_OK) continue;
        QelVeskStatistics before{};
        qelVeskGetStatistics(&before);
        {
            InstalledDearchiver dearchiver(0, 3 * 4096);
            InstalledCache cache(1, 0x40000, 0x1000);
            ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
            ASSERT_EQ(cache.status(), QEL_VESK_OK);
            MountedArchive mounted(dir, ArchiveOptions{}, members);
            if (mounted.status() != QEL_VESK_OK) continue;
            QelVeskFH fh = 0;
            if (qelVeskFHOpenSync(nullptr, &fh, "/m/c", nullptr) != QEL_VESK_OK) continue;
            for (int round = 0; round < 2; ++round) {
                // The second round repeats the offsets and can find blocks of the first. The
                // member has 24583 bytes, so the read at 20000 is cut to 4583.
                for (const int64_t offset : {10, 5000, 9000, 20000}) {
                    std::vector<uint8_t> out(6000);
                    const int64_t n = qelVeskFHPreadSync(nullptr, fh, out.data(), 6000, offset);
                    if (n < 0) {
                        // The synchronous call returns a failure as a negative count. Going
                        // through int32_t first keeps the status negative when it is widened to 64
                        // bits.
                        EXPECT_EQ(n, static_cast<int64_t>(
                                         static_cast<int32_t>(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK)))
                            << chunkBytes;
                        // A read that fails for want of chunks is allowed, and the loop goes on:
                        // later reads may succeed once storage has come back.
                        continue;
                    }
                    ++served;
                    const int64_t expected =
                        std::min<int64_t>(6000, static_cast<int64_t>(data.size()) - offset);
                    ASSERT_EQ(n, expected) << chunkBytes << " at " << offset;
                    EXPECT_EQ(0,
                              std::memcmp(out.data(), data.data() + offset, static_cast<size_t>(n)))
                        << chunkBytes << " at " << offset;
                }
            }
            EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
            EXPECT_TRUE(cache.Quiet()) << chunkBytes;
            EXPECT_EQ(dearchiver.slotMask(), 0u) << chunkBytes;
        }
        EXPECT_EQ(ChunkUnitsInUse(before.rows[3].current), before.rows[3].current) << chunkBytes;
    }
    // Makes sure that at least one size got as far as comparing bytes, since the loop may skip
    // sizes and accepts failed reads.
    EXPECT_GT(served, 0);
}

}  // namespace
}  // namespace vesk2test
