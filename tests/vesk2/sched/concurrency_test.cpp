// Many threads submit, cancel, cancel everything, reschedule, delete from callbacks and call
// twins at once: every op completes exactly once, with the right bytes or as cancelled, and
// afterwards the pools and descriptors are back where they started.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

constexpr int64_t kFileSize = 1 << 20;
constexpr int64_t kRead = 3000;

// The offset / 251 term breaks up the 256-byte period of offset * 7: offsets 0 and 256 would both
// give 0 without it, but give 0 and 1, so a read from the wrong place shows.
char Pattern(int64_t offset) {
    return static_cast<char>((offset * 7 + offset / 251) & 0xFF);
}

// One read's state, shared by its submitter, the callback and the main thread. It is the callback
// context, so it has to outlive the op's delete event.
struct Pending {
    std::atomic<int> completions{0};
    std::atomic<int> deletes{0};
    std::atomic<uint32_t> err{0xFFFFFFFFu};
    // Not atomic: the submitter sets it before the read is issued, and the callback only reads it.
    bool deletesItself = false;
    int64_t offset = 0;
    // Written once the submitting call returns, which may be after the callback has run; the
    // callback therefore works with its own op argument.
    QelVeskOp op = 0;
    char data[kRead];
};

uint32_t Callback(void* context, QelVeskOp op, uint32_t event, uint32_t err) {
    auto* pending = static_cast<Pending*>(context);
    if (event == QEL_VESK_OP_EVENT_COMPLETE) {
        pending->err.store(err);
        pending->completions.fetch_add(1);
        // A callback may wait for and delete its own op.
        if (pending->deletesItself) {
            EXPECT_EQ(qelVeskOpWait(op), err);
            // This delete brings a further event to the same callback, which lands in the other
            // branch and raises deletes.
            qelVeskOpDelete(op);
        }
    } else {
        pending->deletes.fetch_add(1);
    }
    return 0;
}

