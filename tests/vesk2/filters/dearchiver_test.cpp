// The dearchiver filter through the public calls: context checks, mounting in exactly the
// queried size, member reads against the source bytes, lookups and unmounting.
#include "vesk2/filters/dearchiver.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/archive_writer.h"
#include "support/vesk2/capture.h"
#include "support/vesk2/installed_dearchiver.h"
#include "support/vesk2/library.h"

namespace vesk2 {
namespace {

using test::ArchiveMember;
using test::ArchiveOptions;
using test::MemberStorage;
using test::Pattern;
using vesk2test::AlignedBuffer;
using vesk2test::InstalledDearchiver;
using vesk2test::Library;
using vesk2test::ScratchDir;

// A third holds a block of 65537 bytes.
constexpr uint64_t kWorkBuffer = 3 * 65600;

// Every case changes one field of an otherwise valid context, so a status can be traced to that
// field. The good case changes one too, setting flags to 1, to show that this value is accepted.
TEST(DearchiverContext, RefusesBadContextsWithTheirStatus) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    // The 64 spare bytes keep the work buffer inside the allocation when the misaligned case moves
    // it up by 32.
    AlignedBuffer work(kWorkBuffer + 64);
    struct Case {
        const char* what;
        void (*damage)(QelVeskKobelDearchiverContext&);
        QelVeskStatus expected;
    } cases[] = {
        {"good, loose files", [](QelVeskKobelDearchiverContext& c) { c.flags = 1; }, QEL_VESK_OK},
        {"size", [](QelVeskKobelDearchiverContext& c) { c.sizeOfContext = 48; },
         QEL_VESK_ERROR_BAD_SIZE},
        {"empty work buffer", [](QelVeskKobelDearchiverContext& c) { c.workBufferSize = 0; },
         QEL_VESK_ERROR_BAD_SIZE},
        {"misaligned work buffer",
         [](QelVeskKobelDearchiverContext& c) {
             // An offset of 32 is already refused, so the required alignment is larger than 32
             // bytes.
             c.pWorkBuffer = static_cast<uint8_t*>(c.pWorkBuffer) + 0x20;
         },
         QEL_VESK_ERROR_BAD_ALIGNMENT},
        {"flags", [](QelVeskKobelDearchiverContext& c) { c.flags = 2; }, QEL_VESK_ERROR_BAD_FLAGS},
        {"reserved", [](QelVeskKobelDearchiverContext& c) { c.reserved[2] = 1; },
         QEL_VESK_ERROR_BAD_SIZE},
        {"no work buffer", [](QelVeskKobelDearchiverContext& c) { c.pWorkBuffer = nullptr; },
         QEL_VESK_ERROR_BAD_PTR},
    };
    for (const Case& c : cases) {
        QelVeskKobelDearchiverContext context{
            sizeof(QelVeskKobelDearchiverContext), kWorkBuffer, work.bytes, 0, {0, 0, 0}};
        c.damage(context);
        EXPECT_EQ(qelVeskIOFilterKobelDearchiver(&context, 0, nullptr), c.expected) << c.what;
        // An accepted context is now installed and must be ended with event 1 before it goes out
        // of scope. In between, event 2 writes a description into the caller's 256 bytes, and
        // event 3, which is not handled, must leave the context installed or the last call would
        // fail.
        if (c.expected == QEL_VESK_OK) {
            char text[256] = {};
            EXPECT_EQ(qelVeskIOFilterKobelDearchiver(&context, 2, text), QEL_VESK_OK);
            EXPECT_STREQ(text, "description not implemented");
            EXPECT_EQ(qelVeskIOFilterKobelDearchiver(&context, 3, nullptr),
                      QEL_VESK_ERROR_EVENT_NOT_HANDLED);
            EXPECT_EQ(qelVeskIOFilterKobelDearchiver(&context, 1, nullptr), QEL_VESK_OK);
        }
    }
}

// One archive layout together with the chunk limit of the library that reads it. The limit goes
// into the library options and is not part of the archive.
struct PackedCase {
    uint32_t version;
    uint32_t blockSize;
    uint32_t flags;
    uint32_t maxChunkSize;  // 0: no splitting
};

class PackedTree : public ::testing::TestWithParam<PackedCase> {};

// Follows one archive through its life: the size query, a mount one byte too small, a mount that
// just fits, reads at random places, lookups and two unmounts. The source members stay in memory,
// so reads are checked against them and not against a second read.
TEST_P(PackedTree, MountsInTheQueriedSizeAndReadsEqualTheSource) {
    const PackedCase& p = GetParam();
    vesk2test::LibraryOptions libraryOptions;
    libraryOptions.maxChunkSize = p.maxChunkSize;
    Library library(libraryOptions);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    InstalledDearchiver dearchiver(0, kWorkBuffer);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    ScratchDir dir;
    // Sizes are set against the block size. With 256-byte blocks a.txt has 785 bytes, three full
    // blocks and 17 bytes in a fourth, a/x fills one block exactly, and b and c/empty have no
    // bytes at all. The order matters, as c/compressed and c/mixed are reached below by their
    // indices 4 and 5.
    std::vector<ArchiveMember> members = {
        {"a.txt", Pattern(3 * p.blockSize + 17, 1), MemberStorage::kPlain},
        {"a/x", Pattern(p.blockSize, 2), MemberStorage::kWhole},
        {"a/y/1", Pattern(10, 3), MemberStorage::kPlain},
        {"b", {}, MemberStorage::kPlain},
        {"c/compressed", std::vector<uint8_t>(5 * p.blockSize + 3, 'z'),
         MemberStorage::kCompressed},
        {"c/mixed", Pattern(2 * p.blockSize + 100, 5), MemberStorage::kCompressedAlways},
        {"c/empty", {}, MemberStorage::kCompressed},
    };
    // Runs of one byte compress; a pattern stays plain unless forced.
    for (size_t i = 0; i < members[5].data.size(); i += 7) members[5].data[i] = 'q';
    ArchiveOptions options;
    options.version = p.version;
    options.blockSize = p.blockSize;
    options.flags = p.flags;
    options.manifestStorage = MemberStorage::kCompressedAlways;
    const auto archive = test::WriteArchive(options, members);
    // Index 4 is c/compressed. If its first block had been stored plain, the reads below would
    // pass without having gone through decompression there.
    ASSERT_TRUE(archive.members[4].compressed[0]);
    const std::string path = dir.file("pack.kob");
    vesk2test::WriteFile(path, std::string(archive.bytes.begin(), archive.bytes.end()));

    // The result is either a size or a negative status, so the check for more than 0 also catches
    // a failed query, and prints it in hex.
    const int64_t size = qelVeskArchiveGetMountBufferSizeSync(nullptr, path.c_str(), nullptr);
    ASSERT_GT(size, 0) << std::hex << size;
    // The query reserves 1024 bytes for the mount point; "/m" needs only 256.
    const int64_t needed = size - 768;
    AlignedBuffer mount(static_cast<uint64_t>(needed) + 8);
    QelVeskFH fh = 0;
    // One byte less than needed is refused and the exact size is then accepted, which pins the
    // requirement from both sides. The second call also shows that the refused mount does not
    // block the path or the file.
    EXPECT_EQ(
        qelVeskArchiveMountSync(nullptr, &fh, path.c_str(), "/m", mount.bytes, needed - 1, nullptr),
        QEL_VESK_ERROR_BAD_SIZE);
    ASSERT_EQ(
        qelVeskArchiveMountSync(nullptr, &fh, path.c_str(), "/m", mount.bytes, needed, nullptr),
        QEL_VESK_OK);

    // The seed is fixed for each block size, so a failing offset and length come back on the next
    // run.
    std::mt19937 random(p.blockSize);
    for (const ArchiveMember& m : members) {
        const std::string member = "/m/" + m.path;
        EXPECT_TRUE(qelVeskFileExistsSync(nullptr, member.c_str())) << member;
        EXPECT_EQ(qelVeskFileGetSizeSync(nullptr, member.c_str()),
                  static_cast<int64_t>(m.data.size()));
        QelVeskStat stat{};
        // Fatal, because the fields read next mean nothing if the call failed.
        ASSERT_EQ(qelVeskStatSync(nullptr, member.c_str(), &stat), QEL_VESK_OK);
        EXPECT_EQ(stat.fileSize, static_cast<int64_t>(m.data.size()));
        // Compared for equality and not as a mask, so a directory bit, or any other extra bit,
        // fails too.
        EXPECT_EQ(stat.statFlags, QEL_VESK_STAT_READABLE);
        // Empty members are skipped because the remainder by a size of 0 is undefined.
        for (int n = 0; n < 8 && !m.data.empty(); ++n) {
            const size_t offset = random() % m.data.size();
            // The length runs from 1 to four bytes past the end of the member. With 10 bytes and
            // offset 8 it is 1 to 6, and a read of 6 must give 2, so some reads test the clipping
            // at the end.
            const size_t length = 1 + random() % (m.data.size() - offset + 4);
            std::vector<uint8_t> out(length, 0xEE);
            const int64_t got =
                qelVeskFileReadSync(nullptr, member.c_str(), out.data(),
                                    static_cast<int64_t>(length), static_cast<int64_t>(offset));
            const size_t expected = std::min(length, m.data.size() - offset);
            ASSERT_EQ(got, static_cast<int64_t>(expected)) << member << " at " << offset;
            EXPECT_EQ(0, std::memcmp(out.data(), m.data.data() + offset, expected));
        }
    }
    // No member is written for a directory; a and a/y exist because a/x and a/y/1 have them in
    // their paths. The mount point itself counts as a directory as well.
    EXPECT_TRUE(qelVeskDirectoryExistsSync(nullptr, "/m/a"));
    EXPECT_TRUE(qelVeskDirectoryExistsSync(nullptr, "/m/a/y"));
    EXPECT_TRUE(qelVeskDirectoryExistsSync(nullptr, "/m"));
    // The path exists but is a directory, so the file check says no, whereas /m/d below does not
    // exist as anything.
    EXPECT_FALSE(qelVeskFileExistsSync(nullptr, "/m/a"));
    EXPECT_FALSE(qelVeskExistsSync(nullptr, "/m/d"));
    QelVeskStat stat{};
    EXPECT_EQ(qelVeskStatSync(nullptr, "/m/d", &stat), QEL_VESK_ERROR_BAD_PATH);
    // A member is refused because the archive cannot be written, a directory because of its kind,
    // so the kind takes precedence over the read-only rule.
    EXPECT_EQ(qelVeskFileDeleteSync(nullptr, "/m/a.txt"), QEL_VESK_ERROR_READ_ONLY);
    EXPECT_EQ(qelVeskFileDeleteSync(nullptr, "/m/a"), QEL_VESK_ERROR_NOT_A_FILE);

    ASSERT_EQ(qelVeskArchiveUnmountSync(nullptr, fh), QEL_VESK_OK);
    EXPECT_FALSE(qelVeskFileExistsSync(nullptr, "/m/a.txt"));
    // The handle died with the first unmount, so using it again must give a bad handle and not
    // unmount something else.
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, fh), QEL_VESK_ERROR_BAD_FH);
}

