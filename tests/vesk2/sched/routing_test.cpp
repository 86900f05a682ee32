/*
 * Checks where reads are queued and how they share a handle. The first test installs host services
 * that answer 1 for any file, suspends the library and looks at the queue counts before anything
 * runs. The second lets three I/O threads drain one directory handle and counts what comes back.
 * The host services are process-wide, so they are installed before the Library is built and
 * removed after it has gone.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"
#include "vesk2/platform/host_services.h"

namespace vesk2test {
namespace {

// Ignores the file and range and accepts them, which is what sends the read to the second I/O
// scheduler.
int32_t AnswerYes(const char*, int64_t, int64_t, int32_t* answer) {
    *answer = 1;
    return 0;
}
int32_t Fail(const char*, int64_t, int64_t, uint64_t*, uint64_t*, uint64_t*) {
    return -1;
}
int32_t Succeed(uint32_t) {
    return 0;
}

TEST(Routing, ReadsTheDiscMapAcceptsGoToTheSecondScheduler) {
    const vesk2::HostServices yes{AnswerYes, Fail, Succeed, Succeed};
    vesk2::HostSetServices(&yes);
    {
        LibraryOptions options;
        options.ioQueueCount = 2;
        Library library(options);
        ASSERT_EQ(library.status(), QEL_VESK_OK);
        ScratchDir dir;
        WriteFile(dir.file("f"), std::string(10000, 'r'));
        QelVeskFH fh = 0;
        ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir.file("f").c_str(), nullptr), QEL_VESK_OK);
        static char buffer[10000];
        // Keeps the read queued, so that the counts below still show it.
        qelVeskSuspend();
        const QelVeskOp op = qelVeskFHPread(nullptr, fh, buffer, 10000, 0);
        QelVeskStatistics stats;
        qelVeskGetStatistics(&stats);
        EXPECT_EQ(stats.rows[4].current, 1);  // the newest scheduler, the second I/O one
        EXPECT_EQ(stats.rows[5].current, 0);
        EXPECT_EQ(stats.rows[6].current, 1);  // the ROOT
        qelVeskResume();
        EXPECT_EQ(qelVeskOpSyncWaitForIO(op), 10000);
        EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    }
    vesk2::HostSetServices(nullptr);
}

TEST(Routing, ConcurrentReadsOfOneDirectoryHandleDeliverEveryEntryOnce) {
    LibraryOptions options;
    options.ioThreadCount = 3;
    options.ops = 512;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    constexpr int kFiles = 120;
    for (int i = 0; i < kFiles; ++i) WriteFile(dir.file(std::to_string(i) + ".e"), "x");
    // Built from 64-bit elements to give the buffer 8-byte alignment: 0x12000 / 8 = 9216 elements.
    std::vector<uint64_t> buffer(0x12000 / 8);
    QelVeskDH dh = 0;
    ASSERT_EQ(qelVeskDHOpenSync(nullptr, &dh, dir.path().c_str(), buffer.data(), 0x12000),
              QEL_VESK_OK);
    // Five more reads than files, 125 in all, so exactly five must end with EOF.
    std::vector<QelVeskDirEntry> entries(kFiles + 5);
    std::vector<QelVeskOp> ops;
    for (QelVeskDirEntry& entry : entries) ops.push_back(qelVeskDHRead(nullptr, dh, &entry));
    // A multiset keeps duplicates: its size counts deliveries, while the set built from it below
    // counts distinct names. Both must be 120.
    std::multiset<std::string> names;
    int ends = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        const QelVeskStatus status = qelVeskOpSyncWait(ops[i]);
        if (status == QEL_VESK_ERROR_EOF) {
            ++ends;
            continue;
        }
        ASSERT_EQ(status, QEL_VESK_OK);
        names.insert(entries[i].fullPath + entries[i].offsetToName);
    }
    EXPECT_EQ(ends, 5);
    EXPECT_EQ(names.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(),
              static_cast<size_t>(kFiles));
    EXPECT_EQ(qelVeskDHCloseSync(nullptr, dh), QEL_VESK_OK);
}

}  // namespace
}  // namespace vesk2test