class Concurrency : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Concurrency, EveryOpCompletesOnceWithItsBytesOrCancelled) {
    ScratchDir dir;
    const std::string path = dir.file("data");
    std::string content(kFileSize, '\0');
    for (int64_t i = 0; i < kFileSize; ++i) content[static_cast<size_t>(i)] = Pattern(i);
    WriteFile(path, content);
    // Counted before the library starts and compared after the block has destroyed it, so its own
    // descriptors must be gone too.
    const int descriptors = OpenDescriptors();
    {
        LibraryOptions options;
        options.ioThreadCount = GetParam();
        options.ioQueueCount = 2;
        // Splits each 3000-byte read into at least three pieces, so a cancel can arrive between
        // them.
        options.maxChunkSize = 1000;
        options.ops = 2048;
        Library library(options);
        ASSERT_EQ(library.status(), QEL_VESK_OK);
        QelVeskFH fh = 0;
        ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, path.c_str(), nullptr), QEL_VESK_OK);

        constexpr int kThreads = 4;
        constexpr int kOpsPerThread = 150;
        std::vector<std::unique_ptr<Pending>> pendings(kThreads * kOpsPerThread);
        for (auto& p : pendings) p = std::make_unique<Pending>();
        std::atomic<int> syncFailures{0};
        // Cancels everything in flight while the submitters are still filling new op records.
        std::atomic<bool> submitted{false};
        std::thread canceller([&] {
            while (!submitted.load()) {
                qelVeskCancelAllOps();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(1234 + t);
                for (int i = 0; i < kOpsPerThread; ++i) {
                    Pending& p = *pendings[static_cast<size_t>(t * kOpsPerThread + i)];
                    p.offset = static_cast<int64_t>(random() % (kFileSize - kRead));
                    p.deletesItself = random() % 5 == 0;
                    QelVeskOpAttr attr{};
                    attr.pCallback = Callback;
                    attr.pCallbackContext = &p;
                    attr.priority = static_cast<int8_t>(random() % 8);
                    p.op = qelVeskFHPread(&attr, fh, p.data, kRead, p.offset);
                    ASSERT_NE(p.op, 0u);
                    // By now the op may have finished or been deleted by its own callback, so
                    // cancel and reschedule also get numbers of ops already gone.
                    switch (random() % 8) {
                        case 0: qelVeskOpCancel(p.op); break;
                        case 1: qelVeskOpReschedule(p.op, qelVeskTimeNow() + 1000); break;
                        case 2:
                            if (i % 50 == 0) qelVeskCancelAllOps();
                            break;
                        case 3: {
                            char small[100];
                            const int64_t at = static_cast<int64_t>(random() % (kFileSize - 100));
                            // The result is a byte count or an error status; the status goes
                            // through int32_t so that its top bit becomes the sign in the 64-bit
                            // comparison.
                            const int64_t n = qelVeskFHPreadSync(nullptr, fh, small, 100, at);
                            // A synchronous twin is an op like any other: cancelling every op
                            // may cancel it.
                            const bool cancelled =
                                n == static_cast<int32_t>(QEL_VESK_ERROR_CANCELLED);
                            if (!cancelled &&
                                (n != 100 || std::memcmp(small, content.data() + at, 100) != 0)) {
                                syncFailures.fetch_add(1);
                            }
                            break;
                        }
                        default: break;
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        // Set after the submitters are joined and before the canceller is, whose loop ends only on
        // this flag; joining it first would hang.
        submitted.store(true);
        canceller.join();
        EXPECT_EQ(syncFailures.load(), 0);
        int cancelled = 0;
        for (auto& owned : pendings) {
            Pending& p = *owned;
            // A self-deleting op's number may already be dead, so only its deletes counter is
            // watched; the others are waited for and deleted here.
            if (!p.deletesItself) {
                const QelVeskStatus err = qelVeskOpWait(p.op);
                // Holds only if the complete callback has stored its result before the wait
                // returns.
                EXPECT_EQ(err, p.err.load());
                qelVeskOpDelete(p.op);
            } else {
                while (p.deletes.load() == 0) std::this_thread::yield();
            }
            EXPECT_EQ(p.completions.load(), 1);
            EXPECT_EQ(p.deletes.load(), 1);
            const uint32_t err = p.err.load();
            if (err == QEL_VESK_ERROR_CANCELLED) {
                ++cancelled;
            } else {
                ASSERT_EQ(err, QEL_VESK_OK);
                EXPECT_EQ(std::memcmp(p.data, content.data() + p.offset, kRead), 0) << p.offset;
            }
        }
        EXPECT_GT(cancelled, 0);
        EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
        while (!qelVeskIsIdle()) std::this_thread::yield();
        QelVeskStatistics stats;
        qelVeskGetStatistics(&stats);
        EXPECT_EQ(stats.rows[0].current, 0);
        EXPECT_EQ(stats.rows[1].current, 0);
        EXPECT_EQ(ChunkUnitsInUse(2), 2);  // the shared NULL chunk alone
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// One thread is fewer than the two I/O queues, three is more.
INSTANTIATE_TEST_SUITE_P(IoThreads, Concurrency, ::testing::Values(1u, 3u));

TEST(Lifecycle, ThousandsOfStartOpTerminateCyclesNeitherHangNorLeak) {
    ScratchDir dir;
    const std::string path = dir.file("cycle");
    WriteFile(path, "cycle data");
    const int descriptors = OpenDescriptors();
    char out[16] = {};  // outlives each library, which finishes the op left in flight
    for (int cycle = 0; cycle < 2000; ++cycle) {
        LibraryOptions options;
        // Together with the even and odd cycles below, six cycles cover each thread count with and
        // without an op in flight.
        options.ioThreadCount = 1 + cycle % 3;
        options.ops = 8;
        options.fileHandles = 4;
        options.dirHandles = 2;
        options.chunkBytes = 4096;
        Library library(options);
        ASSERT_EQ(library.status(), QEL_VESK_OK);
        // The file holds 10 bytes and the buffer 16, so the read comes back short at the end of
        // the file.
        ASSERT_EQ(qelVeskFileReadSync(nullptr, path.c_str(), out, sizeof(out), 0), 10);
        if (cycle % 2 == 0) {
            // Left in flight: terminate waits for it.
            const QelVeskOp op = qelVeskFileRead(nullptr, path.c_str(), out, sizeof(out), 0);
            ASSERT_NE(op, 0u);
        }
    }
    // A single descriptor lost per cycle would show here as 2000.
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace vesk2test