// The block sizes reach from 256 to 65537, the size that a third of kWorkBuffer has to hold. Two
// cases limit chunks to 1024 and 4096 bytes, below their blocks of 4096 and 65537, so that reading
// a whole block has to be split.
INSTANTIATE_TEST_SUITE_P(VersionsBlocksAndFlags, PackedTree,
                         ::testing::Values(PackedCase{0x00010000u, 256, 4, 0},
                                           PackedCase{0x00030000u, 4096, 4, 0},
                                           PackedCase{0x00030000u, 4096, 6, 1024},
                                           PackedCase{0x00030000u, 65536, 0, 0},
                                           PackedCase{0x00030000u, 65537, 1, 4096}));

// With a work buffer of exactly three blocks, reads inside compressed blocks wait for slots
// and are woken when another read gives its slots back.
TEST(DearchiverRead, ConcurrentReadersShareThreeSlots) {
    constexpr uint32_t kBlock = 4096;
    vesk2test::LibraryOptions libraryOptions;
    libraryOptions.ioThreadCount = 3;
    Library library(libraryOptions);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    InstalledDearchiver dearchiver(0, 3 * kBlock);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    ScratchDir dir;
    // This makes 81925 bytes, or 21 blocks, the last of them with only 5 bytes, so reads near the
    // end also meet a short block.
    std::vector<uint8_t> data = Pattern(20 * kBlock + 5, 9);
    // With just the values 0 to 3 left, the data still varies but takes far less room once
    // compressed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(data[i] % 4);
    ArchiveOptions options;
    options.blockSize = kBlock;
    const auto archive =
        test::WriteArchive(options, {{"big", data, MemberStorage::kCompressedAlways}});
    const std::string path = dir.file("pack.kob");
    vesk2test::WriteFile(path, std::string(archive.bytes.begin(), archive.bytes.end()));
    const int64_t size = qelVeskArchiveGetMountBufferSizeSync(nullptr, path.c_str(), nullptr);
    ASSERT_GT(size, 0);
    AlignedBuffer mount(static_cast<uint64_t>(size));
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskArchiveMountSync(nullptr, &fh, path.c_str(), "/m", mount.bytes, size, nullptr),
              QEL_VESK_OK);
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (uint32_t t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the thread starts. The rest is taken by
        // reference and must stay alive until the joins below.
        readers.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int n = 0; n < 25; ++n) {
                const size_t offset = random() % data.size();
                // Up to three blocks of bytes from an arbitrary offset can touch four blocks:
                // offset 1 and length 12288 end in block 3, having begun in block 0. Such a read
                // needs more blocks than there are slots, even with no other reader about.
                const size_t length = 1 + random() % (3 * kBlock);
                std::vector<uint8_t> out(length);
                const int64_t got =
                    qelVeskFileReadSync(nullptr, "/m/big", out.data(), static_cast<int64_t>(length),
                                        static_cast<int64_t>(offset));
                const size_t expected = std::min(length, data.size() - offset);
                if (got != static_cast<int64_t>(expected) ||
                    std::memcmp(out.data(), data.data() + offset, expected) != 0) {
                    // The threads only count mismatches, and the main thread judges the total once
                    // they are done.
                    ++wrong;
                }
            }
        });
    }
    // Joining comes before the unmount, since a reader still at work would lose its file, and
    // before the locals it refers to are destroyed.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, fh), QEL_VESK_OK);
}

