// What the schedulers report to the profiling callback while an op's tree is queued.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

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

void RecordScheduling(const QelVeskProfileRecord* record) {
    if (record->event == 9) {
        g_treeEvents.fetch_add(1);
        g_treeRootType.store(static_cast<const ChunkDetail*>(record->detail)->type);
    } else if (record->event == 11) {
        g_addEvents.fetch_add(1);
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

}  // namespace
}  // namespace vesk2test
