// A mixed workload (opens, reads and writes, synchronous and in flight together, stats,
// listings, member reads of a mounted archive through the RAM cache) run once for every host
// system call it makes, with that one call failed by each kind of fault. Every op must
// complete exactly once, with an error or with a count of bytes that are the file's own; an
// interrupted call must change nothing but a close's result; and afterwards every op, handle,
// chunk, cache block and descriptor must be back.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/archive_writer.h"
#include "support/vesk2/fault_injection.h"
#include "support/vesk2/library.h"
#include "vesk2/filters/cache.h"

namespace vesk2test {
namespace {

using vesk2::test::ArchiveMember;
using vesk2::test::MemberStorage;

// One block size serves the whole archive, and the member sizes below are chosen around it so that
// reads cross block boundaries and end in partial blocks.
constexpr uint32_t kArchiveBlock = 4096;
constexpr uint64_t kCacheBlock = 0x1000;
// Room for at most 32 cache blocks of 4096 bytes. The 20000-byte data file touches five of them,
// so repeated reads can be served from memory.
constexpr uint64_t kCacheBytes = 0x20000;
// Three slots of a block plus 64 bytes each, 12480 bytes in all. With so few, a slot lost on an
// error path soon shows in later member reads.
constexpr uint64_t kWorkBuffer = 3 * (kArchiveBlock + 64);

// The engine's sequence is fixed by the C++ standard, so a seed gives the same bytes in every run
// and a failure can be repeated.
std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Plain POSIX, never through the library or the injector.
std::string Pread(const std::string& path, size_t length, off_t offset) {
    std::string bytes(length, '\0');
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : pread(fd, bytes.data(), length, offset);
    if (fd >= 0) close(fd);
    // A failed open or read gives an empty string instead of zero bytes, so a caller comparing
    // contents sees a difference.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// Owns one block aligned to 64 bytes. The size is rounded up to a multiple of 64, as
// std::aligned_alloc expects: 100 becomes 128, while 12480 stays as it is. Copying is deleted
// because two copies would free the same block.
struct AlignedArea {
    explicit AlignedArea(uint64_t n)
        : bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) & ~uint64_t{63}))) {}
    ~AlignedArea() { std::free(bytes); }
    AlignedArea(const AlignedArea&) = delete;
    AlignedArea& operator=(const AlignedArea&) = delete;
    uint8_t* bytes;
};

// The files every run starts from; the writes' target is laid anew before each run.
struct Fixture {
    // Must stay the first member: the paths below are initialized from it, and members are
    // initialized in the order of their declaration.
    ScratchDir dir;
    std::string data = RandomBytes(20000, 1);
    std::string small = RandomBytes(100, 2);
    std::vector<ArchiveMember> members;
    std::string archivePath = dir.file("pack.kob");
    std::string outPath = dir.file("out.bin");
    std::set<std::string> listed;  // names in dir.file("d")
    // Filled in by the test before the first run, because the library has to be started with the
    // dearchiver to compute it.
    int64_t mountSize = 0;

    Fixture() {
        WriteFile(dir.file("data.bin"), data);
        WriteFile(dir.file("small.txt"), small);
        // The oracle is what plain POSIX reads from the files.
        data = Pread(dir.file("data.bin"), 1 << 16, 0);
        small = Pread(dir.file("small.txt"), 1 << 16, 0);
        std::filesystem::create_directory(dir.file("d"));
        for (const char* name : {"one", "two", "three"}) {
            WriteFile(dir.file("d/") + name, name);
            listed.insert(name);
        }
        std::filesystem::create_directory(dir.file("d/sub"));
        listed.insert("sub");
        // 12305 equal bytes: three full blocks and a tail of 17. They compress well, so this
        // member exercises decompression as well as a partial last block.
        const std::string runs(3 * kArchiveBlock + 17, 'z');
        members = {
            {"packed", std::vector<uint8_t>(runs.begin(), runs.end()), MemberStorage::kCompressed},
            {"plain", {}, MemberStorage::kPlain},
            {"sub/whole", {}, MemberStorage::kWhole},
        };
        // 8292 bytes, two blocks and a tail of 100; the third member is exactly one block long.
        const std::string plain = RandomBytes(2 * kArchiveBlock + 100, 3);
        members[1].data.assign(plain.begin(), plain.end());
        const std::string whole = RandomBytes(kArchiveBlock, 4);
        members[2].data.assign(whole.begin(), whole.end());
        vesk2::test::ArchiveOptions options;
        options.blockSize = kArchiveBlock;
        const auto archive = vesk2::test::WriteArchive(options, members);
        WriteFile(archivePath, std::string(archive.bytes.begin(), archive.bytes.end()));
    }