// Full path -> is a directory.
using Listing = std::map<std::string, bool>;

// Lists one directory, closes it, then descends into the directories it found, adding everything
// to the same map. It returns void because the ASSERT macros need that. A fatal failure ends just
// the current call, so the callers further up go on with their other children.
void ListInto(const std::string& directory, Listing& out) {
    QelVeskDH dh = 0;
    // The open handle works in this buffer, so it has to stay in place until the handle is closed.
    std::vector<uint8_t> buffer(1 << 18);
    ASSERT_EQ(qelVeskDHOpenSync(nullptr, &dh, directory.c_str(), buffer.data(),
                                static_cast<int64_t>(buffer.size())),
              QEL_VESK_OK)
        << directory;
    QelVeskDirEntry entry{};
    std::vector<std::string> children;
    // The bound ends the loop if EOF never comes. It also caps a directory at 100 reads, so a test
    // with more entries than that has to raise it.
    for (int guard = 0; guard < 100; ++guard) {
        const QelVeskStatus status = qelVeskDHReadSync(nullptr, dh, &entry);
        if (status == QEL_VESK_ERROR_EOF) break;
        ASSERT_EQ(status, QEL_VESK_OK) << directory;
        const std::string full(entry.fullPath, entry.fullPathLength);
        // The name must be the tail of the full path. For /m/a/x the offset is 5 and the length 1,
        // and both ways of cutting out the name have to give x.
        EXPECT_EQ(full.substr(entry.offsetToName),
                  std::string(entry.fullPath + entry.offsetToName, entry.nameLength));
        const bool isDirectory = (entry.statFlags & QEL_VESK_STAT_DIRECTORY) != 0;
        // emplace gives false for a path already in the map. Comparing maps afterwards would not
        // show a duplicate, so it has to be caught here.
        EXPECT_TRUE(out.emplace(full, isDirectory).second) << "listed twice: " << full;
        if (isDirectory) children.push_back(full);
    }
    EXPECT_EQ(qelVeskDHCloseSync(nullptr, dh), QEL_VESK_OK);
    // Descending after the close means that one directory handle is open at a time, however deep
    // the tree is.
    for (const std::string& child : children) ListInto(child, out);
}

// What a recursive listing of mountPoint must give for these member paths.
Listing Model(const std::string& mountPoint, const std::vector<std::vector<std::string>>& layers) {
    // Built from path strings alone, without asking the library, and keyed by path, so the order
    // in which entries are listed plays no part in the comparison.
    Listing model;
    for (const auto& layer : layers) {
        for (const std::string& path : layer) {
            for (size_t slash = path.find('/'); slash != std::string::npos;
                 slash = path.find('/', slash + 1)) {
                // Each slash ends the name of a parent directory: a/y/1 gives /m/a and /m/a/y as
                // directories before /m/a/y/1 is added as a file.
                model[mountPoint + "/" + path.substr(0, slash)] = true;
            }
            // emplace leaves an existing entry alone, so a path held by two layers appears once,
            // as it must in a stacked listing.
            model.emplace(mountPoint + "/" + path, false);
        }
    }
    return model;
}

// A mounted archive keeps its tracker inside buffer, so the buffer must neither be resized nor
// destroyed before the unmount. fh is the archive's own handle, which is what the unmount takes.
struct MountedArchive {
    std::vector<uint8_t> buffer;
    QelVeskFH fh = 0;
};

// Each member gets 100 bytes plus the length of its path, so b has 101 and a/x has 103; the tests
// below count on these sizes. The seed changes the bytes but not the sizes, which lets two
// archives with equal paths be told apart by content.
std::string WriteArchiveFile(const ScratchDir& dir, const std::string& name,
                             const std::vector<std::string>& paths, uint32_t seed,
                             MemberStorage storage = MemberStorage::kCompressed) {
    std::vector<ArchiveMember> members;
    for (const std::string& path : paths) {
        members.push_back({path, Pattern(100 + path.size(), seed), storage});
    }
    const auto archive = test::WriteArchive(ArchiveOptions{}, members);
    const std::string file = dir.file(name);
    vesk2test::WriteFile(file, std::string(archive.bytes.begin(), archive.bytes.end()));
    return file;
}

// Mounts with exactly the queried size. It fills in m and returns void because of the ASSERT
// macros; after a failed query or mount m.fh keeps its old value and the calling test goes on.
void Mount(MountedArchive& m, const std::string& file, const char* mountPoint) {
    const int64_t size = qelVeskArchiveGetMountBufferSizeSync(nullptr, file.c_str(), nullptr);
    ASSERT_GT(size, 0);
    m.buffer.assign(static_cast<size_t>(size), 0);
    ASSERT_EQ(qelVeskArchiveMountSync(nullptr, &m.fh, file.c_str(), mountPoint, m.buffer.data(),
                                      size, nullptr),
              QEL_VESK_OK);
}

