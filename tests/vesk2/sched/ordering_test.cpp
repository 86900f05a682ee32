// The order in which one I/O thread runs what it was given while the library was suspended.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

// Guards g_readOffsets, which RecordReads appends to from the profiling callback while a test body
// may be copying it through Offsets().
std::mutex g_orderMutex;
// Offsets of the event 1 records, in the order the callback received them. The ordering tests
// compare this sequence with the one they expect.
std::vector<int64_t> g_readOffsets;

// Counts the event 13 records whose chunk type is 1, a ROOT. SetUp does not reset it, so a test
// that uses the count stores 0 itself.
std::atomic<int> g_rootRuns{0};

// The detail of profile event 13, a chunk's execution.
struct ChunkDetail {
    // RecordReads casts the record's untyped detail pointer to this struct, so the order and width
    // of the fields have to match what the library passes with event 13.
    uint64_t thread;
    uint16_t chunk;
    uint8_t type;
};

void RecordReads(const QelVeskProfileRecord* record) {
    // The event number is tested before the cast, because the type behind detail depends on it:
    // event 1 carries a QelVeskProfileIODetail instead.
    if (record->event == 13 && static_cast<const ChunkDetail*>(record->detail)->type == 1)
        g_rootRuns.fetch_add(1);
    if (record->event != 1) return;
    const auto* detail = static_cast<const QelVeskProfileIODetail*>(record->detail);
    std::lock_guard<std::mutex> lock(g_orderMutex);
    g_readOffsets.push_back(detail->offset);
}

class Ordering : public ::testing::Test {
protected:
    // Writes 5 MiB of 'x', enough for the furthest read of this file, 4096 bytes at 4 MiB. The
    // offsets are cleared without the lock because no test has built its Library yet.
    void SetUp() override {
        std::string content(5 << 20, 'x');
        WriteFile(dir_.file("data"), content);
        g_readOffsets.clear();
    }
    // Returns a copy made under the lock, so a test can compare it without holding up the
    // callback.
    std::vector<int64_t> Offsets() {
        std::lock_guard<std::mutex> lock(g_orderMutex);
        return g_readOffsets;
    }
    ScratchDir dir_;
};

TEST_F(Ordering, OverdueOpsRunByPriorityAheadOfTimelyOnes) {
    LibraryOptions options;
    options.profile = RecordReads;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir_.file("data").c_str(), nullptr), QEL_VESK_OK);
    static char buffers[4][4096];
    // The table sets a missed deadline against a higher priority: the row at 3 MiB has priority
    // 100 but no deadline, yet both missed rows, with priorities 9 and 1, must run before it.
    struct Submit {
        int64_t offset;
        int64_t deadline;  // relative to now; negative: already missed
        int8_t priority;
    } submits[] = {{0, 0, 50}, {1 << 20, -1, 1}, {2 << 20, -1, 9}, {3 << 20, 0, 100}};
    // Nothing may start until all four reads are queued; otherwise the first one issued could run
    // before the scheduler has anything to compare it with.
    qelVeskSuspend();
    std::vector<QelVeskOp> ops;
    const int64_t now = qelVeskTimeNow();
    for (int i = 0; i < 4; ++i) {
        QelVeskOpAttr attr{};
        // A 0 in the table stays 0, meaning no deadline, and does not become now + 0. The -1 rows
        // become now - 1, which has passed before the op is even issued.
        attr.deadline = submits[i].deadline == 0 ? 0 : now + submits[i].deadline;
        attr.priority = submits[i].priority;
        ops.push_back(qelVeskFHPread(&attr, fh, buffers[i], 4096, submits[i].offset));
    }
    qelVeskResume();
    for (QelVeskOp op : ops) EXPECT_EQ(qelVeskOpSyncWait(op), QEL_VESK_OK);
    const std::vector<int64_t> order = Offsets();
    // The open adds no event 1 record, so the four reads account for the whole list. The order of
    // the two reads without a deadline is left open.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], 2 << 20);  // missed, priority 9
    EXPECT_EQ(order[1], 1 << 20);  // missed, priority 1
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

TEST_F(Ordering, ScatteredReadsRunByOffsetFromTheDevicePosition) {
    LibraryOptions options;
    options.profile = RecordReads;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir_.file("data").c_str(), nullptr), QEL_VESK_OK);
    static char first[4096];
    ASSERT_EQ(qelVeskFHPreadSync(nullptr, fh, first, 4096, 0), 4096);  // the device is at 4 KiB
    static char buffers[4][4096];
    // Issued as 3, 1, 4, 2 MiB and expected back as 1, 2, 3, 4 MiB, so neither issue order nor its
    // reverse would pass. The leading 0 in the expected list is the synchronous read above.
    const int64_t offsets[] = {3 << 20, 1 << 20, 4 << 20, 2 << 20};
    qelVeskSuspend();
    std::vector<QelVeskOp> ops;
    for (int i = 0; i < 4; ++i)
        ops.push_back(qelVeskFHPread(nullptr, fh, buffers[i], 4096, offsets[i]));
    qelVeskResume();
    for (QelVeskOp op : ops) EXPECT_EQ(qelVeskOpSyncWait(op), QEL_VESK_OK);
    const std::vector<int64_t> order = Offsets();
    const std::vector<int64_t> expected = {0, 1 << 20, 2 << 20, 3 << 20, 4 << 20};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

