// One seeded script of file operations, run once through the library and once through plain
// POSIX calls on a mirror directory: every result and every byte must agree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

// The script works on this many slots, each tied to one name, f0 to f3. Both sides size their
// handle arrays by it.
constexpr int kFiles = 4;
// An offset cut to 32 bits would land at 1 GiB, and the size and the bytes read back would then
// differ.
constexpr int64_t kSparseOffset = 5ll << 30;  // beyond 4 GiB

// One mode of running the script through the library. With initialise false no Library is made,
// and the thread, queue, chunk and trace fields are not read.
struct Config {
    const char* name;
    bool initialise;
    uint32_t threads;
    uint32_t queues;
    uint32_t maxChunk;
    uint32_t traceFlags = 0;
};

// Every traced line is formatted in full, then dropped.
std::atomic<int64_t> g_tracedLines{0};
// Formatting in full makes vsnprintf walk every argument, so a format that does not match its
// arguments has a chance to show. Lines over 2047 characters are cut in the buffer, but the
// returned length is the full one. The count is atomic, so concurrent callers lose none.
int FormatAndDrop(const char* format, va_list arguments) {
    char line[2048];
    const int n = std::vsnprintf(line, sizeof(line), format, arguments);
    g_tracedLines.fetch_add(1);
    return n;
}

// The results of one run: counts and statuses (any error as -1) and the bytes read.
struct Trace {
    std::vector<int64_t> results;
    std::vector<std::string> reads;
};

// The two sides report failures with different codes, so only the fact of a failure is compared.
// Callers must pass a signed value: a 32-bit code such as 0x80000001 widened without a cast would
// be 2147483649 and count as a success.
int64_t Clamp(int64_t r) {
    return r < 0 ? -1 : r;
}

// The operations the script needs, in a form both implementations can give. An argument f is a
// slot from 0 to kFiles - 1, and the slot calls other than Open expect it to be open. Results are
// a count, a position, a size or 0, with -1 for any failure, so the traces can be compared number
// by number.
class Side {
public:
    virtual ~Side() = default;
    virtual int64_t Open(int f, const std::string& path, uint16_t flags) = 0;
    virtual int64_t Close(int f) = 0;
    virtual int64_t Write(int f, const std::string& data) = 0;
    virtual int64_t Pwrite(int f, const std::string& data, int64_t offset) = 0;
    // A negative offset, here and in Readv, means the transfer uses and moves the file position;
    // otherwise it is positional.
    virtual int64_t Writev(int f, const std::vector<std::string>& parts, int64_t offset) = 0;
    virtual int64_t Read(int f, std::string& out, int64_t length) = 0;
    virtual int64_t Pread(int f, std::string& out, int64_t length, int64_t offset) = 0;
    virtual int64_t Readv(int f, std::string& out, const std::vector<int64_t>& lengths,
                          int64_t offset) = 0;
    virtual int64_t Seek(int f, int64_t offset, int whence) = 0;
    virtual int64_t Truncate(int f, int64_t size) = 0;
    virtual int64_t Size(int f) = 0;
    virtual int64_t PathSize(const std::string& path) = 0;
    virtual int64_t Rename(const std::string& from, const std::string& to) = 0;
    virtual int64_t Delete(const std::string& path) = 0;
    virtual int64_t FileWrite(const std::string& path, const std::string& data, int64_t offset) = 0;
    virtual int64_t FileRead(const std::string& path, std::string& out, int64_t length,
                             int64_t offset) = 0;
    virtual std::set<std::string> List(const std::string& dir) = 0;
};