TEST(DearchiverDirectory, ListingsAgreeWithASetModel) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    InstalledDearchiver dearchiver(0, kWorkBuffer);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    ScratchDir dir;
    // In byte order '-' and '.' come just before '/', so a-b and a.txt sort right beside a/x and
    // must not be taken for children of the directory a.
    const std::vector<std::string> older = {"a.txt", "a/x", "a/y/1", "a/y/2", "a-b", "b"};
    // Covers the three ways of overlapping: a/z adds to a directory both archives have, c/d brings
    // a new directory, and b exists in both.
    const std::vector<std::string> newer = {"a/z", "c/d", "b"};
    const std::string olderFile = WriteArchiveFile(dir, "older", older, 1);
    const std::string newerFile = WriteArchiveFile(dir, "newer", newer, 2);
    MountedArchive first, second, third;
    Mount(first, olderFile, "/m");
    Listing listed;
    ListInto("/m", listed);
    EXPECT_EQ(listed, Model("/m", {older}));
    EXPECT_TRUE(qelVeskDirectoryExistsSync(nullptr, "/m/a"));
    QelVeskDH dh = 0;
    // b exists as a file and q does not exist, and opening them as directories must tell the two
    // apart.
    EXPECT_EQ(qelVeskDHOpenSync(nullptr, &dh, "/m/b", nullptr, 0), QEL_VESK_ERROR_NOT_A_DIRECTORY);
    EXPECT_EQ(qelVeskDHOpenSync(nullptr, &dh, "/m/q", nullptr, 0), QEL_VESK_ERROR_BAD_PATH);

    // Stacked: the newer archive's members win, the older one's others still show.
    Mount(second, newerFile, "/m");
    listed.clear();
    ListInto("/m", listed);
    EXPECT_EQ(listed, Model("/m", {older, newer}));
    std::vector<uint8_t> bytes(200);
    // The older b has 101 bytes as well, so the size proves nothing. The bytes made with seed 2
    // show that the newer archive answered.
    const auto newerB = Pattern(101, 2);
    ASSERT_EQ(qelVeskFileReadSync(nullptr, "/m/b", bytes.data(), 200, 0), 101);
    EXPECT_EQ(0, std::memcmp(bytes.data(), newerB.data(), newerB.size()));

    // One archive at a second point lists the same tree there, and its own.
    Mount(third, olderFile, "/n");
    listed.clear();
    ListInto("/n", listed);
    EXPECT_EQ(listed, Model("/n", {older}));

    // A handle opened through /m keeps reading once /m's copy is gone, through /n's.
    QelVeskFH member = 0;
    // a/x is in the older archive, which is mounted at both /m and /n, and not in the newer one.
    // That second mount is what can take over the handle.
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &member, "/m/a/x", nullptr), QEL_VESK_OK);
    ASSERT_EQ(qelVeskDHOpenSync(nullptr, &dh, "/m/a", nullptr, 0), QEL_VESK_OK);
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, second.fh), QEL_VESK_OK);
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, first.fh), QEL_VESK_OK);
    // 200 bytes are asked for and 103 come back, the whole of a/x, although no archive is mounted
    // at /m any more.
    EXPECT_EQ(qelVeskFHReadSync(nullptr, member, bytes.data(), 200), 103);
    // Closing an archive's own handle unmounts it.
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, third.fh), QEL_VESK_OK);
    EXPECT_FALSE(qelVeskDirectoryExistsSync(nullptr, "/n/a"));
    EXPECT_FALSE(qelVeskIsValidHandle(third.fh));
    // With every copy gone the handles fail, and their closes free them.
    EXPECT_LT(qelVeskFHReadSync(nullptr, member, bytes.data(), 200), 0);
    QelVeskDirEntry entry{};
    EXPECT_NE(qelVeskDHReadSync(nullptr, dh, &entry), QEL_VESK_OK);
    // The result of this close is left open; the validity check below decides whether the handle
    // was freed.
    qelVeskFHCloseSync(nullptr, member);
    EXPECT_EQ(qelVeskDHCloseSync(nullptr, dh), QEL_VESK_OK);
    EXPECT_FALSE(qelVeskIsValidHandle(member));
    EXPECT_FALSE(qelVeskIsValidHandle(dh));
}

// Twin archives: the same paths, sizes and tables, so the same id, but different bytes.
TEST(DearchiverDirectory, TwinArchivesServeTheirOwnBytes) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    InstalledDearchiver dearchiver(0, kWorkBuffer);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    ScratchDir dir;
    // Plain storage makes the stored sizes independent of the content. Compressed, the two seeds
    // could give different block sizes, hence different tables, and the archives would no longer
    // be twins.
    const std::string one = WriteArchiveFile(dir, "one", {"f"}, 1, MemberStorage::kPlain);
    const std::string two = WriteArchiveFile(dir, "two", {"f"}, 2, MemberStorage::kPlain);
    MountedArchive a, b;
    Mount(a, one, "/a");
    Mount(b, two, "/b");
    // Each path is paired with the seed its archive was written with. Both files have 101 bytes,
    // so a read served from the other twin would show up in the comparison of the bytes and
    // nowhere else.
    for (const auto& [path, seed] : {std::pair{"/a/f", 1u}, std::pair{"/b/f", 2u}}) {
        QelVeskFH fh = 0;
        ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, path, nullptr), QEL_VESK_OK);
        std::vector<uint8_t> bytes(101);
        ASSERT_EQ(qelVeskFHReadSync(nullptr, fh, bytes.data(), 101), 101);
        EXPECT_EQ(bytes, Pattern(101, seed)) << path;
        EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    }
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, a.fh), QEL_VESK_OK);
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, b.fh), QEL_VESK_OK);
}

// Loose files: native files below the mount point that the archive lacks are served and
// listed after the archive's entries; a name the archive holds is listed once.
TEST(DearchiverDirectory, LooseFilesFollowTheArchiveEntries) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    InstalledDearchiver dearchiver(0, kWorkBuffer, QEL_VESK_DEARCHIVER_FLAG_LOOSE_FILES);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    // The archive lies in a directory of its own. Inside root it would be a native file below the
    // mount point and would turn up in the listing as one more loose file.
    ScratchDir packs;
    ScratchDir root;
    const std::vector<std::string> members = {"a/x", "a/y/1", "b"};
    const std::string file = WriteArchiveFile(packs, "pack", members, 3);
    std::filesystem::create_directories(root.file("a"));
    // n stays empty and a exists in the archive too, so the listing has to show a native directory
    // without files and merge one that both sides hold.
    std::filesystem::create_directories(root.file("n"));
    vesk2test::WriteFile(root.file("a/x"), "native bytes the archive hides");
    vesk2test::WriteFile(root.file("a/native.txt"), "loose");
    vesk2test::WriteFile(root.file("loose.txt"), "loose too");
    MountedArchive mounted;
    // The mount point is the real directory itself, so the same path can lead to a member or to a
    // native file.
    Mount(mounted, file, root.path().c_str());

    char bytes[64] = {};
    // The text has 9 characters; the rest of the 64 bytes asked for lies past the end of the
    // native file.
    EXPECT_EQ(qelVeskFileReadSync(nullptr, root.file("loose.txt").c_str(), bytes, 64, 0), 9);
    // 103 is the size of the archive's a/x. The native file of that name has 30 bytes, so the size
    // tells which one was served.
    EXPECT_EQ(qelVeskFileGetSizeSync(nullptr, root.file("a/x").c_str()), 103);
    Listing listed;
    ListInto(root.path(), listed);
    // The model starts from the archive's members and adds what exists natively alone. The native
    // a/x gets no entry of its own, and if it were listed as well ListInto would report it as
    // listed twice.
    Listing model = Model(root.path(), {members});
    model[root.file("a/native.txt")] = false;
    model[root.file("loose.txt")] = false;
    model[root.file("n")] = true;
    EXPECT_EQ(listed, model);
    QelVeskDH dh = 0;
    std::vector<uint8_t> buffer(1 << 18);
    // Neither the archive nor the native directory has this name, so falling back to native files
    // must still end in a failure.
    EXPECT_NE(qelVeskDHOpenSync(nullptr, &dh, root.file("nothing").c_str(), buffer.data(),
                                static_cast<int64_t>(buffer.size())),
              QEL_VESK_OK);
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, mounted.fh), QEL_VESK_OK);
}

