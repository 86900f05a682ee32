// Cancelling and rescheduling queued work.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

// Guards g_offsets between the profile hook's appends and the test's final read.
std::mutex g_mutex;
std::vector<int64_t> g_offsets;
std::atomic<int> g_unscheduleEvents{0};

void RecordReads(const QelVeskProfileRecord* record) {
    if (record->event == 10) g_unscheduleEvents.fetch_add(1);
    // Only event 1 gets past here, so the detail of other events isn't read as an I/O detail.
    if (record->event != 1) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_offsets.push_back(static_cast<const QelVeskProfileIODetail*>(record->detail)->offset);
}

TEST(Cancel, ASplitPathReadCancelledBeforeItRunsClosesNothingItDidNotOpenAndLeaksNothing) {
    LibraryOptions options;
    // A 100000-byte read then needs at least 25 pieces: 24 of 4096 bytes and one of 1696.
    options.maxChunkSize = 4096;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    WriteFile(dir.file("big"), std::string(100000, 'b'));
    // Counted with the library already running, so descriptors it holds for itself are part of the
    // baseline.
    const int descriptors = OpenDescriptors();
    static char buffer[100000];
    // Holds the work back until the cancel is in; otherwise the read could finish first and the
    // wait would return success.
    qelVeskSuspend();
    // Every piece hangs over the one open: cancelling needs both marking passes.
    const QelVeskOp op =
        qelVeskFileRead(nullptr, dir.file("big").c_str(), buffer, sizeof(buffer), 0);
    qelVeskOpCancel(op);
    qelVeskResume();
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_ERROR_CANCELLED);
    EXPECT_TRUE(qelVeskOpIsCancelled(op));
    qelVeskOpDelete(op);
    QelVeskStatistics stats;
    qelVeskGetStatistics(&stats);
    EXPECT_EQ(stats.rows[1].current, 0);  // the temporary handle
    // A higher count would mean a descriptor leaked, a lower one that something was closed which
    // the read had not opened.
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // Cancelling a finished or unknown op changes nothing.
    const QelVeskOp done = qelVeskFileRead(nullptr, dir.file("big").c_str(), buffer, 10, 0);
    // Waiting first makes sure the cancel below reaches a finished op, whose stored result must
    // not change.
    EXPECT_EQ(qelVeskOpWait(done), QEL_VESK_OK);
    qelVeskOpCancel(done);
    qelVeskOpCancel(0x00014000u);
    EXPECT_EQ(qelVeskOpGetError(done), QEL_VESK_OK);
    qelVeskOpDelete(done);
}

TEST(Cancel, CancelAllSparesClosesAndEveryOpStillCompletes) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    WriteFile(dir.file("f"), std::string(50000, 'c'));
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir.file("f").c_str(), nullptr), QEL_VESK_OK);
    static char buffers[8][1000];
    qelVeskSuspend();
    std::vector<QelVeskOp> reads;
    // The last read covers bytes 35000 to 35999 of a 50000-byte file, so no read could fail by
    // running off the end.
    for (int i = 0; i < 8; ++i)
        reads.push_back(qelVeskFHPread(nullptr, fh, buffers[i], 1000, i * 5000));
    const QelVeskOp close = qelVeskFHClose(nullptr, fh);
    qelVeskCancelAllOps();
    qelVeskResume();
    for (QelVeskOp read : reads) EXPECT_EQ(qelVeskOpSyncWait(read), QEL_VESK_ERROR_CANCELLED);
    EXPECT_EQ(qelVeskOpSyncWait(close), QEL_VESK_OK);
    // No handle is left, so the close really ran although it was queued when everything was
    // cancelled.
    EXPECT_EQ(qelVeskGetAllFHs(nullptr, 0), 0u);
}

TEST(Reschedule, ACancelledOpRescheduledRunsEachChunkOnceAndLeavesNothingQueued) {
    LibraryOptions options;
    options.maxChunkSize = 4096;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    WriteFile(dir.file("big"), std::string(40000, 'b'));
    QelVeskStatistics stats;
    qelVeskGetStatistics(&stats);
    // Chunks already in use before the read; the check at the end compares with this level rather
    // than with zero.
    const int64_t chunksBefore = stats.rows[3].current;
    static char buffer[40000];
    qelVeskSuspend();
    // The cancel runs the open at once as cancelled; the pieces above it stay queued, cancelled,
    // and become runnable. The reschedule then runs them as cancelled on this thread: none of
    // them may go back into a queue.
    const QelVeskOp op =
        qelVeskFileRead(nullptr, dir.file("big").c_str(), buffer, sizeof(buffer), 0);
    qelVeskOpCancel(op);
    qelVeskOpRescheduleWithPriority(op, qelVeskTimeNow() - 1, 5);
    qelVeskGetStatistics(&stats);
    // Read while still suspended, so zero can't come from the I/O scheduler having worked the
    // queue off.
    EXPECT_EQ(stats.rows[4].current, 0);  // nothing left for the I/O scheduler
    qelVeskResume();
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_ERROR_CANCELLED);
    qelVeskOpDelete(op);
    EXPECT_EQ(ChunkUnitsInUse(chunksBefore), chunksBefore);
    qelVeskGetStatistics(&stats);
    EXPECT_EQ(stats.rows[1].current, 0);
}

TEST(Reschedule, AnOpMovedToAMissedDeadlineRunsFirst) {
    LibraryOptions options;
    options.profile = RecordReads;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    WriteFile(dir.file("f"), std::string(1 << 20, 'r'));
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir.file("f").c_str(), nullptr), QEL_VESK_OK);
    static char buffers[4][512];
    g_offsets.clear();
    qelVeskSuspend();
    std::vector<QelVeskOp> reads;
    for (int i = 0; i < 4; ++i)
        reads.push_back(qelVeskFHPread(nullptr, fh, buffers[i], 512, i * 100000));
    // Zeroed just before the reschedule, so the single event counted belongs to it.
    g_unscheduleEvents.store(0);
    qelVeskOpRescheduleWithPriority(reads[3], qelVeskTimeNow() - 1, 20);
    EXPECT_EQ(g_unscheduleEvents.load(), 1);             // profiled like a cancel
    EXPECT_EQ(qelVeskOpGetAttr(reads[3])->deadline, 0);  // the issued attributes stay
    qelVeskResume();
    for (QelVeskOp read : reads) EXPECT_EQ(qelVeskOpSyncWait(read), QEL_VESK_OK);
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_offsets.size(), 4u);
    // Only the first place is checked: 300000 is the read that was moved, and the order of the
    // other three is left open.
    EXPECT_EQ(g_offsets[0], 300000);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

}  // namespace
}  // namespace vesk2test
