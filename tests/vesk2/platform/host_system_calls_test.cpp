// The host layer over replaced system calls: interrupted calls are retried (a close is not),
// failures become kernel errors, short counts come through, and the host's calls come back.
#include "vesk2/platform/host_system_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/vesk2/fault_injection.h"
#include "support/vesk2/scratch_dir.h"
#include "vesk2/platform/host_file.h"
#include "vesk2/platform/kernel_error.h"

namespace vesk2 {
namespace {

using vesk2test::Fault;
using vesk2test::FaultInjector;
using vesk2test::ScratchDir;
using vesk2test::WriteFile;

// Puts each fault once on a read and once on an open.
TEST(HostSystemCalls, FaultsReachTheHostLayerAsTheKernelsAnswers) {
    ScratchDir dir;
    const std::string path = dir.file("file");
    // With 100 bytes in the file, a full read returns 100 and a shortened one 50, so the two
    // cannot be confused.
    WriteFile(path, std::string(100, 'x'));
    // An interruption costs two calls: the first fails and the retry delivers all 100 bytes. A
    // short transfer is passed on after one call, without a second one to fetch the rest. The
    // other faults come back as errors at once.
    struct Row {
        Fault fault;
        int64_t readResult;  // of a 100-byte pread with the fault on it
        int32_t openResult;  // of an open with the fault on it, or 0 for a descriptor
        int64_t calls;       // the pread's calls
    } rows[] = {
        {Fault::kInterrupted, 100, 0, 2},
        {Fault::kShortTransfer, 50, 0, 1},
        {Fault::kIo, KernelError(kErrnoIo), KernelError(kErrnoIo), 1},
        {Fault::kNoSpace, KernelError(kErrnoNoSpace), KernelError(kErrnoNoSpace), 1},
        {Fault::kNoDescriptors, KernelError(kErrnoTooManyFiles), KernelError(kErrnoTooManyFiles),
         1},
    };
    FaultInjector injector;
    for (const Row& row : rows) {
        SCOPED_TRACE(vesk2test::FaultName(row.fault));
        const int32_t descriptor = HostOpen(path.c_str(), kKernelOpenReadOnly, 0);
        ASSERT_GE(descriptor, 0);
        char buffer[100];
        // Armed after the open so that the fault meets the pread. Arming also starts the count
        // afresh for each row.
        injector.Arm(row.fault, 0);
        EXPECT_EQ(HostPread(descriptor, buffer, 100, 0), row.readResult);
        // Has to be read before the close, which goes through the injector too and would be
        // counted.
        EXPECT_EQ(injector.Calls(), row.calls);
        EXPECT_EQ(HostClose(descriptor), 0);

        injector.Arm(row.fault, 0);
        const int32_t opened = HostOpen(path.c_str(), kKernelOpenReadOnly, 0);
        // A descriptor number cannot be predicted, so 0 in the row stands for any successful open.
        if (row.openResult == 0) {
            EXPECT_GE(opened, 0);
            EXPECT_EQ(HostClose(opened), 0);
        } else {
            EXPECT_EQ(opened, row.openResult);
        }
    }
}

TEST(HostSystemCalls, AnInterruptedCloseIsReportedAndHasReleasedItsDescriptor) {
    ScratchDir dir;
    WriteFile(dir.file("file"), "x");
    FaultInjector injector;
    const int32_t descriptor = HostOpen(dir.file("file").c_str(), kKernelOpenReadOnly, 0);
    ASSERT_GE(descriptor, 0);
    injector.Arm(Fault::kInterrupted, 0);
    // On Linux the descriptor is already released when close reports an interruption. A retry
    // could close an unrelated file that has received the same number in the meantime, hence
    // exactly one call.
    EXPECT_EQ(HostClose(descriptor), KernelError(kErrnoInterrupted));
    EXPECT_EQ(injector.Calls(), 1);
    // Asks the system directly, and the bad descriptor error confirms that the number is free.
    EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(HostSystemCalls, NullRestoresTheHostsOwnCalls) {
    // Only stat is replaced; the other entries stay empty.
    HostSystemCalls failing{};
    failing.stat = [](const char*, struct stat*) {
        errno = EIO;
        return -1;
    };
    HostSetSystemCalls(&failing);
    KernelStatRecord record{};
    EXPECT_EQ(HostStat("/", &record), KernelError(kErrnoIo));
    // A null path still gives the bad address error although the installed table has no mkdir.
    EXPECT_EQ(HostMkdir(nullptr, 0), KernelError(kErrnoFault));
    // Without this, later tests in the process would keep getting the failing stat.
    HostSetSystemCalls(nullptr);
    EXPECT_EQ(HostStat("/", &record), 0);
    EXPECT_EQ(record.mode & kKernelModeTypeMask, kKernelModeDirectory);
}

}  // namespace
}  // namespace vesk2