// Writes the lowest byte last and moves towards at: 5000, which is 0x1388, with width 2 gives 0x13
// and then 0x88. Higher bits that do not fit are dropped. The range from at to at + width must
// already lie within the vector, which is not checked here.
void PutBigEndian(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value >>= 8) bytes[at + i] = static_cast<uint8_t>(value);
}

// Where the TOC entry of a written member lies (a sorted TOC orders them by digest).
uint64_t EntryAt(const test::WrittenArchive& archive, size_t member) {
    // The manifest is counted among the written members, so its TOC entry is searched as well.
    const uint64_t count = archive.members.size();
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = archive.tocOffset + i * kKobelMinTocEntrySize;
        // An entry begins with its digest, which names the member whatever position sorting gave
        // it. The bytes come from the intact archive, so damage already done to a copy does not
        // disturb the search.
        if (std::memcmp(archive.bytes.data() + at, archive.members[member].digest,
                        kKobelDigestSize) == 0) {
            return at;
        }
    }
    return 0;
}

// Where the block-size table entry of block k lies, for 4096-byte blocks.
uint64_t BlockSizeAt(const test::WrittenArchive& archive, uint64_t k) {
    // The table starts right behind the last TOC entry and has two bytes per block. With three
    // entries, block 3 lies 6 bytes after the end of the TOC.
    return archive.tocOffset + archive.members.size() * kKobelMinTocEntrySize + 2 * k;
}

// Open handles and chunk units, to show that a refused archive leaves nothing behind.
struct Holdings {
    uint32_t fhs;
    uint32_t dhs;
    int descriptors;
    int64_t chunkUnits;
    bool operator==(const Holdings&) const = default;
};
// Takes a snapshot of everything a mount or read could leave behind. Two snapshots are compared as
// a whole, so a single leaked item of any kind makes them differ.
Holdings Held(int64_t expectedUnits) {
    QelVeskFH handles[64];
    QelVeskDH dirs[16];
    return {qelVeskGetAllFHs(handles, 64), qelVeskGetAllDHs(dirs, 16), vesk2test::OpenDescriptors(),
            vesk2test::ChunkUnitsInUse(expectedUnits)};
}

