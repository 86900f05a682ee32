/*
 * Runs the Kernel* file and directory calls on real files in a scratch directory, then checks what
 * is on disk and which status each failure turns into. File calls hand back a count, zero or a
 * negative kernel error, and the tests pass the negative ones through KernelErrorToVesk or
 * KernelResultStatus before comparing them. The directory tests build on the same fixture and add
 * a shared read buffer that must be locked before use and released afterwards. Some tests also
 * change process-wide state, such as the umask, resource limits and a signal handler, and put it
 * back before they end.
 */
#include "vesk2/native/kernel_calls.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/vesk2/scratch_dir.h"
#include "vesk2/core/status.h"
#include "vesk2/native/kernel_error_map.h"

namespace vesk2 {
namespace {

using vesk2test::ModeOf;
using vesk2test::ReadFile;
using vesk2test::ScopedLimit;
using vesk2test::ScratchDir;
using vesk2test::WriteFile;

// Clears the umask so that the mode bits a test passes reach the disk unchanged; under a umask of
// 022, for instance, a directory made with 0777 would come out as 0755. The umask belongs to the
// whole process, so TearDown puts the old one back.
struct KernelCalls : ::testing::Test {
    void SetUp() override { savedUmask = umask(0); }
    void TearDown() override { umask(savedUmask); }

    // Gives back the descriptor on success and the negative error otherwise, so one value can go
    // either to ASSERT_GE or to KernelErrorToVesk. The odd start value 12345 proves that a failed
    // open overwrites the caller's descriptor with -1 instead of leaving it alone.
    int32_t Open(const std::string& path, uint32_t flags, int32_t mode = 0) {
        int32_t descriptor = 12345;
        const int32_t result = KernelFileOpen(&descriptor, path.c_str(), flags, mode);
        EXPECT_EQ(result == 0, descriptor >= 0) << path;
        if (result != 0) {
            EXPECT_EQ(descriptor, -1);
        }
        return result == 0 ? descriptor : result;
    }
    // The count comes back as 64 bits; a failure is negative and is decoded with
    // KernelResultStatus.
    static int64_t Write(int32_t fd, const std::string& text) {
        return KernelFileWrite(fd, text.data(), static_cast<int64_t>(text.size()));
    }