    // Undoes whatever the last run left, which depends on where its fault struck. A run may have
    // created the directory and failed to delete it, or renamed the file and failed to delete
    // that. Removing a name that does not exist is no error for std::filesystem::remove, so a run
    // that tidied up needs no special case.
    void Reset() const {
        WriteFile(outPath, std::string(12000, 'A'));
        std::filesystem::remove(dir.file("newdir"));
        std::filesystem::remove(dir.file("renamed.txt"));
        WriteFile(dir.file("made.txt"), "made");
    }
};

// The counter is atomic because a completion may be reported on one of the library's threads while
// the test's thread goes on. Events other than completion are ignored, so the count is that of
// completions alone.
uint32_t CountCompletion(void* context, QelVeskOp /*op*/, uint32_t event, uint32_t /*err*/) {
    if (event == QEL_VESK_OP_EVENT_COMPLETE) static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return 0;
}

struct Result {
    // Starts as a failure, so an op that could not be issued does not look like a success.
    QelVeskStatus status = QEL_VESK_ERROR_BAD_OP;
    int64_t count = 0;
    bool ok() const { return status == QEL_VESK_OK; }
};

// Submits ops with a completion counter each and waits for them with a bound.
class Ops {
public:
    // Hands out the address of one shared record, which the next call overwrites, so each pointer
    // is meant for the very next issue only. The counters live in a deque because growing it at
    // the end leaves existing elements where they are, and pending ops hold their addresses.
    QelVeskOpAttr* attr() {
        m_counters.emplace_back(0);
        // Clears flags set for an earlier call, such as the one that moves a read to the caller's
        // thread.
        m_attr = {};
        m_attr.pCallback = CountCompletion;
        m_attr.pCallbackContext = &m_counters.back();
        return &m_attr;
    }

    // Waits for the op given after the last attr(), checks it ended once, and deletes it.
    Result Finish(QelVeskOp op, const char* what) {
        Result result;
        if (op == 0) {
            // The counter made by attr() stays without a finish, so ExpectEachEndedOnce reports
            // this op as well.
            ADD_FAILURE() << what << ": no op";
            return result;
        }
        // Thirty seconds, given in nanoseconds and converted to the library's own time unit.
        const int64_t deadline = qelVeskTimeNow() + qelVeskNsToTime(30'000'000'000);
        if (qelVeskOpWaitUntil(op, deadline) == QEL_VESK_ERROR_TIMEOUT) {
            ADD_FAILURE() << what << ": never completed";
            // Returning is not an option: the pending op still points at buffers and counters on
            // the callers' stacks, and would write to them after they are gone.
            std::abort();
        }
        // Status and count are fetched before the delete, since the handle is stale from then on.
        result.status = qelVeskOpGetError(op);
        result.count = qelVeskOpGetActualCount(op);
        qelVeskOpDelete(op);
        ++m_finished;
        return result;
    }

    // For a synchronous call given the last attr(): its result as an op's.
    Result Synced(int64_t returned) {
        ++m_finished;
        Result result;
        // A negative 64-bit return carries the status in its low 32 bits, and the cast keeps just
        // those. Zero or more is a byte count.
        result.status = returned < 0 ? static_cast<QelVeskStatus>(returned) : QEL_VESK_OK;
        result.count = returned < 0 ? 0 : returned;
        return result;
    }

    // Every op completed exactly once, also counting completions that came late.
    void ExpectEachEndedOnce() const {
        // Differs when an attribute record was taken but its op was not finished. The loop below
        // then tells an op that did not complete (0) from one that completed twice (2).
        EXPECT_EQ(m_finished, m_counters.size());
        for (size_t i = 0; i < m_counters.size(); ++i) {
            EXPECT_EQ(m_counters[i].load(), 1) << "op " << i;
        }
    }

private:
    std::deque<std::atomic<int>> m_counters;
    QelVeskOpAttr m_attr{};
    size_t m_finished = 0;
};

// Checks the results of one run's ops and keeps what went wrong without being wrong: the
// failed ops and the short counts, which an interrupted call may not cause.
class Run {
public:
    // A read result: an error, or a count whose bytes are the source's at offset.
    void ExpectRead(const std::string& what, const Result& r, const std::string& source,
                    size_t offset, const char* got, size_t length) {
        if (!r.ok()) {
            Failed(what, r);
            return;
        }
        // An offset at or past the end leaves nothing available, and testing for it first keeps
        // the unsigned subtraction from wrapping to a huge number.
        const size_t available = offset < source.size() ? source.size() - offset : 0;
        const size_t most = std::min(length, available);
        ASSERT_GE(r.count, 0) << what;
        ASSERT_LE(static_cast<size_t>(r.count), most) << what;
        EXPECT_EQ(0, std::memcmp(got, source.data() + offset, static_cast<size_t>(r.count)))
            << what << ": wrong bytes in a count of " << r.count;
        // A short count is not an error in itself, as the fault may have caused it. It is only
        // noted, and RunWorkload decides whether this kind of fault permits it.
        if (static_cast<size_t>(r.count) < most) {
            m_setbacks.push_back(what + " short: " + std::to_string(r.count));
        }
    }