// Every kind of damage gives its status at mount or at the first read of the member it hits,
// and leaves no handle, descriptor, chunk or work-buffer slot behind.
TEST(DearchiverMount, DamagedArchivesGiveTheirStatusAndKeepNoHandle) {
    constexpr uint32_t kBlock = 4096;
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    // Exactly three slots of one block: a slot left claimed would stall the last read.
    InstalledDearchiver dearchiver(0, 3 * kBlock);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    ScratchDir dir;
    // f fills one 4096-byte block and 904 bytes of a second. z has three blocks of a single
    // repeated byte, which shrink well and give the zlib cases a real stream to damage.
    const std::vector<ArchiveMember> members = {
        {"f", Pattern(5000, 4), MemberStorage::kPlain},
        {"z", std::vector<uint8_t>(3 * kBlock, 'z'), MemberStorage::kCompressedAlways},
    };
    // These are positions in the written archive's member list, which holds the manifest after the
    // members passed in.
    constexpr size_t kF = 0, kZ = 1, kManifest = 2;
    using Damage = void (*)(std::vector<uint8_t>&, const test::WrittenArchive&);
    // A case names its damage and the status expected at the mount. The read status is looked at
    // when the mount succeeds, and a manifest text, if given, replaces the generated one before
    // the archive is written.
    struct Case {
        const char* what;
        Damage damage;
        QelVeskStatus mount;
        QelVeskStatus read = QEL_VESK_OK;  // of 10 bytes at the start of z, once mounted
        const char* manifest = nullptr;
        bool queryRefuses = true;  // the size query reads the header and the first entry only
    } cases[] = {
        {"cut in the header", [](auto& b, auto&) { b.resize(20); }, QEL_VESK_ERROR_EOF},
        {"bad magic", [](auto& b, auto&) { b[0] = 'X'; }, QEL_VESK_ERROR_BAD_ARCHIVE},
        {"bad version", [](auto& b, auto&) { PutBigEndian(b, 4, 0x00020000, 4); },
         QEL_VESK_ERROR_BAD_ARCHIVE},
        {"no compression", [](auto& b, auto&) { PutBigEndian(b, 8, kKobelCompressionNone, 4); },
         QEL_VESK_ERROR_BAD_ARCHIVE},
        {"no TOC entries", [](auto& b, auto&) { PutBigEndian(b, 20, 0, 4); },
         QEL_VESK_ERROR_BAD_ARCHIVE},
        {"cut in the TOC", [](auto& b, auto& a) { b.resize(a.tocOffset + 10); },
         QEL_VESK_ERROR_EOF},
        // The manifest entry, first, names one byte of the header, so only the TOC is short.
        {"cut after the first TOC entry",
         [](auto& b, auto& a) {
             const uint64_t manifest = EntryAt(a, kManifest);
             // The cut leaves the header and one whole TOC entry, which is as much as the size
             // query reads, so the query has nothing to object to and the mount is what must
             // notice.
             b.resize(manifest + kKobelMinTocEntrySize);
             // In an entry the size takes five bytes from 20 and the offset five more from 25.
             // Size 1 at offset 0 stays inside the shortened file, so the manifest itself cannot
             // be what runs into EOF.
             PutBigEndian(b, manifest + 20, 1, 5);
             PutBigEndian(b, manifest + 25, 0, 5);
         },
         QEL_VESK_ERROR_EOF, QEL_VESK_OK, nullptr, false},
        {"cut in the manifest", [](auto& b, auto& a) { b.resize(a.members[kManifest].offset + 1); },
         QEL_VESK_ERROR_EOF, QEL_VESK_OK, nullptr, false},
        {"blocks beyond the table",
         [](auto& b, auto& a) { PutBigEndian(b, EntryAt(a, kF) + 16, a.blockCount - 1, 4); },
         QEL_VESK_ERROR_BAD_ARCHIVE, QEL_VESK_OK, nullptr, false},
        {"more manifest lines than members", [](auto&, auto&) {}, QEL_VESK_ERROR_BAD_ARCHIVE,
         QEL_VESK_OK, "f\nz\nx\ny\n"},
        {"stored size beyond a slot",
         [](auto& b, auto& a) {
             // 5000 fits the two-byte table entry but not a slot of 4096 bytes. The mount accepts
             // it, and the read has to refuse it before filling the slot, or it would write past
             // the end.
             PutBigEndian(b, BlockSizeAt(a, a.members[kZ].firstBlock), 5000, 2);
         },
         QEL_VESK_OK, QEL_VESK_ERROR_BAD_ARCHIVE},
        {"zlib checksum",
         [](auto& b, auto& a) {
             const auto& z = a.members[kZ];
             // A zlib stream ends with a checksum of its data, so this spoils the last byte of it
             // while the data still unpacks. Reading the first 10 bytes must fail all the same,
             // which means the block is checked as a whole.
             b[z.offset + z.storedSizes[0] - 1] ^= 0xFF;
         },
         QEL_VESK_OK, QEL_VESK_ERROR_DECOMPRESSION},
        {"zlib stream cut",
         [](auto& b, auto& a) {
             const auto& z = a.members[kZ];
             // The file keeps its bytes; the table alone claims six fewer. The stream then lacks
             // its four checksum bytes and the last two before them, so it ends too early.
             PutBigEndian(b, BlockSizeAt(a, z.firstBlock), z.storedSizes[0] - 6, 2);
         },
         QEL_VESK_OK, QEL_VESK_ERROR_DECOMPRESSION},
    };
    constexpr int64_t idleUnits = 2;  // the shared NULL chunk alone
    // Taken with the dearchiver installed but nothing mounted, so what the library and the filter
    // hold themselves is part of the baseline.
    const Holdings before = Held(idleUnits);
    for (const Case& c : cases) {
        ArchiveOptions options;
        options.blockSize = kBlock;
        options.manifestStorage = MemberStorage::kPlain;
        if (c.manifest != nullptr) options.manifestText = c.manifest;
        const auto archive = test::WriteArchive(options, members);
        // The zlib cases depend on this: in a plainly stored block a flipped byte would simply be
        // read back, with no checksum to fail.
        ASSERT_TRUE(archive.members[kZ].compressed[0]);
        // Damage goes into a copy. The damaging function also gets the untouched archive, from
        // which it looks up offsets.
        std::vector<uint8_t> bytes = archive.bytes;
        c.damage(bytes, archive);
        const std::string path = dir.file("damaged");
        vesk2test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
        // The size is fixed at 64 KiB because the query refuses many of these archives and could
        // not supply one.
        AlignedBuffer mount(1 << 16);
        QelVeskFH fh = 0;
        EXPECT_EQ(qelVeskArchiveMountSync(nullptr, &fh, path.c_str(), "/m", mount.bytes, 1 << 16,
                                          nullptr),
                  c.mount)
            << c.what;
        if (c.mount != QEL_VESK_OK) {
            EXPECT_FALSE(qelVeskIsValidHandle(fh)) << c.what;
            // A custom manifest and damage beyond the first entry are out of the query's sight.
            // For the other cases it must give the same status as the mount.
            if (c.manifest == nullptr && c.queryRefuses) {
                // The query returns 64 bits, so the status goes through int32_t to keep its sign
                // when widened. Line the casts up the same way wherever a status is compared with
                // a size or byte count.
                EXPECT_EQ(qelVeskArchiveGetMountBufferSizeSync(nullptr, path.c_str(), nullptr),
                          static_cast<int64_t>(static_cast<int32_t>(c.mount)))
                    << c.what;
            }
        } else {
            char out[10];
            EXPECT_EQ(qelVeskFileReadSync(nullptr, "/m/z", out, 10, 0),
                      static_cast<int64_t>(static_cast<int32_t>(c.read)))
                << c.what;
            // The failed read leaves the archive mounted. It has to go before the next case uses
            // /m again and before the mount buffer leaves scope.
            EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, fh), QEL_VESK_OK) << c.what;
        }
        // Checked after each case, so a leak is reported with the damage that caused it.
        EXPECT_EQ(Held(idleUnits), before) << c.what;
    }
    // Every slot came back: a good archive reads all of z through the three of them.
    const auto good = test::WriteArchive(ArchiveOptions{}, members);
    const std::string path = dir.file("good");
    vesk2test::WriteFile(path, std::string(good.bytes.begin(), good.bytes.end()));
    MountedArchive mounted;
    Mount(mounted, path, "/m");
    std::vector<uint8_t> out(3 * kBlock);
    EXPECT_EQ(qelVeskFileReadSync(nullptr, "/m/z", out.data(), 3 * kBlock, 0), 3 * kBlock);
    EXPECT_EQ(out, members[kZ].data);
    char empty[1];
    // A read of no bytes succeeds with 0 and needs no space; the array has one element because C++
    // has no arrays of size zero.
    EXPECT_EQ(qelVeskFileReadSync(nullptr, "/m/f", empty, 0, 0), 0);
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, mounted.fh), QEL_VESK_OK);
}