// The access mode is a choice of one value and not a set of bits: on Linux O_RDONLY is 0, O_WRONLY
// 1 and O_RDWR 2, so joining the first two would give write-only. The remaining flags are joined
// bit by bit, and the largest result on Linux, with all of them set, still fits 16 bits.
uint16_t PosixFlags(uint16_t flags) {
    int out =
        (flags & QEL_VESK_O_WRITE) ? ((flags & QEL_VESK_O_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (flags & QEL_VESK_O_CREAT) out |= O_CREAT;
    if (flags & QEL_VESK_O_TRUNC) out |= O_TRUNC;
    if (flags & QEL_VESK_O_APPEND) out |= O_APPEND;
    return static_cast<uint16_t>(out);
}

// The reference side: each operation is the plain system call, and its results are what the
// library has to match.
class PosixSide : public Side {
public:
    int64_t Open(int f, const std::string& path, uint16_t flags) override {
        fd_[f] = ::open(path.c_str(), PosixFlags(flags), 0644);
        return fd_[f] < 0 ? -1 : 0;
    }
    int64_t Close(int f) override { return Clamp(::close(fd_[f])); }
    int64_t Write(int f, const std::string& d) override {
        return Clamp(::write(fd_[f], d.data(), d.size()));
    }
    int64_t Pwrite(int f, const std::string& d, int64_t o) override {
        return Clamp(::pwrite(fd_[f], d.data(), d.size(), o));
    }
    int64_t Writev(int f, const std::vector<std::string>& parts, int64_t o) override {
        std::vector<iovec> iov;
        // iovec has no const form, but writev only reads through the pointer. The strings belong
        // to the caller and outlive the call.
        for (const std::string& p : parts) iov.push_back({const_cast<char*>(p.data()), p.size()});
        return Clamp(o < 0 ? ::writev(fd_[f], iov.data(), static_cast<int>(iov.size()))
                           : ::pwritev(fd_[f], iov.data(), static_cast<int>(iov.size()), o));
    }
    int64_t Read(int f, std::string& out, int64_t n) override {
        // The string is sized first because the kernel writes straight into its storage. It is
        // then cut to the count received, so a failure or end of file leaves it empty and no
        // padding reaches the comparison.
        out.assign(static_cast<size_t>(n), '\0');
        const int64_t r = ::read(fd_[f], out.data(), static_cast<size_t>(n));
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return Clamp(r);
    }
    int64_t Pread(int f, std::string& out, int64_t n, int64_t o) override {
        out.assign(static_cast<size_t>(n), '\0');
        const int64_t r = ::pread(fd_[f], out.data(), static_cast<size_t>(n), o);
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return Clamp(r);
    }
    int64_t Readv(int f, std::string& out, const std::vector<int64_t>& lengths,
                  int64_t o) override {
        int64_t total = 0;
        for (int64_t n : lengths) total += n;
        // All buffers lie back to back in one string, so the bytes received are always a prefix of
        // it. With lengths 3 and 5 the pieces start at 0 and 3, and a count of 6 keeps the first
        // six bytes. The string must not be resized before the call, since the vector points into
        // it.
        out.assign(static_cast<size_t>(total), '\0');
        std::vector<iovec> iov;
        int64_t at = 0;
        for (int64_t n : lengths) {
            iov.push_back({out.data() + at, static_cast<size_t>(n)});
            at += n;
        }
        const int64_t r = o < 0 ? ::readv(fd_[f], iov.data(), static_cast<int>(iov.size()))
                                : ::preadv(fd_[f], iov.data(), static_cast<int>(iov.size()), o);
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return Clamp(r);
    }
    // The script passes whence as 0, 1 or 2, which are SEEK_SET, SEEK_CUR and SEEK_END on Linux.
    int64_t Seek(int f, int64_t o, int w) override { return Clamp(::lseek(fd_[f], o, w)); }
    int64_t Truncate(int f, int64_t s) override { return Clamp(::ftruncate(fd_[f], s)); }
    int64_t Size(int f) override {
        struct stat st;
        return ::fstat(fd_[f], &st) == 0 ? st.st_size : -1;
    }
    int64_t PathSize(const std::string& p) override {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
    }
    int64_t Rename(const std::string& a, const std::string& b) override {
        return Clamp(::rename(a.c_str(), b.c_str()));
    }
    int64_t Delete(const std::string& p) override { return Clamp(::unlink(p.c_str())); }
    int64_t FileWrite(const std::string& p, const std::string& d, int64_t o) override {
        // There is no O_TRUNC, so old bytes outside the written range stay. A write of no bytes
        // still creates the file.
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) return -1;
        const int64_t r = ::pwrite(fd, d.data(), d.size(), o);
        ::close(fd);
        return Clamp(r);
    }
    int64_t FileRead(const std::string& p, std::string& out, int64_t n, int64_t o) override {
        const int fd = ::open(p.c_str(), O_RDONLY);
        if (fd < 0) return -1;
        out.assign(static_cast<size_t>(n), '\0');
        const int64_t r = ::pread(fd, out.data(), static_cast<size_t>(n), o);
        ::close(fd);
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return Clamp(r);
    }
    // The set sorts the names, so the order in which a file system lists them does not reach the
    // trace.
    std::set<std::string> List(const std::string& dir) override {
        std::set<std::string> names;
        DIR* d = ::opendir(dir.c_str());
        while (dirent* e = ::readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        }
        ::closedir(d);
        return names;
    }

private:
    int fd_[kFiles] = {-1, -1, -1, -1};
};

// The library side, used both in pass-through mode and with the library running. Statuses are
// 32-bit and are cast to int32_t before Clamp so that errors come out negative; byte counts are
// already 64-bit and signed.
class VeskSide : public Side {
public:
    // listing is false in pass-through mode, where directory handles cannot be opened.
    explicit VeskSide(bool listing) : listing_(listing) {}
    int64_t Open(int f, const std::string& path, uint16_t flags) override {
        QelVeskOpenParams params{};
        params.openFlags = flags;
        return Clamp(static_cast<int32_t>(
            qelVeskFHOpenWithModeSync(nullptr, &fh_[f], path.c_str(), &params, 0644)));
    }
    int64_t Close(int f) override {
        return Clamp(static_cast<int32_t>(qelVeskFHCloseSync(nullptr, fh_[f])));
    }
    int64_t Write(int f, const std::string& d) override {
        return Clamp(qelVeskFHWriteSync(nullptr, fh_[f], d.data(), static_cast<int64_t>(d.size())));
    }
    int64_t Pwrite(int f, const std::string& d, int64_t o) override {
        return Clamp(
            qelVeskFHPwriteSync(nullptr, fh_[f], d.data(), static_cast<int64_t>(d.size()), o));
    }
    int64_t Writev(int f, const std::vector<std::string>& parts, int64_t o) override {
        std::vector<QelVeskBuffer> iov;
        for (const std::string& p : parts)
            iov.push_back({const_cast<char*>(p.data()), static_cast<int64_t>(p.size())});
        const auto n = static_cast<int32_t>(iov.size());
        return Clamp(o < 0 ? qelVeskFHWritevSync(nullptr, fh_[f], iov.data(), n)
                           : qelVeskFHPwritevSync(nullptr, fh_[f], iov.data(), n, o));
    }
    int64_t Read(int f, std::string& out, int64_t n) override {
        out.assign(static_cast<size_t>(n), '\0');
        const int64_t r = qelVeskFHReadSync(nullptr, fh_[f], out.data(), n);
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return Clamp(r);
    }
    int64_t Pread(int f, std::string& out, int64_t n, int64_t o) override {
        out.assign(static_cast<size_t>(n), '\0');
        const int64_t r = qelVeskFHPreadSync(nullptr, fh_[f], out.data(), n, o);
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return Clamp(r);
    }
    int64_t Readv(int f, std::string& out, const std::vector<int64_t>& lengths,
                  int64_t o) override {
        int64_t total = 0;
        for (int64_t n : lengths) total += n;
        out.assign(static_cast<size_t>(total), '\0');
        std::vector<QelVeskBuffer> iov;
        int64_t at = 0;
        for (int64_t n : lengths) {
            iov.push_back({out.data() + at, n});
            at += n;
        }
        const auto count = static_cast<int32_t>(iov.size());
        const int64_t r = o < 0 ? qelVeskFHReadvSync(nullptr, fh_[f], iov.data(), count)
                                : qelVeskFHPreadvSync(nullptr, fh_[f], iov.data(), count, o);
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return Clamp(r);
    }
    int64_t Seek(int f, int64_t o, int w) override { return Clamp(qelVeskFHSeek(fh_[f], o, w)); }
    int64_t Truncate(int f, int64_t s) override {
        // The mask drops the slot number in the low 14 bits and keeps the kind: 0x7FFF8003 &
        // 0x7FFFC000 is 0x7FFF8000. The descriptor behind such a handle is truncated directly
        // instead, so the script can stay the same in every mode.
        if ((fh_[f] & 0x7FFFC000u) == 0x7FFF8000u) {  // pass-through has no handle truncate
            const int64_t r = ftruncate(qelVeskFHToFileno(fh_[f]), s);
            return Clamp(r);
        }
        return Clamp(static_cast<int32_t>(qelVeskFHTruncateSync(nullptr, fh_[f], s)));
    }
    int64_t Size(int f) override {
        QelVeskStat st{};
        return qelVeskFHStatSync(nullptr, fh_[f], &st) == QEL_VESK_OK ? st.fileSize : -1;
    }
    int64_t PathSize(const std::string& p) override {
        return Clamp(qelVeskFileGetSizeSync(nullptr, p.c_str()));
    }
    int64_t Rename(const std::string& a, const std::string& b) override {
        return Clamp(static_cast<int32_t>(qelVeskRenameSync(nullptr, a.c_str(), b.c_str())));
    }
    int64_t Delete(const std::string& p) override {
        return Clamp(static_cast<int32_t>(qelVeskDeleteSync(nullptr, p.c_str())));
    }
    int64_t FileWrite(const std::string& p, const std::string& d, int64_t o) override {
        return Clamp(
            qelVeskFileWriteSync(nullptr, p.c_str(), d.data(), static_cast<int64_t>(d.size()), o));
    }
    int64_t FileRead(const std::string& p, std::string& out, int64_t n, int64_t o) override {
        out.assign(static_cast<size_t>(n), '\0');
        const int64_t r = qelVeskFileReadSync(nullptr, p.c_str(), out.data(), n, o);
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return Clamp(r);
    }
    std::set<std::string> List(const std::string& dir) override {
        std::set<std::string> names;
        // List uses none of PosixSide's slots, so a temporary object is enough.
        if (!listing_) return PosixSide().List(dir);
        // Elements of 8 bytes give the buffer that alignment, and 9216 of them make up the 0x12000
        // bytes passed to the open. The buffer is declared before the handle and lives until after
        // the close.
        std::vector<uint64_t> buffer(0x12000 / 8);
        QelVeskDH dh = 0;
        EXPECT_EQ(qelVeskDHOpenSync(nullptr, &dh, dir.c_str(), buffer.data(), 0x12000),
                  QEL_VESK_OK);
        QelVeskDirEntry entry;
        // Any status other than OK ends the loop. Nothing is filtered here, while PosixSide drops
        // "." and "..", so a listing that returned them would show up as a difference.
        while (qelVeskDHReadSync(nullptr, dh, &entry) == QEL_VESK_OK)
            names.insert(entry.fullPath + entry.offsetToName);
        EXPECT_EQ(qelVeskDHCloseSync(nullptr, dh), QEL_VESK_OK);
        return names;
    }

private:
    QelVeskFH fh_[kFiles] = {};
    bool listing_;
};

// Takes one draw for each byte, so the length also decides where the random sequence goes on.
std::string Bytes(std::mt19937& random, int64_t n) {
    std::string s(static_cast<size_t>(n), '\0');
    for (char& c : s) c = static_cast<char>('a' + random() % 26);
    return s;
}

// Runs the whole script on one side and returns what it saw. The choices come from the seed and,
// for a few steps, from earlier results, so two sides that agree so far also get the same next
// step. Some calls draw several random arguments in an order C++ leaves open; both sides go
// through this one function, so that order is shared. After a first difference the runs may drift
// apart, which makes the first mismatch the one to look at.
Trace RunScript(Side& side, const std::string& dir, uint32_t seed) {
    std::mt19937 random(seed);
    Trace trace;
    auto record = [&](int64_t r) { trace.results.push_back(r); };
    bool open[kFiles] = {};
    bool appending[kFiles] = {};
    bool writable[kFiles] = {};
    auto path = [&](int f) { return dir + "/f" + std::to_string(f); };
    // Gives 0 to limit - 1. The limit must be at least 1, because it is the divisor, and must fit
    // 32 bits.
    auto small = [&](int64_t limit) {
        return static_cast<int64_t>(random() % static_cast<uint32_t>(limit));
    };
    for (int step = 0; step < 400; ++step) {
        const int f = static_cast<int>(random() % kFiles);
        const uint32_t action = random() % 14;
        // A slot that is not open gets operations by path. Actions 0 to 5 open it, 6 and 7 ask for
        // the size, 8 renames, 9 deletes, 10 and 11 write by path, and 12 and 13 read by path.
        // Many of these meet a missing file, so failures are compared as well.
        if (!open[f]) {
            if (action < 6) {
                // The last set has no CREAT, so it fails while the file is missing, and the slot
                // then stays closed.
                static constexpr uint16_t kFlags[] = {
                    QEL_VESK_O_READ | QEL_VESK_O_WRITE | QEL_VESK_O_CREAT,
                    QEL_VESK_O_READ | QEL_VESK_O_WRITE | QEL_VESK_O_CREAT | QEL_VESK_O_TRUNC,
                    QEL_VESK_O_READ | QEL_VESK_O_WRITE | QEL_VESK_O_CREAT | QEL_VESK_O_APPEND,
                    QEL_VESK_O_READ};
                const uint16_t flags = kFlags[random() % 4];
                const int64_t r = side.Open(f, path(f), flags);
                record(r);
                open[f] = r == 0;
                // These are set even when the open failed, which does no harm: they are looked at
                // only while open[f] is true.
                appending[f] = (flags & QEL_VESK_O_APPEND) != 0;
                writable[f] = (flags & QEL_VESK_O_WRITE) != 0;
            } else if (action < 8) {
                record(side.PathSize(path(f)));
            } else if (action < 9) {
                const int g = (f + 1) % kFiles;
                // A target that exists is replaced. The rename is skipped while the target's slot
                // is open, so no open slot loses its file to a rename.
                if (!open[g]) record(side.Rename(path(f), path(g)));
            } else if (action < 10) {
                record(side.Delete(path(f)));
            } else if (action < 12) {
                // Up to 8999 bytes at an offset up to 69999, often beyond the end, so the gap has
                // to read back as zeros.
                record(side.FileWrite(path(f), Bytes(random, small(9000)), small(70000)));
            } else {
                std::string out;
                record(side.FileRead(path(f), out, small(20000), small(70000)));
                trace.reads.push_back(out);
            }
            continue;
        }
        // Recording the size before each action also checks what the previous steps did to this
        // file, and the seeks below take their range from it.
        const int64_t size = side.Size(f);
        record(size);
        switch (action) {
            case 0:
                record(side.Close(f));
                open[f] = false;
                break;
            case 1:
                // Actions that need write access are skipped on a read-only slot. The skip depends
                // only on the flags drawn, so both sides skip alike.
                if (writable[f]) record(side.Write(f, Bytes(random, small(20000))));
                break;
            case 2:
                // On Linux a positional write to a file opened with O_APPEND goes to the end
                // whatever the offset, and the library has to show the same.
                if (writable[f]) record(side.Pwrite(f, Bytes(random, small(20000)), small(70000)));
                break;
            case 3:
            case 4:
                if (writable[f]) {
                    std::vector<std::string> parts;
                    const int n = 1 + static_cast<int>(random() % 3);
                    // Each part has at least one byte, so no buffer in the vector is empty.
                    for (int i = 0; i < n; ++i) parts.push_back(Bytes(random, 1 + small(9000)));
                    record(side.Writev(f, parts, action == 3 ? -1 : small(70000)));
                }
                break;
            case 5: {
                std::string out;
                // Starts at the file position, so the steps before it decide what is read. At the
                // end of the file the count is 0 and an empty string is traced, which keeps the
                // two lists in step.
                record(side.Read(f, out, small(30000)));
                trace.reads.push_back(out);
                break;
            }
            case 6:
            case 7: {
                std::string out;
                // Offsets reach 89999, past the end of many files, where both sides must give 0.
                record(side.Pread(f, out, small(30000), small(90000)));
                trace.reads.push_back(out);
                break;
            }
            case 8:
            case 9: {
                std::vector<int64_t> lengths;
                const int n = 1 + static_cast<int>(random() % 3);
                // One to three buffers of 1 to 12000 bytes; a short file ends inside one of them
                // or before the later ones.
                for (int i = 0; i < n; ++i) lengths.push_back(1 + small(12000));
                std::string out;
                record(side.Readv(f, out, lengths, action == 8 ? -1 : small(70000)));
                trace.reads.push_back(out);
                break;
            }
            case 10:
                // The target is 0 to size, both included: the + 1 lets the end be chosen and keeps
                // the divisor above 0 for an empty file.
                if (size >= 0) record(side.Seek(f, small(size + 1), 0));
                break;
            case 11:
                // Steps back from the end by at most the size, so the target never falls before
                // the start. With a size of 100 the draw is 0 to 100 and the position 100 down to
                // 0.
                if (size >= 0) record(side.Seek(f, -small(size + 1), 2));
                break;
            case 12:
                // Sizes from 0 to 79999 both cut files and extend them. Slots opened for appending
                // are left out.
                if (writable[f] && !appending[f]) record(side.Truncate(f, small(80000)));
                break;
            // Action 13 moves by 0 from the current position, which records where the earlier
            // reads, writes and seeks left it.
            default: record(side.Seek(f, 0, 1)); break;
        }
    }
    // Closes what the steps left open, so slot 0 is free for the sparse file and no handle or
    // descriptor outlives the run.
    for (int f = 0; f < kFiles; ++f) {
        if (open[f]) record(side.Close(f));
    }
    // A sparse file beyond 4 GiB.
    const std::string sparse = dir + "/sparse";
    record(side.Open(0, sparse, QEL_VESK_O_READ | QEL_VESK_O_WRITE | QEL_VESK_O_CREAT));
    record(side.Pwrite(0, "far away", kSparseOffset));
    record(side.Size(0));
    std::string out;
    // The read starts 4 bytes before the data and asks for 16. It gets 4 zeros from the hole and
    // the 8 bytes written, 12 in all, and then meets the end of the file.
    record(side.Pread(0, out, 16, kSparseOffset - 4));
    trace.reads.push_back(out);
    record(side.Close(0));
    for (const std::string& name : side.List(dir)) {
        trace.reads.push_back(name);
        // The sparse file is left out because its size is over 5 GiB and ReadFile would return all
        // of it. For the others the final contents are compared as read by ReadFile, not through
        // the side under test.
        if (name != "sparse") trace.reads.push_back(ReadFile(dir + "/" + name));
    }
    return trace;
}

class PosixScript : public ::testing::TestWithParam<Config> {};

// Each mode runs the script on the POSIX side first and then on the library side, with the same
// seed and a directory of its own. The traces hold file names without their directory, so the two
// can be compared directly.
TEST_P(PosixScript, GivesTheResultsAndBytesOfPlainPosix) {
    const Config& config = GetParam();
    constexpr uint32_t kSeed = 20261229;
    ScratchDir posixDir;
    PosixSide posix;
    const Trace expected = RunScript(posix, posixDir.path(), kSeed);

    // The script must exercise something: many successful reads with data.
    const auto withData = std::count_if(expected.reads.begin(), expected.reads.end(),
                                        [](const std::string& r) { return r.size() > 100; });
    // Without this the test could pass on two traces made up mostly of failures and empty reads.
    ASSERT_GT(withData, 40);
    ScratchDir veskDir;
    // Taken before the library starts and compared after it is gone, so anything it keeps open
    // past its end is counted too.
    const int descriptors = OpenDescriptors();
    // Declared outside the block so that the trace outlives the Library.
    Trace actual;
    if (config.initialise) {
        LibraryOptions options;
        options.ioThreadCount = config.threads;
        options.ioQueueCount = config.queues;
        options.maxChunkSize = config.maxChunk;
        Library library(options);
        if (config.traceFlags != 0) {
            // Starts from the parameters in use and changes only the two trace fields, so the
            // update keeps the other settings. It has to come before the script for the script's
            // calls to be traced.
            QelVeskParams update = library.params();
            update.traceFlags = config.traceFlags;
            update.pVprintf = FormatAndDrop;
            qelVeskUpdateParams(&update);
        }
        ASSERT_EQ(library.status(), QEL_VESK_OK);
        VeskSide vesk(true);
        actual = RunScript(vesk, veskDir.path(), kSeed);
        if (config.traceFlags != 0) {
            EXPECT_GT(g_tracedLines.load(), 1000);
        }
        // Read while the library still exists and after the script has closed all its files.
        QelVeskStatistics stats;
        qelVeskGetStatistics(&stats);
        EXPECT_EQ(stats.rows[0].current, 0);  // every op deleted
        EXPECT_EQ(stats.rows[1].current, 0);  // every handle closed
    } else {
        // No Library exists on this path, so the same calls go straight to the kernel.
        VeskSide vesk(false);
        actual = RunScript(vesk, veskDir.path(), kSeed);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // The lengths are compared first so that the loop cannot index past the shorter list. ASSERT
    // stops at the first difference, whose index tells which step went wrong.
    ASSERT_EQ(actual.results.size(), expected.results.size());
    for (size_t i = 0; i < expected.results.size(); ++i) {
        ASSERT_EQ(actual.results[i], expected.results[i]) << "result " << i;
    }
    ASSERT_EQ(actual.reads.size(), expected.reads.size());
    for (size_t i = 0; i < expected.reads.size(); ++i) {
        // Comparing inside ASSERT_TRUE keeps a failure from printing both strings, which can be
        // tens of thousands of bytes long.
        ASSERT_TRUE(actual.reads[i] == expected.reads[i]) << "read " << i;
    }
}

// One row for each mode. The odd piece size of 4097 does not line up with pages or with round
// lengths. The first four rows' names become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, PosixScript,
                         ::testing::Values(Config{"PassThrough", false, 0, 0, 0},
                                           Config{"OneThreadOneQueue", true, 1, 1, 0},
                                           Config{"ThreeThreadsTwoQueuesOddPieces", true, 3, 2,
                                                  4097},
                                           Config{"EveryTraceLine", true, 2, 1, 5000, 0xFF}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk2test