    // Adds no test failure, because an op is allowed to fail when a fault was injected. Short
    // counts go into the same list but do not raise the number of failed ops.
    void Failed(const std::string& what, const Result& r) {
        char code[16];
        std::snprintf(code, sizeof(code), "%08X", static_cast<uint32_t>(r.status));
        m_setbacks.push_back(what + " failed: 0x" + code);
        ++m_failedOps;
    }

    void Expect(const std::string& what, const Result& r) {
        if (!r.ok()) Failed(what, r);
    }

    Ops& ops() { return m_ops; }
    int failedOps() const { return m_failedOps; }
    const std::vector<std::string>& setbacks() const { return m_setbacks; }

private:
    Ops m_ops;
    std::vector<std::string> m_setbacks;
    int m_failedOps = 0;
};

void ReadsOfOneFile(const Fixture& f, Run& run) {
    Ops& ops = run.ops();
    const std::string path = f.dir.file("data.bin");
    QelVeskFH fh = 0;
    QelVeskOpenParams read{};
    read.openFlags = QEL_VESK_O_READ;
    const Result opened = ops.Finish(qelVeskFHOpen(ops.attr(), &fh, path.c_str(), &read), "open");
    run.Expect("open", opened);
    // Without a handle the remaining reads make no sense, and there is nothing to close.
    if (!opened.ok()) return;

    // Two reads in flight together, then an unpositioned one, then all of it again (cached).
    std::string whole(f.data.size(), '\0'), part(3000, '\0'), front(1000, '\0');
    // Both reads are issued before either is waited for, and the second lies inside the range of
    // the first, so they compete for the same cache blocks. The buffers must outlive both waits.
    const QelVeskOp a = qelVeskFHPread(ops.attr(), fh, whole.data(), 20000, 0);
    const QelVeskOp b = qelVeskFHPread(ops.attr(), fh, part.data(), 3000, 5000);
    run.ExpectRead("pread whole", ops.Finish(a, "pread whole"), f.data, 0, whole.data(), 20000);
    run.ExpectRead("pread part", ops.Finish(b, "pread part"), f.data, 5000, part.data(), 3000);
    // Expected at offset 0, since the positioned reads before it must not have moved the handle's
    // own position.
    run.ExpectRead("read", ops.Finish(qelVeskFHRead(ops.attr(), fh, front.data(), 1000), "read"),
                   f.data, 0, front.data(), 1000);
    std::string again(f.data.size(), '\0');
    run.ExpectRead("pread again",
                   ops.Finish(qelVeskFHPread(ops.attr(), fh, again.data(), 20000, 0), "again"),
                   f.data, 0, again.data(), 20000);

    // Synchronous reads, through a scheduler and on the calling thread.
    std::string middle(4000, '\0');
    run.ExpectRead("pread sync",
                   ops.Synced(qelVeskFHPreadSync(ops.attr(), fh, middle.data(), 4000, 9000)),
                   f.data, 9000, middle.data(), 4000);
    QelVeskOpAttr* inline_ = ops.attr();
    // Set after attr(), which clears the record; set before, it would be lost and the read would
    // go through a scheduler again.
    inline_->opflags = 0x100;
    run.ExpectRead("pread on the caller's thread",
                   ops.Synced(qelVeskFHPreadSync(inline_, fh, middle.data(), 4000, 15000)), f.data,
                   15000, middle.data(), 4000);

    QelVeskStat stat{};
    const Result stated = ops.Finish(qelVeskFHStat(ops.attr(), fh, &stat), "fh stat");
    run.Expect("fh stat", stated);
    if (stated.ok()) {
        EXPECT_EQ(stat.fileSize, 20000);
    }
    run.Expect("close", ops.Finish(qelVeskFHClose(ops.attr(), fh), "close"));
}

void ReadByPath(const Fixture& f, Run& run) {
    Ops& ops = run.ops();
    const std::string path = f.dir.file("small.txt");
    std::string got(200, '\0');
    // Asks for 200 bytes from offset 10 of a 100-byte file, so the most it can get is 90, and
    // exactly 90 counts as a full read.
    run.ExpectRead(
        "file read",
        ops.Finish(qelVeskFileRead(ops.attr(), path.c_str(), got.data(), 200, 10), "file read"),
        f.small, 10, got.data(), 200);
}

// Writes over a file of 'A's: whatever count a write reports must be on disk afterwards.
void Writes(const Fixture& f, Run& run, std::string& expected, std::vector<bool>& known) {
    Ops& ops = run.ops();
    QelVeskFH fh = 0;
    QelVeskOpenParams write{};
    // Opens without the create flag, so the 12000 'A's laid down by Reset are what lies under the
    // writes.
    write.openFlags = QEL_VESK_O_READ | QEL_VESK_O_WRITE;
    const Result opened =
        ops.Finish(qelVeskFHOpen(ops.attr(), &fh, f.outPath.c_str(), &write), "open for write");
    run.Expect("open for write", opened);
    if (!opened.ok()) return;
    const std::string one = RandomBytes(10000, 5);
    const std::string two = RandomBytes(1600, 6);
    // The buffer type takes a non-const pointer because reads use it too; a write only reads from
    // it.
    QelVeskBuffer buffers[2] = {{const_cast<char*>(two.data()), 700},
                                {const_cast<char*>(two.data() + 700), 900}};
    // The first write covers bytes 1000 to 10999 and the second 11000 to 12599. They touch but do
    // not overlap, so the result is the same whichever lands first. The second also runs 600 bytes
    // past the old end and makes the file grow.
    const QelVeskOp a = qelVeskFHPwrite(ops.attr(), fh, one.data(), 10000, 1000);
    const QelVeskOp b = qelVeskFHPwritev(ops.attr(), fh, buffers, 2, 11000);
    // Lays the reported bytes of a write into the expected image and marks them as known. Bytes of
    // a failed write, or beyond a short count, stay unmarked, because they may or may not have
    // reached the file.
    auto record = [&](const char* what, const Result& r, const std::string& data, size_t at) {
        if (!r.ok()) {
            run.Failed(what, r);
            return;
        }
        ASSERT_GE(r.count, 0);
        ASSERT_LE(static_cast<size_t>(r.count), data.size()) << what;
        // A full second write ends at 12600 and grows the image from 12000. One cut to 700 bytes
        // ends at 11700, so the size stays.
        if (expected.size() < at + static_cast<size_t>(r.count)) {
            expected.resize(at + static_cast<size_t>(r.count), '\0');
            known.resize(expected.size(), false);
        }
        for (size_t i = 0; i < static_cast<size_t>(r.count); ++i) {
            expected[at + i] = data[i];
            known[at + i] = true;
        }
    };
    record("pwrite", ops.Finish(a, "pwrite"), one, 1000);
    record("pwritev", ops.Finish(b, "pwritev"), two, 11000);
    run.Expect("sync", ops.Finish(qelVeskFHSync(ops.attr(), fh), "sync"));
    run.Expect("close after write", ops.Finish(qelVeskFHClose(ops.attr(), fh), "close"));
}

void Stats(const Fixture& f, Run& run) {
    Ops& ops = run.ops();
    QelVeskStat stat{};
    const std::string data = f.dir.file("data.bin");
    const Result stated = ops.Finish(qelVeskStat(ops.attr(), data.c_str(), &stat), "stat");
    run.Expect("stat", stated);
    if (stated.ok()) {
        EXPECT_EQ(stat.fileSize, 20000);
    }
    // An impossible size to begin with, so a success that stored nothing is caught.
    int64_t size = -1;
    const std::string small = f.dir.file("small.txt");
    const Result sized =
        ops.Finish(qelVeskFileGetSize(ops.attr(), small.c_str(), &size), "file size");
    run.Expect("file size", sized);
    if (sized.ok()) {
        EXPECT_EQ(size, 100);
    }
}

bool Present(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Calls that change names: a success must have done its work and a failure none of it, as
// plain POSIX sees the directory afterwards.
void Names(const Fixture& f, Run& run) {
    Ops& ops = run.ops();
    const std::string newdir = f.dir.file("newdir");
    const std::string made = f.dir.file("made.txt");
    const std::string renamed = f.dir.file("renamed.txt");
    const Result created =
        ops.Finish(qelVeskDirectoryCreate(ops.attr(), newdir.c_str()), "directory create");
    run.Expect("directory create", created);
    // Compares existence with success in both directions: a failed call that made the directory is
    // as wrong as a successful one that did not.
    EXPECT_EQ(Present(newdir), created.ok()) << "directory create";

    const Result moved =
        ops.Finish(qelVeskRename(ops.attr(), made.c_str(), renamed.c_str()), "rename");
    run.Expect("rename", moved);
    EXPECT_EQ(Present(renamed), moved.ok()) << "rename";
    EXPECT_EQ(Present(made), !moved.ok()) << "rename";

    // The file goes by its new name or its old one depending on the rename, so the delete has a
    // real target either way.
    const std::string& victim = moved.ok() ? renamed : made;
    const Result deleted = ops.Finish(qelVeskFileDelete(ops.attr(), victim.c_str()), "delete");
    run.Expect("file delete", deleted);
    EXPECT_EQ(Present(victim), !deleted.ok()) << "file delete";
    // Skipped when the create failed, as there is nothing to delete. A directory that outlives a
    // failed delete is removed by the next Reset.
    if (created.ok()) {
        const Result removed =
            ops.Finish(qelVeskDirectoryDelete(ops.attr(), newdir.c_str()), "directory delete");
        run.Expect("directory delete", removed);
        EXPECT_EQ(Present(newdir), !removed.ok()) << "directory delete";
    }
}

// Reads the written file back through the library; checked against plain POSIX afterwards.
Result ReadBack(const Fixture& f, Run& run, std::string& got) {
    // The buffer holds 13000 bytes and the file grows to 12600 at most, so one read can reach its
    // end.
    Ops& ops = run.ops();
    const Result r = ops.Finish(qelVeskFileRead(ops.attr(), f.outPath.c_str(), got.data(),
                                                static_cast<int64_t>(got.size()), 0),
                                "read back");
    run.Expect("read back", r);
    return r;
}

// Lists a directory: each name once and a real one; all of them when the listing ended well.
void List(Run& run, const std::string& directory, const std::set<std::string>& names) {
    Ops& ops = run.ops();
    std::vector<uint8_t> buffer(1 << 18);
    QelVeskDH dh = 0;
    const Result opened =
        ops.Finish(qelVeskDHOpen(ops.attr(), &dh, directory.c_str(), buffer.data(),
                                 static_cast<int64_t>(buffer.size())),
                   "dh open");
    run.Expect("dh open", opened);
    if (!opened.ok()) return;
    std::set<std::string> seen;
    bool complete = false;
    // Bounds a listing that does not end. The directories here hold at most four names, so 64
    // rounds are more than enough, and running out leaves the listing marked as incomplete.
    for (int guard = 0; guard < 64; ++guard) {
        QelVeskDirEntry entry{};
        const Result r = ops.Finish(qelVeskDHRead(ops.attr(), dh, &entry), "dh read");
        // End of file is the regular end of a listing and is not counted as a setback. Only this
        // ending allows the full comparison of names below.
        if (r.status == QEL_VESK_ERROR_EOF) {
            complete = true;
            break;
        }
        if (!r.ok()) {
            run.Failed("dh read", r);
            break;
        }
        // Built from the entry's offset and length, which pick the last component out of the full
        // path.
        const std::string name(entry.fullPath + entry.offsetToName, entry.nameLength);
        // Checked for each entry as it comes, so a listing cut short by a fault is still held to
        // real names without repeats.
        EXPECT_TRUE(names.count(name)) << "listed what is not there: " << name;
        EXPECT_TRUE(seen.insert(name).second) << "listed twice: " << name;
    }
    if (complete) {
        EXPECT_EQ(seen, names) << directory;
    }
    // Runs after a failed read too; otherwise the directory handle would still be open when the
    // pools are counted.
    run.Expect("dh close", ops.Finish(qelVeskDHClose(ops.attr(), dh), "dh close"));
}

void Members(const Fixture& f, Run& run) {
    Ops& ops = run.ops();
    for (const ArchiveMember& m : f.members) {
        const std::string path = "/m/" + m.path;
        const std::string source(m.data.begin(), m.data.end());
        // Starts a third of the way in but asks for the full size, so each read runs into the
        // member's end. For the packed member, 12305 / 3 is 4101, inside the second block, and
        // 8204 bytes remain.
        const size_t offset = source.size() / 3;
        std::string got(source.size(), '\0');
        run.ExpectRead(path,
                       ops.Finish(qelVeskFileRead(ops.attr(), path.c_str(), got.data(),
                                                  static_cast<int64_t>(got.size()),
                                                  static_cast<int64_t>(offset)),
                                  "member read"),
                       source, offset, got.data(), got.size());
    }
    const std::string plain(f.members[1].data.begin(), f.members[1].data.end());
    std::string got(3000, '\0');
    // Bytes 4000 to 6999 cross the block boundary at 4096.
    run.ExpectRead("member read sync",
                   ops.Synced(qelVeskFileReadSync(ops.attr(), "/m/plain", got.data(), 3000, 4000)),
                   plain, 4000, got.data(), 3000);
    // Two reads of one member in flight on one handle.
    QelVeskFH fh = 0;
    const Result opened = ops.Finish(qelVeskFHOpen(ops.attr(), &fh, "/m/packed", nullptr), "open");
    run.Expect("member open", opened);
    if (!opened.ok()) return;
    const std::string packed(f.members[0].data.begin(), f.members[0].data.end());
    std::string first(5000, '\0'), second(6000, '\0');
    // The first read covers bytes 100 to 5099 and the second 6000 to 11999. Both need the block
    // from 4096 to 8191, so two ops in flight want the same decompressed data.
    const QelVeskOp a = qelVeskFHPread(ops.attr(), fh, first.data(), 5000, 100);
    const QelVeskOp b = qelVeskFHPread(ops.attr(), fh, second.data(), 6000, 6000);
    run.ExpectRead("member pread a", ops.Finish(a, "a"), packed, 100, first.data(), 5000);
    run.ExpectRead("member pread b", ops.Finish(b, "b"), packed, 6000, second.data(), 6000);
    run.Expect("member close", ops.Finish(qelVeskFHClose(ops.attr(), fh), "member close"));
}

// Pools, cache blocks and descriptors, compared with what they were before the run.
struct Counts {
    int64_t ops, fhs, dhs;
    int descriptors;
};

Counts Now() {
    // Rows 0, 1 and 2 count ops, file handles and directory handles. Chunks are in row 3 and are
    // compared separately.
    QelVeskStatistics stats;
    qelVeskGetStatistics(&stats);
    return {stats.rows[0].current, stats.rows[1].current, stats.rows[2].current, OpenDescriptors()};
}

// True when no block is referenced, busy or waiting to be purged. Blocks that merely hold data are
// fine, as the cache is expected to keep them. A block stuck in one of the refused states would
// point to a fill abandoned by a failed read.
bool CacheQuiet(const QelVeskRamCacheContext& context) {
    vesk2::RamCacheHeader& h = vesk2::RamCache::HeaderOf(context);
    for (uint32_t i = 0; i < h.blockCount; ++i) {
        const vesk2::CacheBlock& b = h.blocks[i];
        if (b.refcount != 0 || b.state == vesk2::kCACHE_BUSY || b.state == vesk2::kCACHE_PURGE) {
            return false;
        }
    }
    return true;
}

// Sums over all runs of one parameter set, for the printed report and for the check that the fault
// struck the calls it was meant for.
struct Tally {
    int64_t runs = 0, injected = 0, failedOps = 0;
    std::map<std::string, int64_t> byCall;
    std::map<std::string, std::string> examples;  // the first setback a fault in a call gave
};

// Whatever a run went through, the cache and the dearchiver serve the files' own bytes
// afterwards: no failed fill was published, and no work-buffer slot was lost.
void ExpectSoundAfterwards(const Fixture& f, AlignedArea& mountArea) {
    std::string whole(f.data.size(), '\0');
    const std::string data = f.dir.file("data.bin");
    // Goes through the cache again, so a block filled with wrong bytes by a failed read would be
    // noticed here.
    EXPECT_EQ(qelVeskFileReadSync(nullptr, data.c_str(), whole.data(), 20000, 0), 20000);
    EXPECT_EQ(whole, f.data) << "cached bytes after the run";
    QelVeskFH archive = 0;
    // Uses the workload's mount point and memory again, so it may only run once that mount has
    // ended.
    ASSERT_EQ(qelVeskArchiveMountSync(nullptr, &archive, f.archivePath.c_str(), "/m",
                                      mountArea.bytes, f.mountSize, nullptr),
              QEL_VESK_OK);
    for (const ArchiveMember& m : f.members) {
        const std::string path = "/m/" + m.path;
        // One byte larger than the member, so that a read going past its end would give a higher
        // count. The spare byte is dropped before the comparison.
        std::vector<uint8_t> got(m.data.size() + 1);
        EXPECT_EQ(qelVeskFileReadSync(nullptr, path.c_str(), got.data(),
                                      static_cast<int64_t>(got.size()), 0),
                  static_cast<int64_t>(m.data.size()))
            << path;
        got.pop_back();
        EXPECT_EQ(got, m.data) << path << " after the run";
    }
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, archive), QEL_VESK_OK);
}