TEST(DearchiverMount, RefusesWritingOpensBadMountBuffersAndArchivesInsideArchives) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    InstalledDearchiver dearchiver(0, kWorkBuffer);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    ScratchDir dir;
    ArchiveOptions options;
    options.manifestStorage = MemberStorage::kPlain;
    const auto good = test::WriteArchive(options, {{"f", Pattern(5000, 4), MemberStorage::kPlain}});
    // An archive stored inside a mounted archive is refused cleanly: its TOC read cannot be
    // served from the outer archive.
    const std::string outerFile = dir.file("outer");
    const auto outer = test::WriteArchive(
        options, {{"inner.kob", good.bytes, MemberStorage::kPlain}, {"g", Pattern(10, 1)}});
    vesk2test::WriteFile(outerFile, std::string(outer.bytes.begin(), outer.bytes.end()));
    AlignedBuffer outerMount(1 << 16);
    QelVeskFH outerFH = 0;
    ASSERT_EQ(qelVeskArchiveMountSync(nullptr, &outerFH, outerFile.c_str(), "/o", outerMount.bytes,
                                      1 << 16, nullptr),
              QEL_VESK_OK);
    char empty[1];
    // An empty read through the outer archive works, so the failure of the inner mount does not
    // come from a broken outer one.
    EXPECT_EQ(qelVeskFileReadSync(nullptr, "/o/g", empty, 0, 0), 0);
    AlignedBuffer innerMount(1 << 16);
    QelVeskFH innerFH = 0;
    // Any failure will do here; the status is left open.
    EXPECT_NE(qelVeskArchiveMountSync(nullptr, &innerFH, "/o/inner.kob", "/i", innerMount.bytes,
                                      1 << 16, nullptr),
              QEL_VESK_OK);
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, outerFH), QEL_VESK_OK);

    const std::string file = dir.file("good");
    vesk2test::WriteFile(file, std::string(good.bytes.begin(), good.bytes.end()));
    // Counted after the outer archive is gone, so the number stands for a state with no archive
    // open. The refusals below must bring it back to the same value.
    const int descriptors = vesk2test::OpenDescriptors();
    AlignedBuffer mount(1 << 16);
    QelVeskFH fh = 0;
    for (const uint32_t flags : {QEL_VESK_O_WRITE, QEL_VESK_O_APPEND, QEL_VESK_O_TRUNC,
                                 QEL_VESK_O_READ | QEL_VESK_O_WRITE | QEL_VESK_O_CREAT}) {
        QelVeskOpenParams open{};
        // Reading is asked for in every round, so the refusal is due to the added flag and not to
        // a missing read flag.
        open.openFlags = QEL_VESK_O_READ | flags;
        EXPECT_EQ(
            qelVeskArchiveMountSync(nullptr, &fh, file.c_str(), "/m", mount.bytes, 1 << 16, &open),
            QEL_VESK_ERROR_READ_ONLY)
            << flags;
        EXPECT_EQ(qelVeskArchiveGetMountBufferSizeSync(nullptr, file.c_str(), &open),
                  static_cast<int64_t>(static_cast<int32_t>(QEL_VESK_ERROR_READ_ONLY)))
            << flags;
    }
    // The truncating open must be refused before it reaches the native file. Otherwise the archive
    // would already be empty, even though the call gave the right status.
    EXPECT_EQ(vesk2test::ReadFile(file), std::string(good.bytes.begin(), good.bytes.end()));
    EXPECT_EQ(qelVeskArchiveMountSync(nullptr, &fh, file.c_str(), "/m", mount.bytes, -1, nullptr),
              QEL_VESK_ERROR_BAD_SIZE);
    // The pointer is off by 4 and the 64 bytes are too few as well; bad alignment is the status
    // that must come out of the two.
    EXPECT_EQ(
        qelVeskArchiveMountSync(nullptr, &fh, file.c_str(), "/m", mount.bytes + 4, 64, nullptr),
        QEL_VESK_ERROR_BAD_ALIGNMENT);
    EXPECT_EQ(vesk2test::OpenDescriptors(), descriptors);
}

// Once a context fails its check every dearchiver is disabled, and terminations are refused,
// so nothing brings it back within the process: it runs in a child of its own.
TEST(DearchiverContext, StaysDisabledForGoodOnceAContextIsCorrupt) {
    // In this style gtest runs the test binary anew for the child instead of going on from a bare
    // fork, which matters as the library may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto disable = [] {
        Library library;
        AlignedBuffer work(kWorkBuffer);
        // Makes equal contexts that share one work buffer, so the corruption set later is the one
        // difference between them.
        auto context = [&work] {
            return QelVeskKobelDearchiverContext{
                sizeof(QelVeskKobelDearchiverContext), kWorkBuffer, work.bytes, 0, {0, 0, 0}};
        };
        QelVeskKobelDearchiverContext good = context(), corrupt = context(), later = context();
        char text[256];
        // held collects the whole sequence, and && stops at the first unexpected status, so later
        // calls run only if the state is still as planned.
        bool held = library.status() == QEL_VESK_OK &&
                    qelVeskIOFilterKobelDearchiver(&good, 0, nullptr) == QEL_VESK_OK &&
                    qelVeskIOFilterKobelDearchiver(&corrupt, 0, nullptr) == QEL_VESK_OK;
        // The context is changed after it was accepted, so the damage can be noticed only when it
        // is used again, by the description call that follows.
        corrupt.flags = 5;
        held = held &&
               qelVeskIOFilterKobelDearchiver(&corrupt, 2, text) == QEL_VESK_ERROR_BAD_PTR &&
               qelVeskIOFilterKobelDearchiver(&good, 2, text) == QEL_VESK_ERROR_BAD_PTR &&
               qelVeskIOFilterKobelDearchiver(&corrupt, 1, nullptr) == QEL_VESK_ERROR_BAD_PTR &&
               qelVeskIOFilterKobelDearchiver(&good, 1, nullptr) == QEL_VESK_ERROR_BAD_PTR &&
               // A new context still initialises, and is refused from then on.
               qelVeskIOFilterKobelDearchiver(&later, 0, nullptr) == QEL_VESK_OK &&
               qelVeskIOFilterKobelDearchiver(&later, 2, text) == QEL_VESK_ERROR_BAD_PTR &&
               qelVeskIOFilterKobelDearchiver(&later, 1, nullptr) == QEL_VESK_ERROR_BAD_PTR &&
               qelVeskIOFilterKobelDearchiver(&good, 2, text) == QEL_VESK_ERROR_BAD_PTR;
        // _Exit leaves without running destructors, so the library is not torn down with contexts
        // that can no longer be ended. The exit code carries the result to the parent.
        std::_Exit(held ? 0 : 1);
    };
    EXPECT_EXIT(disable(), ::testing::ExitedWithCode(0), "");
}

// A mount cancelled at any point either mounts (and unmounts) or fails, and leaves no
// tracker in the list, no handle, descriptor or chunk behind.
TEST(DearchiverMount, CancelledMountsLeaveNothingBehind) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    InstalledDearchiver dearchiver(0, kWorkBuffer);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string file = WriteArchiveFile(dir, "pack", {"f", "d/g"}, 1);
    const int64_t size = qelVeskArchiveGetMountBufferSizeSync(nullptr, file.c_str(), nullptr);
    ASSERT_GT(size, 0);
    constexpr int64_t idleUnits = 2;
    const Holdings before = Held(idleUnits);
    // The seed fixes the delays, but where a cancellation lands still depends on the timing of the
    // threads.
    std::mt19937 random(7);
    int mounted = 0, cancelled = 0;
    for (int i = 0; i < 200; ++i) {
        // The buffer lives for one round, so the operation has to be finished with it before the
        // round ends.
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        QelVeskFH fh = 0;
        const QelVeskOp op =
            qelVeskArchiveMount(nullptr, &fh, file.c_str(), "/m", buffer.data(), size, nullptr);
        ASSERT_NE(op, 0u);
        // Between 0 and 149 microseconds, so that the cancellations reach the mount at different
        // stages.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 150));
        qelVeskOpCancel(op);
        // Cancelling is just a request. Until the wait returns, the mount may still write to
        // buffer and fh, and it may also finish successfully if the request came too late.
        const QelVeskStatus status = qelVeskOpWait(op);
        qelVeskOpDelete(op);
        if (status == QEL_VESK_OK) {
            ++mounted;
            EXPECT_TRUE(qelVeskFileExistsSync(nullptr, "/m/d/g"));
            ASSERT_EQ(qelVeskArchiveUnmountSync(nullptr, fh), QEL_VESK_OK);
        } else {
            ++cancelled;
            ASSERT_EQ(status, QEL_VESK_ERROR_CANCELLED);
            EXPECT_FALSE(qelVeskIsValidHandle(fh));
        }
        ASSERT_FALSE(qelVeskFileExistsSync(nullptr, "/m/f")) << "a cancelled mount was linked";
        ASSERT_EQ(Held(idleUnits), before) << "after mount " << i;
    }
    // Without one cancelled mount the test would have shown nothing. Successful mounts are not
    // demanded, since on a slow machine there may be none.
    EXPECT_GT(cancelled, 0);
}