TEST_F(Ordering, ACloseWaitsForTheReadsIssuedBeforeIt) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    QelVeskFH fh = 0;
    // The open is not waited for. The handle number is already in fh when the call returns, so the
    // reads and the close below can be issued on a file that may not be open yet.
    QelVeskOp open = qelVeskFHOpen(nullptr, &fh, dir_.file("data").c_str(), nullptr);
    static char buffers[6][100000];
    std::vector<QelVeskOp> reads;
    // The last read covers 1,500,000 to 1,600,000, well inside the 5 MiB file, so a full 100,000
    // bytes is the right answer for every one of them.
    for (int i = 0; i < 6; ++i)
        reads.push_back(qelVeskFHPread(nullptr, fh, buffers[i], 100000, i * 300000));
    const QelVeskOp close = qelVeskFHClose(nullptr, fh);
    // The close is waited for first. Had it overtaken a read, that read would have lost its handle
    // and could not return 100,000 bytes.
    EXPECT_EQ(qelVeskOpSyncWait(close), QEL_VESK_OK);
    EXPECT_EQ(qelVeskOpSyncWait(open), QEL_VESK_OK);
    for (QelVeskOp read : reads) EXPECT_EQ(qelVeskOpSyncWaitForIO(read), 100000);
    EXPECT_EQ(buffers[5][99999], 'x');
    EXPECT_EQ(qelVeskFHGetSize(fh), -1);  // freed by the close
}

TEST_F(Ordering, AFailedOpenWaitsForTheReadsOnItsHandleWithoutRetryingInALoop) {
    LibraryOptions options;
    options.profile = RecordReads;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    QelVeskFH data = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &data, dir_.file("data").c_str(), nullptr), QEL_VESK_OK);
    static char buffers[64][65536];
    const int64_t now = qelVeskTimeNow();
    // Both first and soon are overdue, so priority decides: the open at 100 goes ahead of the
    // sixty reads at 50. The late reads have a deadline far ahead and go last.
    QelVeskOpAttr first{};
    first.deadline = now - 1;
    first.priority = 100;
    QelVeskOpAttr late{};
    late.deadline = now + 100000000000ll;
    QelVeskOpAttr soon{};
    soon.deadline = now - 1;
    soon.priority = 50;
    qelVeskSuspend();
    // The open fails first; the reads on its handle run only after 60 others, and its ROOT
    // must wait for them before the handle goes.
    QelVeskFH fh = 0;
    const QelVeskOp open = qelVeskFHOpen(&first, &fh, dir_.file("missing").c_str(), nullptr);
    std::vector<QelVeskOp> ops;
    for (int i = 0; i < 4; ++i) ops.push_back(qelVeskFHPread(&late, fh, buffers[i], 100, 0));
    // The offsets cycle through sixteen 64 KiB blocks, so the highest read ends at 1 MiB, within
    // the data file.
    for (int i = 4; i < 64; ++i)
        ops.push_back(qelVeskFHPread(&soon, data, buffers[i], 65536, (i % 16) * 65536));
    // Reset while the library is suspended, so that the ROOT of the earlier synchronous open is
    // not counted.
    g_rootRuns.store(0);
    qelVeskResume();
    EXPECT_NE(qelVeskOpSyncWait(open), QEL_VESK_OK);
    // The statuses are ignored on purpose, since the four reads on the handle of the missing file
    // cannot succeed.
    for (QelVeskOp op : ops) qelVeskOpSyncWait(op);
    // At most two retries for each completion that kicks the callback scheduler, not a loop.
    EXPECT_LT(g_rootRuns.load(), 4 * 65);
    // The one handle left is data; the handle of the failed open has been given back.
    EXPECT_EQ(qelVeskGetAllFHs(nullptr, 0), 1u);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, data), QEL_VESK_OK);
}

TEST_F(Ordering, ProducersBlockedOnAFullQueueAllResume) {
    LibraryOptions options;
    // Leaves room for the 8191 queued reads and the 3 late ones, 8194 in all, so the producers are
    // held up by the full queue and not by a lack of ops.
    options.ops = 8200;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    // Consecutive reads, so that each one is appended without a simulation of the queue.
    const std::string big = dir_.file("big");
    WriteFile(big, "");
    // Extends the empty file to 40 MiB without writing data. The last late read ends at 8194 *
    // 4096 = 33,562,624 bytes, below that size.
    ASSERT_EQ(truncate(big.c_str(), 40 << 20), 0);
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, big.c_str(), nullptr), QEL_VESK_OK);
    static char sink[4096];
    std::vector<QelVeskOp> ops;
    qelVeskSuspend();
    for (int i = 0; i < 8191; ++i) {
        ops.push_back(qelVeskFHPread(nullptr, fh, sink, 4096, static_cast<int64_t>(i) * 4096));
        ASSERT_NE(ops.back(), 0u);
    }
    QelVeskStatistics stats;
    qelVeskGetStatistics(&stats);
    EXPECT_EQ(stats.rows[4].current, 8191);
    std::atomic<int> returned{0};
    // Sized before the threads start, so each one writes its own element without a lock. The joins
    // below make those writes visible to the final waits.
    std::vector<QelVeskOp> late(3);
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop changes it while the threads are running.
        producers.emplace_back([&, t] {
            late[static_cast<size_t>(t)] =
                qelVeskFHPread(nullptr, fh, sink, 4096, (8191 + t) * 4096);
            returned.fetch_add(1);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 0);  // all three wait for room
    qelVeskResume();
    for (std::thread& producer : producers) producer.join();
    EXPECT_EQ(returned.load(), 3);
    for (QelVeskOp op : ops) EXPECT_EQ(qelVeskOpSyncWait(op), QEL_VESK_OK);
    for (QelVeskOp op : late) EXPECT_EQ(qelVeskOpSyncWait(op), QEL_VESK_OK);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

}  // namespace
}  // namespace vesk2test