// The thread, queue and chunk settings vary how the ops interleave and whether a large request is
// split into several host calls.
struct Config {
    const char* name;
    uint32_t ioThreads;
    uint32_t ioQueues;
    uint32_t maxChunkSize;  // 0: reads and writes are not split
};

// One run of the workload with the fault at call k. Returns the calls the workload made.
int64_t RunWorkload(const Fixture& f, const Config& config, FaultInjector& injector, Fault fault,
                    int64_t k, Tally& tally) {
    // Comes before Arm, so that the files are laid out without a fault and these calls are not
    // counted.
    f.Reset();
    const int descriptorsBefore = OpenDescriptors();
    injector.Arm(fault, k);
    // The image, its known bytes and the read-back buffer live outside the block below, because
    // they are compared with the file after the library has stopped.
    std::string written(12000, 'A');
    std::vector<bool> known(12000, false);
    std::string readBack(13000, '\0');
    Result backResult;
    bool fired = false;
    int64_t calls = 0;
    {
        LibraryOptions options;
        options.ioThreadCount = config.ioThreads;
        options.ioQueueCount = config.ioQueues;
        options.maxChunkSize = config.maxChunkSize;
        Library library(options);
        EXPECT_EQ(library.status(), QEL_VESK_OK);
        // Returning 0 also ends the caller's loop, since 0 is not above any k.
        if (library.status() != QEL_VESK_OK) return 0;
        QelVeskStatistics start;
        qelVeskGetStatistics(&start);
        // Taken as a baseline instead of assuming zero, because chunk storage can have units in
        // use while idle.
        const int64_t chunksBefore = start.rows[3].current;
        const Counts before = Now();

        // The filters keep using this memory, the cache area and the contexts, so both are removed
        // before the block ends and these locals are destroyed.
        AlignedArea work(kWorkBuffer);
        QelVeskKobelDearchiverContext archives{sizeof(archives), kWorkBuffer, work.bytes, 0, {}};
        EXPECT_EQ(qelVeskIOFilterAdd(0, qelVeskIOFilterKobelDearchiver, &archives), QEL_VESK_OK);
        std::vector<uint64_t> cacheArea(kCacheBytes / 8 + 1);
        QelVeskRamCacheContext cache{};
        cache.sizeOfContext = sizeof(cache);
        cache.workBufferSize = kCacheBytes;
        cache.blockSize = kCacheBlock;
        cache.pWorkBuffer = cacheArea.data();
        // The cache goes in at position 1, behind the dearchiver at 0, and they are taken out in
        // the opposite order below.
        EXPECT_EQ(qelVeskIOFilterAdd(1, qelVeskIOFilterCache, &cache), QEL_VESK_OK);

        Run run;
        Ops& ops = run.ops();
        AlignedArea mountArea(static_cast<uint64_t>(f.mountSize));
        QelVeskFH archive = 0;
        const Result mounted =
            ops.Finish(qelVeskArchiveMount(ops.attr(), &archive, f.archivePath.c_str(), "/m",
                                           mountArea.bytes, f.mountSize, nullptr),
                       "mount");
        run.Expect("mount", mounted);

        ReadsOfOneFile(f, run);
        ReadByPath(f, run);
        Writes(f, run, written, known);
        backResult = ReadBack(f, run, readBack);
        Stats(f, run);
        Names(f, run);
        List(run, f.dir.file("d"), f.listed);
        // If the fault hit the mount, no member can be reached, so their reads, the archive
        // listing and the unmount are left out.
        if (mounted.ok()) {
            Members(f, run);
            // The member sub/whole appears at this level only as its directory, sub.
            List(run, "/m", {"packed", "plain", "sub"});
            run.Expect("unmount",
                       ops.Finish(qelVeskArchiveUnmount(ops.attr(), archive), "unmount"));
        }
        // The injector's results are read before it is disarmed and before the checks that follow,
        // so the count covers just the calls made while it was armed.
        fired = injector.Fired();
        calls = injector.Calls();
        const std::string at = injector.FiredAt();
        injector.Disarm();

        ExpectSoundAfterwards(f, mountArea);

        run.ops().ExpectEachEndedOnce();
        const Counts after = Now();
        EXPECT_EQ(after.ops, before.ops);
        EXPECT_EQ(after.fhs, before.fhs);
        EXPECT_EQ(after.dhs, before.dhs);
        // Passes the expected number to the helper and compares the answer with it, so a chunk
        // that was not given back shows as a higher count.
        EXPECT_EQ(ChunkUnitsInUse(chunksBefore), chunksBefore);
        EXPECT_TRUE(CacheQuiet(cache));
        EXPECT_EQ(qelVeskIOFilterRemove(1), QEL_VESK_OK);
        EXPECT_EQ(qelVeskIOFilterRemove(0), QEL_VESK_OK);
        if (fired) {
            ++tally.injected;
            ++tally.byCall[at];
            // emplace keeps an entry that is already there, so each call retains the first setback
            // seen.
            if (!run.setbacks().empty()) tally.examples.emplace(at, run.setbacks().front());
        }
        tally.failedOps += run.failedOps();
        // The host layer retries an interrupted call; only a close reports it.
        if (fault == Fault::kInterrupted && at != "close") {
            // The setbacks collected so far become real failures here: with an interrupted call
            // other than a close, neither an error nor a short count is acceptable.
            for (const std::string& setback : run.setbacks()) ADD_FAILURE() << setback;
        }
        ++tally.runs;
    }
    // Counted after the library has stopped, so descriptors it kept open while running do not
    // matter, only those it failed to close.
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "descriptors left open";
    // Plain POSIX: every byte a write reported is in the file, and a read back through the
    // library gave the file's bytes.
    const std::string onDisk = Pread(f.outPath, 1 << 16, 0);
    // A short count is accepted, so only the reported prefix is compared.
    if (backResult.ok()) {
        EXPECT_LE(backResult.count, static_cast<int64_t>(onDisk.size()));
        EXPECT_EQ(readBack.substr(0, static_cast<size_t>(backResult.count)),
                  onDisk.substr(0, static_cast<size_t>(backResult.count)))
            << "read back";
    }
    for (size_t i = 0; i < written.size(); ++i) {
        // Bytes that no write claimed carry no promise and are passed over.
        if (!known[i]) continue;
        if (i >= onDisk.size() || onDisk[i] != written[i]) {
            ADD_FAILURE() << "byte " << i << " of a reported write is not on disk";
            // Stops at the first wrong byte, so a lost write gives one message and not thousands.
            break;
        }
    }
    return calls;
}