// With loose files, a listing read still working through the native directory keeps the
// handle: a close issued right behind it frees both records only once the read has delivered.
// The native names the archive holds too are skipped one native read after another.
TEST(DearchiverDirectory, CloseWaitsForALooseReadInFlight) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    InstalledDearchiver dearchiver(0, kWorkBuffer, QEL_VESK_DEARCHIVER_FLAG_LOOSE_FILES);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    ScratchDir packs;
    ScratchDir root;
    std::vector<std::string> members;
    for (int i = 0; i < 30; ++i) {
        // Builds the string m and appends the number, giving m0 to m29. Each name goes into the
        // archive and into the native directory.
        members.emplace_back(1, 'm');
        members.back() += std::to_string(i);
        vesk2test::WriteFile(root.file(members.back()), "hidden by the archive");
    }
    vesk2test::WriteFile(root.file("loose"), "x");
    MountedArchive mounted;
    Mount(mounted, WriteArchiveFile(packs, "pack", members, 3), root.path().c_str());
    // Taken after the mount, so the archive's own handle belongs to the baseline and each round
    // has to return to it.
    const Holdings before = Held(2);
    std::vector<uint8_t> buffer(1 << 18);
    for (int round = 0; round < 20; ++round) {
        QelVeskDH dh = 0;
        ASSERT_EQ(qelVeskDHOpenSync(nullptr, &dh, root.path().c_str(), buffer.data(),
                                    static_cast<int64_t>(buffer.size())),
                  QEL_VESK_OK);
        QelVeskDirEntry entry{};
        // The archive's entries come first, so 30 reads use them up and the next one has to go on
        // to the native directory.
        for (size_t archived = 0; archived < members.size(); ++archived) {
            ASSERT_EQ(qelVeskDHReadSync(nullptr, dh, &entry), QEL_VESK_OK);
        }
        // This read may have to step over as many as 30 hidden names before it finds loose, which
        // keeps it busy while the close arrives. entry must stay in place until it is done.
        const QelVeskOp read = qelVeskDHRead(nullptr, dh, &entry);
        const QelVeskOp close = qelVeskDHClose(nullptr, dh);
        EXPECT_EQ(qelVeskOpWait(read), QEL_VESK_OK) << "round " << round;
        EXPECT_EQ(qelVeskOpWait(close), QEL_VESK_OK);
        qelVeskOpDelete(read);
        qelVeskOpDelete(close);
        // Looked at after both waits, so the close must not have cut short or cleared what the
        // read delivered.
        EXPECT_EQ(std::string(entry.fullPath + entry.offsetToName, entry.nameLength), "loose");
        EXPECT_FALSE(qelVeskIsValidHandle(dh));
        ASSERT_EQ(Held(2), before) << "round " << round;
    }
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, mounted.fh), QEL_VESK_OK);
}

// The dearchiver's texts name archives by their paths.
TEST(DearchiverTrace, NamesArchivesByPathAndPrintsTheTracker) {
    vesk2test::LibraryOptions options;
    options.traceFlags = 0x40;  // the archive trace bit
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    vesk2test::PrintCapture capture(&library.params());
    InstalledDearchiver dearchiver(0, kWorkBuffer);
    ASSERT_EQ(dearchiver.status(), QEL_VESK_OK);
    ScratchDir dir;
    // Forced compression sends the read below through the work buffer, without which the text
    // about an allocated buffer would not be printed.
    const std::string file =
        WriteArchiveFile(dir, "pack", {"b", "a/x"}, 1, MemberStorage::kCompressedAlways);
    MountedArchive first, second;
    Mount(first, file, "/m");
    Mount(second, file, "/n");
    std::string text = capture.take();
    EXPECT_NE(text.find("\"/n\" <- \"" + file + "\""), std::string::npos) << text;
    // Mounting the same file twice gives two archives with the same id, and the text must name the
    // path beside the handle.
    EXPECT_NE(text.find("duplicate archives detected, assigning same ID to both. FHs 0x"),
              std::string::npos);
    EXPECT_NE(text.find(" (" + file + ") and 0x"), std::string::npos);

    char bytes[16];
    EXPECT_EQ(qelVeskFileReadSync(nullptr, "/m/a/x", bytes, 10, 0), 10);
    text = capture.take();
    EXPECT_NE(text.find("reading from archive \"" + file + "\" for "), std::string::npos);
    EXPECT_NE(text.find("allocated buffer 0x"), std::string::npos);
    EXPECT_NE(text.find("Not kicking scheduler\n"), std::string::npos);
    EXPECT_EQ(qelVeskFileExistsSync(nullptr, "/m/q"), false);
    EXPECT_NE(capture.take().find("owns path, but no file/dir was found: \"/m/q\""),
              std::string::npos);

    // The tracker sits at the very start of the mount buffer, so the buffer's address can be used
    // as the tracker for as long as the archive is mounted.
    reinterpret_cast<const ArchiveTracker*>(second.buffer.data())->Print();
    text = capture.take();
    EXPECT_NE(text.find("ArchiveTracker " + file + ":\n.id: "), std::string::npos) << text;
    // Two members and the manifest make 3 files but 2 manifest paths. The members were passed as
    // b, a/x and are printed in sorted order.
    EXPECT_NE(text.find("\n.pMountPoint: /n\n.numFiles: 3 (includes manifest)\n"
                        ".manifestPaths: 2\n.manifest:\n   a/x\n   b\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, second.fh), QEL_VESK_OK);
    EXPECT_NE(capture.take().find("\"/n\" <- \"" + file + "\""), std::string::npos);
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, first.fh), QEL_VESK_OK);
}

}  // namespace
}  // namespace vesk2