    ScratchDir dir;
    mode_t savedUmask = 0;
};

// The steps share one file and depend on their order: its text goes from "abc" to "Xbc", "XYc",
// "XYcde" and finally empty, and each check relies on what the step before it left.
TEST_F(KernelCalls, EveryOpenFlagDoesOnDiskWhatItsNameSays) {
    const std::string file = dir.file("file");
    char byte = 0;

    // No access bit opens read only: reading works, writing is refused.
    WriteFile(file, "abc");
    int32_t fd = Open(file, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(KernelFileRead(fd, &byte, 1), 1);
    EXPECT_EQ(KernelResultStatus(Write(fd, "x")), QEL_VESK_ERROR_BAD_FH);
    EXPECT_EQ(KernelFileClose(fd), 0);

    // Write only: writing works at the start, reading is refused, nothing is truncated.
    fd = Open(file, QEL_VESK_O_WRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Write(fd, "X"), 1);
    EXPECT_EQ(KernelResultStatus(KernelFileRead(fd, &byte, 1)), QEL_VESK_ERROR_BAD_FH);
    KernelFileClose(fd);
    EXPECT_EQ(ReadFile(file), "Xbc");

    // Read and write.
    fd = Open(file, QEL_VESK_O_READ | QEL_VESK_O_WRITE);
    ASSERT_GE(fd, 0);
    // This read moves the position to 1, so the following one-byte write replaces the second
    // character and turns "Xbc" into "XYc".
    EXPECT_EQ(KernelFileRead(fd, &byte, 1), 1);
    EXPECT_EQ(byte, 'X');
    EXPECT_EQ(Write(fd, "Y"), 1);
    KernelFileClose(fd);
    EXPECT_EQ(ReadFile(file), "XYc");

    // Append writes at the end wherever the position is.
    fd = Open(file, QEL_VESK_O_WRITE | QEL_VESK_O_APPEND);
    ASSERT_GE(fd, 0);
    // The seek itself succeeds, yet the write below still lands after the "c", because append mode
    // moves to the end of the file before each write.
    EXPECT_EQ(KernelFileSeek(fd, 0, 0), 0);
    EXPECT_EQ(Write(fd, "de"), 2);
    KernelFileClose(fd);
    EXPECT_EQ(ReadFile(file), "XYcde");

    // Create keeps an existing file whole (it is not a truncation).
    fd = Open(file, QEL_VESK_O_WRITE | QEL_VESK_O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    KernelFileClose(fd);
    EXPECT_EQ(ReadFile(file), "XYcde");

    // Truncate empties it.
    fd = Open(file, QEL_VESK_O_WRITE | QEL_VESK_O_TRUNC);
    ASSERT_GE(fd, 0);
    KernelFileClose(fd);
    EXPECT_EQ(ReadFile(file), "");

    // Direct I/O takes odd lengths at odd offsets.
    fd = Open(file, QEL_VESK_O_READ | QEL_VESK_O_WRITE | QEL_VESK_O_DIRECT);
    ASSERT_GE(fd, 0);
    // The file is empty here, so five bytes at offset 3 fill offsets 3 to 7 and leave a gap before
    // them. Reading three bytes from offset 5 then skips "he" and yields "llo".
    EXPECT_EQ(KernelFilePwrite(fd, "hello", 5, 3), 5);
    char back[3] = {};
    EXPECT_EQ(KernelFilePread(fd, back, 3, 5), 3);
    EXPECT_EQ(std::string(back, 3), "llo");
    KernelFileClose(fd);
}

TEST_F(KernelCalls, CreateAppliesItsModeAndOnlyThen) {
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t mode;
        unsigned expectedMode;  // ~0u: no file is made
    };
    // A mode of -1 stands for the default, 0777. The sixteen-bit row sets bit 0x10000 above 0604
    // and expects it to be dropped. The last row passes a mode without the create flag, so the
    // open must fail and leave nothing behind.
    const Case cases[] = {
        {"default", QEL_VESK_O_WRITE | QEL_VESK_O_CREAT, -1, 0777},
        {"given", QEL_VESK_O_WRITE | QEL_VESK_O_CREAT, 0640, 0640},
        {"sixteen-bit", QEL_VESK_O_WRITE | QEL_VESK_O_CREAT, 0x10000 | 0604, 0604},
        {"no-create", QEL_VESK_O_WRITE, 0777, ~0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t fd = Open(dir.file(c.name), c.flags, c.mode);
        if (c.expectedMode == ~0u) {
            // Here fd holds the error that Open passed on, not a descriptor.
            EXPECT_EQ(KernelErrorToVesk(fd), QEL_VESK_ERROR_BAD_PATH);
        } else {
            ASSERT_GE(fd, 0);
            KernelFileClose(fd);
        }
        // Runs for both outcomes: ModeOf has to answer ~0u for a path that does not exist, which
        // is what the no-create row expects.
        EXPECT_EQ(ModeOf(dir.file(c.name)), c.expectedMode);
    }
}

TEST_F(KernelCalls, RealKernelFailuresComeOutAsTheirStatuses) {
    WriteFile(dir.file("file"), "x");
    // A directory with an entry in it serves three checks: it cannot be removed, opened for
    // writing or unlinked.
    ASSERT_EQ(mkdir(dir.file("full").c_str(), 0777), 0);
    WriteFile(dir.file("full/inside"), "x");
    // Linux file systems commonly allow 255 bytes in a name, so 300 makes the kernel answer that
    // the name is too long.
    const std::string tooLong = dir.file(std::string(300, 'n'));

    EXPECT_EQ(KernelErrorToVesk(Open(dir.file("missing"), QEL_VESK_O_READ)),
              QEL_VESK_ERROR_BAD_PATH);
    EXPECT_EQ(KernelErrorToVesk(KernelMkdir(dir.file("file").c_str(), -1)), QEL_VESK_ERROR_EXISTS);
    // "Not empty" has the console number 66, which is 0x42 in the kernel error 0x80020042, and the
    // error map turns that into the access status.
    EXPECT_EQ(KernelErrorToVesk(KernelRmdir(dir.file("full").c_str())), QEL_VESK_ERROR_ACCESS);
    EXPECT_EQ(KernelErrorToVesk(Open(tooLong, QEL_VESK_O_READ)), QEL_VESK_ERROR_BAD_PATH);
    EXPECT_EQ(KernelErrorToVesk(Open(dir.file("file/below"), QEL_VESK_O_READ)),
              QEL_VESK_ERROR_NOT_A_DIRECTORY);
    EXPECT_EQ(KernelErrorToVesk(Open(dir.file("full"), QEL_VESK_O_WRITE)),
              QEL_VESK_ERROR_NOT_A_FILE);
    EXPECT_EQ(KernelErrorToVesk(KernelUnlink(dir.file("full").c_str())), QEL_VESK_ERROR_NOT_A_FILE);
    EXPECT_EQ(KernelErrorToVesk(KernelRename(dir.file("missing").c_str(), dir.file("b").c_str())),
              QEL_VESK_ERROR_BAD_PATH);
    // The bad address error, number 14 or 0x0E, has no status of its own and so comes through the
    // map unchanged.
    EXPECT_EQ(KernelErrorToVesk(KernelStat(nullptr, nullptr)), 0x8002000Eu);
    EXPECT_EQ(KernelErrorToVesk(KernelFileClose(-1)), QEL_VESK_ERROR_BAD_FH);

    // Disk full passes raw.
    const int32_t full = Open("/dev/full", QEL_VESK_O_WRITE);
    ASSERT_GE(full, 0);
    EXPECT_EQ(KernelResultStatus(Write(full, "x")), 0x8002001Cu);
    KernelFileClose(full);
}

TEST_F(KernelCalls, LimitsOfTheProcessComeOutAsTheirStatuses) {
    {
        // A file size limit: the write is refused as too big instead of killing the process.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        const int32_t fd = Open(dir.file("limited"), QEL_VESK_O_WRITE | QEL_VESK_O_CREAT, -1);
        ASSERT_GE(fd, 0);
        {
            // Four bytes reach the limit exactly and are accepted; the fifth would start at the
            // limit and is refused. The inner block lifts the limit before the close and before
            // the signal handler returns.
            ScopedLimit limit(RLIMIT_FSIZE, 4);
            EXPECT_EQ(Write(fd, "abcd"), 4);
            EXPECT_EQ(KernelResultStatus(Write(fd, "e")), QEL_VESK_ERROR_BAD_SIZE);
        }
        KernelFileClose(fd);
        std::signal(SIGXFSZ, previous);
    }
    {
        // No descriptor left: the open fails with the kernel's too-many-files code, raw.
        const int lowest = dup(0);
        ASSERT_GE(lowest, 0);
        close(lowest);
        ScopedLimit limit(RLIMIT_NOFILE, static_cast<rlim_t>(lowest));
        EXPECT_EQ(KernelErrorToVesk(Open(dir.file("any"), QEL_VESK_O_WRITE | QEL_VESK_O_CREAT, -1)),
                  0x80020018u);
        // The directory open reports the failed open itself.
        auto buffer = std::make_unique<KernelDirBuffer>();
        int64_t handle = 77;
        // The error is compared without going through the map, and the handle must change from 77
        // to -1.
        EXPECT_EQ(KernelDirOpen(&handle, dir.path().c_str(), buffer.get()),
                  static_cast<int32_t>(0x80020018u));
        EXPECT_EQ(handle, -1);
    }
}

TEST_F(KernelCalls, PositionedTransfersReportBadOffsetsAsTheirRulesSay) {
    const int32_t fd =
        Open(dir.file("file"), QEL_VESK_O_READ | QEL_VESK_O_WRITE | QEL_VESK_O_CREAT);
    ASSERT_GE(fd, 0);
    char byte = 0;
    // A negative offset gives different statuses by direction. The write answers with the bad
    // offset status itself, while the read and the seek return the kernel's invalid argument,
    // which maps to a bad path.
    EXPECT_EQ(KernelFilePwrite(fd, "x", 1, -1), StatusToResult64(QEL_VESK_ERROR_BAD_OFFSET));
    EXPECT_EQ(KernelResultStatus(KernelFilePread(fd, &byte, 1, -1)), QEL_VESK_ERROR_BAD_PATH);
    EXPECT_EQ(KernelResultStatus(KernelFileSeek(fd, -5, 0)), QEL_VESK_ERROR_BAD_PATH);
    // Reading beyond the end is no error: the refused write left the file empty, so offset 100
    // yields zero bytes.
    EXPECT_EQ(KernelFilePread(fd, &byte, 1, 100), 0);
    KernelFileClose(fd);
}

TEST_F(KernelCalls, StatTruncateAndSyncWorkThroughPathOrDescriptor) {
    const std::string file = dir.file("file");
    WriteFile(file, "0123456789");
    // The first entry is the access time and the second the modification time. They differ so that
    // swapped fields would show, and they are set after the file is written because writing would
    // change them again.
    const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    KernelStatRecord record;
    ASSERT_EQ(KernelStat(file.c_str(), &record), 0);
    EXPECT_EQ(record.mode & kKernelModeTypeMask, kKernelModeRegular);
    EXPECT_NE(record.mode & kKernelModeOwnerRead, 0);
    EXPECT_EQ(record.size, 10);
    EXPECT_EQ(record.accessSeconds, 1000000000);
    EXPECT_EQ(record.modificationSeconds, 1200000000);
    ASSERT_EQ(KernelStat(dir.path().c_str(), &record), 0);
    EXPECT_EQ(record.mode & kKernelModeTypeMask, kKernelModeDirectory);

    // The call takes either a path with descriptor -1 or a null path with a descriptor. The two
    // cuts leave "0123" and then "01".
    EXPECT_EQ(KernelTruncate(file.c_str(), -1, 4), 0);
    EXPECT_EQ(ReadFile(file), "0123");
    const int32_t fd = Open(file, QEL_VESK_O_WRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(KernelTruncate(nullptr, fd, 2), 0);
    EXPECT_EQ(KernelFileSync(fd), 0);
    ASSERT_EQ(KernelFileStat(fd, &record), 0);
    EXPECT_EQ(record.size, 2);
    KernelFileClose(fd);

    // Through a read-only descriptor the kernel refuses with invalid argument: a bad path.
    const int32_t readOnly = Open(file, QEL_VESK_O_READ);
    // The refused cut to zero must not touch the file, which the later read of "01" through its
    // new name confirms.
    EXPECT_EQ(KernelErrorToVesk(KernelTruncate(nullptr, readOnly, 0)), QEL_VESK_ERROR_BAD_PATH);
    KernelFileClose(readOnly);

    EXPECT_EQ(KernelRename(file.c_str(), dir.file("moved").c_str()), 0);
    EXPECT_EQ(ReadFile(dir.file("moved")), "01");
    EXPECT_EQ(KernelUnlink(dir.file("moved").c_str()), 0);
    EXPECT_EQ(KernelMkdir(dir.file("sub").c_str(), -1), 0);
    EXPECT_EQ(ModeOf(dir.file("sub")), 0777u);
    EXPECT_EQ(KernelRmdir(dir.file("sub").c_str()), 0);
}

// Adds the shared directory buffer to the file fixture. The lock has to exist before the buffer
// can be taken, and TearDown works in the opposite order: release the buffer, destroy the lock,
// then restore the umask.
struct KernelDirectory : KernelCalls {
    void SetUp() override {
        KernelCalls::SetUp();
        KernelDirBufferLockCreate();
        buffer = KernelDirBufferLock();
    }
    void TearDown() override {
        KernelDirBufferUnlock(buffer);
        KernelDirBufferLockDestroy();
        KernelCalls::TearDown();
    }

    // Every name of the directory, checking each record on the way.
    std::multiset<std::string> ReadAll(int32_t fd) {
        // A multiset keeps duplicates, so an entry delivered twice makes the comparison with the
        // expected names fail.
        std::multiset<std::string> names;
        KernelDirRecord record;
        int32_t result;
        // A result of 1 means a record was delivered and 0 means the end. An error also leaves the
        // loop and is caught by the check after it.
        while ((result = KernelDirRead(fd, &record, buffer)) == 1) {
            EXPECT_NE(record.fileNumber, 0u);
            EXPECT_EQ(record.nameLength, std::strlen(record.name));
            // The record has to hold its header, the name and the terminating zero.
            EXPECT_GE(record.recordLength, kKernelDirRecordHeader + record.nameLength + 1);
            const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
            // The same record variable is reused for each entry, so a short name after a long one
            // would show leftovers here unless the call clears everything behind the record.
            for (size_t i = record.recordLength; i < sizeof(record); ++i) {
                EXPECT_EQ(bytes[i], 0) << record.name;
            }
            names.insert(record.name);
        }
        EXPECT_EQ(result, 0);
        // At the end both marks of the buffer are back at -1, so no bytes of this listing count as
        // pending for the next one.
        EXPECT_EQ(buffer->validBytes, -1);
        EXPECT_EQ(buffer->cursor, -1);
        return names;
    }

    KernelDirBuffer* buffer = nullptr;
};

TEST_F(KernelDirectory, ListsEveryEntryButDotsAcrossManyRefills) {
    std::multiset<std::string> expected;
    for (int i = 0; i < 1500; ++i) {  // well over one 64 KiB read
        // The number in front keeps names unique, and the changing tail varies the record lengths.
        // Names average about 138 characters, so 1500 records come to roughly 220 KB, which takes
        // at least four refills.
        std::string name = std::to_string(i) + std::string(60 + i % 150, 'x');
        if (i % 2 != 0) {
            WriteFile(dir.file(name), "");
        } else {
            ASSERT_EQ(mkdir(dir.file(name).c_str(), 0777), 0);
        }
        expected.insert(name);
    }
    // 255 bytes is the longest name common Linux file systems accept.
    const std::string longest(255, 'L');
    WriteFile(dir.file(longest), "");
    expected.insert(longest);

    int64_t handle = -7;
    ASSERT_EQ(KernelDirOpen(&handle, dir.path().c_str(), buffer), 0);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(ReadAll(static_cast<int32_t>(handle)), expected);
    // Reading again after the end reports the end once more and leaves the null record pointer
    // unused.
    EXPECT_EQ(KernelDirRead(static_cast<int32_t>(handle), nullptr, buffer), 0);
    EXPECT_EQ(KernelDirClose(static_cast<int32_t>(handle)), 0);
}

TEST_F(KernelDirectory, OpenRefusesFilesMissingPathsAndAMissingBuffer) {
    WriteFile(dir.file("file"), "x");
    int64_t handle = 5;
    // KernelDirOpen answers with two kinds of codes: a plain file gives the translated status, but
    // a missing path gives the raw kernel error 0x80020002 and not the bad path status.
    EXPECT_EQ(KernelDirOpen(&handle, dir.file("file").c_str(), buffer),
              static_cast<int32_t>(QEL_VESK_ERROR_NOT_A_DIRECTORY));
    EXPECT_EQ(KernelDirOpen(&handle, dir.file("missing").c_str(), buffer),
              static_cast<int32_t>(0x80020002u));
    EXPECT_EQ(KernelDirOpen(&handle, dir.path().c_str(), nullptr),
              static_cast<int32_t>(QEL_VESK_ERROR_BAD_PTR));
    KernelDirRecord record;
    EXPECT_EQ(KernelDirRead(3, &record, nullptr), static_cast<int32_t>(QEL_VESK_ERROR_BAD_PTR));
    EXPECT_EQ(KernelErrorToVesk(KernelDirRead(-1, &record, buffer)), QEL_VESK_ERROR_BAD_FH);
    EXPECT_EQ(buffer->validBytes, -1);
    // 0x10008 is 65,536 + 8 bytes.
    EXPECT_EQ(KernelDirBufferSize(), 0x10008);
}

TEST_F(KernelDirectory, AnEmptyDirectoryEndsAtOnce) {
    ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0777), 0);
    int64_t handle = -1;
    ASSERT_EQ(KernelDirOpen(&handle, dir.file("empty").c_str(), buffer), 0);
    // Even an empty directory contains "." and "..", so an empty result also shows that both are
    // skipped.
    EXPECT_TRUE(ReadAll(static_cast<int32_t>(handle)).empty());
    KernelDirClose(static_cast<int32_t>(handle));
}

TEST(KernelOpenFlags, TranslatesEachFlagByName) {
    EXPECT_EQ(KernelOpenFlags(0), kKernelOpenReadOnly);
    EXPECT_EQ(KernelOpenFlags(QEL_VESK_O_READ), kKernelOpenReadOnly);
    EXPECT_EQ(KernelOpenFlags(QEL_VESK_O_WRITE), kKernelOpenWriteOnly);
    EXPECT_EQ(KernelOpenFlags(QEL_VESK_O_READ | QEL_VESK_O_WRITE), kKernelOpenReadWrite);
    // No access flag is given, so the result stays read only. The extra 0x0F00 bits leave no
    // trace: just one bit per named flag remains, 0x10608 in total.
    EXPECT_EQ(KernelOpenFlags(QEL_VESK_O_APPEND | QEL_VESK_O_CREAT | QEL_VESK_O_TRUNC |
                              QEL_VESK_O_DIRECT | 0x0F00),
              0x0008u | 0x0200u | 0x0400u | 0x10000u);
}

TEST(KernelDoNothingCalls, SucceedWithoutTouchingAnything) {
    // The arguments are a missing path, null pointers and descriptor -1, so a call that really
    // used them would fail.
    EXPECT_EQ(KernelSync("/nowhere", 1), 0);
    EXPECT_EQ(KernelDevCtl(nullptr, 1, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(KernelIoCtl(-1, 1, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(KernelChStat(nullptr, nullptr, 0xFF), 0);
}

}  // namespace
}  // namespace vesk2
