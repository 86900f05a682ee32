/*
 * Tests the host file layer directly, below the Kernel* calls, where failures are still raw kernel
 * errors. It covers refused arguments, the rule that an opened directory does not get descriptor
 * zero, and the byte layout of the directory records that callers walk through by their lengths.
 */
#include "vesk2/platform/host_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/scratch_dir.h"
#include "vesk2/platform/kernel_error.h"

namespace vesk2 {
namespace {

using vesk2test::ScratchDir;
using vesk2test::WriteFile;

// Error 14, bad address, in kernel form.
constexpr int32_t kBadAddress = static_cast<int32_t>(0x8002000Eu);

TEST(HostFile, NullPathsFailWithTheBadAddressError) {
    KernelStatRecord record;
    EXPECT_EQ(HostOpen(nullptr, kKernelOpenReadOnly, 0), kBadAddress);
    EXPECT_EQ(HostStat(nullptr, &record), kBadAddress);
    EXPECT_EQ(HostMkdir(nullptr, 0777), kBadAddress);
    EXPECT_EQ(HostRmdir(nullptr), kBadAddress);
    EXPECT_EQ(HostUnlink(nullptr), kBadAddress);
    EXPECT_EQ(HostTruncate(nullptr, 0), kBadAddress);
    EXPECT_EQ(HostRename(nullptr, "x"), kBadAddress);
    EXPECT_EQ(HostRename("x", nullptr), kBadAddress);
}

TEST(HostFile, RefusesOpenFlagsItDoesNotKnow) {
    ScratchDir dir;
    WriteFile(dir.file("file"), "x");
    // The file exists and can be read, so the refusal comes from the flags alone.
    EXPECT_EQ(HostOpen(dir.file("file").c_str(), 0x0003, 0), KernelError(kErrnoInvalid));
    EXPECT_EQ(HostOpen(dir.file("file").c_str(), 0x0800, 0), KernelError(kErrnoInvalid));
}

TEST(HostFile, NeverGivesADirectoryDescriptorZero) {
    ScratchDir dir;
    const int saved = dup(0);
    // Descriptor 0 is saved and closed because an open takes the lowest free number and would
    // otherwise return 0 here.
    ASSERT_GE(saved, 0);
    close(0);
    const int32_t descriptor = HostOpen(dir.path().c_str(), kKernelOpenDirectory, 0);
    // Must be read before dup2 fills the slot again. It shows that the open did not leave 0
    // occupied as a side effect. The checks wait until standard input is restored.
    const bool zeroIsFree = fcntl(0, F_GETFD) == -1;
    dup2(saved, 0);
    close(saved);
    EXPECT_GT(descriptor, 0);
    EXPECT_TRUE(zeroIsFree);
    if (descriptor > 0) close(descriptor);
}

TEST(HostFile, DirectoryEntriesArePackedConsoleRecords) {
    ScratchDir dir;
    for (int i = 0; i < 200; ++i) WriteFile(dir.file("entry" + std::to_string(i)), "");
    const int32_t descriptor =
        HostOpen(dir.path().c_str(), kKernelOpenDirectory | kKernelOpenNonBlocking, 0);
    ASSERT_GT(descriptor, 0);
    // The 0xEE filling makes a terminator or field that the call did not write stand out.
    std::vector<uint8_t> buffer(65536, 0xEE);
    int names = 0;
    // Each call returns the number of bytes filled, and 0 ends the listing.
    for (int32_t filled; (filled = HostGetDirEntries(descriptor, buffer.data(), 65536)) > 0;) {
        for (int32_t at = 0; at < filled;) {
            KernelDirRecord record{};
            // Copies just the header, because a whole KernelDirRecord could reach past the end of
            // the buffer.
            std::memcpy(&record, buffer.data() + at, kKernelDirRecordHeader);
            // Lengths in multiples of 4 keep the next header aligned, and no record may run beyond
            // the filled part.
            ASSERT_EQ(record.recordLength % 4, 0);
            ASSERT_LE(at + record.recordLength, filled);
            const char* name = reinterpret_cast<const char*>(buffer.data() + at + 8);
            EXPECT_EQ(std::strlen(name), record.nameLength);
            EXPECT_NE(record.fileNumber, 0u);
            // Other entries such as "." may be listed as well, so only the test's own files are
            // counted.
            if (std::strncmp(name, "entry", 5) == 0) ++names;
            at += record.recordLength;
        }
    }
    EXPECT_EQ(names, 200);
    close(descriptor);
}

}  // namespace
}  // namespace vesk2