class HostFaults : public ::testing::TestWithParam<std::tuple<Config, Fault>> {};

TEST_P(HostFaults, EveryCallOfAMixedWorkloadFailsSafely) {
    const auto& [config, fault] = GetParam();
    Fixture f;
    {
        // A library of its own, without faults, works out the memory a mount needs. It is gone
        // before the first run starts another.
        Library library;
        AlignedArea work(kWorkBuffer);
        QelVeskKobelDearchiverContext archives{sizeof(archives), kWorkBuffer, work.bytes, 0, {}};
        ASSERT_EQ(qelVeskIOFilterAdd(0, qelVeskIOFilterKobelDearchiver, &archives), QEL_VESK_OK);
        f.mountSize = qelVeskArchiveGetMountBufferSizeSync(nullptr, f.archivePath.c_str(), nullptr);
        EXPECT_EQ(qelVeskIOFilterRemove(0), QEL_VESK_OK);
    }
    ASSERT_GT(f.mountSize, 0);
    FaultInjector injector;
    Tally tally;
    constexpr int64_t kMostCalls = 4000;
    // Moves the fault one call further in each run. The limit of 4000 only guards against a loop
    // that would not end.
    for (int64_t k = 0; k < kMostCalls; ++k) {
        SCOPED_TRACE(::testing::Message() << FaultName(fault) << " at call " << k);
        // A run that made k calls or fewer did not get as far as call k, so the sweep is over.
        // With 250 calls, k from 0 to 249 inject a fault, and the run for 250 goes through without
        // one and ends the loop.
        if (RunWorkload(f, config, injector, fault, k, tally) <= k) break;
        // One failing run is enough to look into; later values of k would mostly repeat the same
        // messages.
        if (::testing::Test::HasFailure()) break;
    }
    std::string calls;
    for (const auto& [call, n] : tally.byCall) calls += " " + call + "=" + std::to_string(n);
    std::printf("%s, %s: %lld runs, %lld faults injected (%s ), %lld ops failed\n", config.name,
                FaultName(fault), static_cast<long long>(tally.runs),
                static_cast<long long>(tally.injected), calls.c_str(),
                static_cast<long long>(tally.failedOps));
    for (const auto& [call, setback] : tally.examples) {
        std::printf("  %s: %s\n", call.c_str(), setback.c_str());
    }
    // The workload must have met the fault at the calls that move bytes and, for errors, at
    // those that open, close and stat; how many runs reach each varies with thread timing.
    std::vector<const char*> reached = {"pread", "pwrite"};
    // A short transfer can only happen to calls that move bytes, so the other four are expected
    // just for the kinds that return errors.
    if (fault != Fault::kShortTransfer)
        reached.insert(reached.end(), {"open", "close", "stat", "fstat"});
    // Indexing the map creates a zero entry for a call that was not hit, so that case fails this
    // check like any other zero.
    for (const char* call : reached) EXPECT_GT(tally.byCall[call], 0) << call << " never failed";
}

