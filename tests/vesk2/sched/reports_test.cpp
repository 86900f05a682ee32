// What the schedulers report to the profiling callback and in their trace lines while an op's
// tree is queued and run.
#include <atomic>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/vesk2/capture.h"
#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

struct ChunkDetail {
    uint64_t thread;
    uint16_t chunk;
    uint8_t type;
};

std::atomic<int> g_treeEvents{0};
std::atomic<int> g_addEvents{0};
std::atomic<int> g_treeRootType{-1};
std::atomic<int> g_removedType{-1};

void RecordScheduling(const QelVeskProfileRecord* record) {
    if (record->event == 9) {
        g_treeEvents.fetch_add(1);
        g_treeRootType.store(static_cast<const ChunkDetail*>(record->detail)->type);
    } else if (record->event == 11) {
        g_addEvents.fetch_add(1);
    } else if (record->event == 12) {
        g_removedType.store(static_cast<const ChunkDetail*>(record->detail)->type);
    }
}

// A whole-file read is a ROOT over an open, a read and a close: the tree is scheduled once,
// while each of its chunks is added to a queue on its own.
TEST(SchedulerProfile, ATreeIsScheduledOnceAndEachChunkAddedOnce) {
    ScratchDir dir;
    WriteFile(dir.file("data"), std::string(3000, 'q'));
    LibraryOptions options;
    options.profile = RecordScheduling;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    g_treeEvents = 0;
    g_addEvents = 0;
    char buffer[4096];
    const QelVeskOp op = qelVeskFileRead(nullptr, dir.file("data").c_str(), buffer, 3000, 0);
    ASSERT_NE(op, 0u);
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_OK);
    qelVeskOpDelete(op);
    EXPECT_EQ(g_treeEvents.load(), 1);
    EXPECT_EQ(g_treeRootType.load(), 1);  // CHUNK_ROOT
    EXPECT_GE(g_addEvents.load(), 4);
}

// A cancel takes the queued read out of its queue, and reports that chunk with its type.
TEST(SchedulerProfile, ARemovalFromAQueueReportsTheChunksType) {
    ScratchDir dir;
    WriteFile(dir.file("data"), std::string(3000, 'q'));
    LibraryOptions options;
    options.profile = RecordScheduling;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir.file("data").c_str(), nullptr), QEL_VESK_OK);
    g_removedType = -1;
    char buffer[1000];
    qelVeskSuspend();
    const QelVeskOp op = qelVeskFHPread(nullptr, fh, buffer, sizeof(buffer), 0);
    ASSERT_NE(op, 0u);
    qelVeskOpCancel(op);
    qelVeskResume();
    EXPECT_EQ(qelVeskOpSyncWait(op), QEL_VESK_ERROR_CANCELLED);
    EXPECT_EQ(g_removedType.load(), 7);  // CHUNK_FH_READ
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

// A taken chunk is traced as it was found, before it is marked as executing.
TEST(SchedulerTrace, TakenChunksAreTracedBeforeTheyAreMarkedExecuting) {
    ScratchDir dir;
    WriteFile(dir.file("data"), std::string(3000, 'q'));
    LibraryOptions options;
    options.traceFlags = 0x02;  // sched
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    PrintCapture capture;
    char buffer[3000];
    const QelVeskOp op = qelVeskFileRead(nullptr, dir.file("data").c_str(), buffer, 3000, 0);
    ASSERT_NE(op, 0u);
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_OK);
    qelVeskOpDelete(op);
    std::istringstream lines(capture.take());
    int taken = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" NextEligible ") == std::string::npos) continue;
        if (line.find(" chunk ") == std::string::npos) continue;
        ++taken;
        EXPECT_NE(line.find("executing:0"), std::string::npos) << line;
    }
    EXPECT_GE(taken, 3);  // the open, the read and the close at least
}

}  // namespace
}  // namespace vesk2test