// With a limit of 3000 the 20000-byte read becomes seven pieces, six full and one of 2000, shared
// by two threads. The other setup sends it whole from a single thread fed by two queues.
const Config kConfigs[] = {
    {"SplitOnTwoThreads", 2, 1, 3000},
    {"WholeOnOneThread", 1, 2, 0},
};

// GoogleTest allows only letters, digits and underscores in the names of parameterized tests, so
// the tags are plain words.
const char* FaultTag(Fault fault) {
    switch (fault) {
        case Fault::kShortTransfer: return "ShortTransfer";
        case Fault::kIo: return "Io";
        case Fault::kNoSpace: return "NoSpace";
        case Fault::kInterrupted: return "Interrupted";
        case Fault::kNoDescriptors: return "NoDescriptors";
    }
    return "Unknown";
}

// Two setups times five kinds of fault give ten tests.
INSTANTIATE_TEST_SUITE_P(Kinds, HostFaults,
                         ::testing::Combine(::testing::ValuesIn(kConfigs),
                                            ::testing::Values(Fault::kShortTransfer, Fault::kIo,
                                                              Fault::kNoSpace, Fault::kInterrupted,
                                                              Fault::kNoDescriptors)),
                         [](const auto& info) {
                             // Joins the setup and the fault, as in SplitOnTwoThreadsIo. The names
                             // must differ from one another, which holds because both parts do.
                             return std::string(std::get<0>(info.param).name) +
                                    FaultTag(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace vesk2test
