// Who wakes the callback scheduler's thread for a chunk that is queued before it can run.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"
#include "vesk2/core/chunk.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2test {
namespace {

using vesk2::Chunk::HasFlag;

// A NULL chunk over a CALLBACK child that is marked scheduled but sits in no queue, so that no
// scheduler runs it: only the test completes it.
void MakeParentOverUnrunChild(uint16_t& parent, uint16_t& child) NO_THREAD_SAFETY_ANALYSIS {
    vesk2::ScopedLock lock(vesk2::g_chunkMutex);
    parent = vesk2::Chunk::AllocateType(vesk2::CHUNK_NULL);
    child = vesk2::Chunk::AllocateType(vesk2::CHUNK_CALLBACK);
    ASSERT_NE(parent, vesk2::CHUNKID_INVALID);
    ASSERT_NE(child, vesk2::CHUNKID_INVALID);
    ASSERT_TRUE(vesk2::Chunk::Link(parent, child));
    vesk2::Chunk::SetFlag(child, vesk2::kChunkScheduled);
}

bool IsCompleted(uint16_t id) NO_THREAD_SAFETY_ANALYSIS {
    vesk2::ScopedLock lock(vesk2::g_chunkMutex);
    return HasFlag(id, vesk2::kChunkCompleted);
}

// Polls until the chunk completes, `limit` passes or `abandon` is set.
bool WaitForCompletion(uint16_t id, std::chrono::milliseconds limit,
                       const std::atomic<bool>* abandon = nullptr) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (IsCompleted(id)) return true;
        if (abandon != nullptr && abandon->load()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return IsCompleted(id);
}

// A chunk over a child that no scheduler runs is queued while the callback thread sleeps with
// an empty queue; the child is then completed without a kick. The insertion must have moved
// the thread to its timed wait, whose end looks at the queue again: otherwise the thread never
// wakes and the chunk never runs.
TEST(CallbackWakeup, AChunkFreedWithoutAKickRunsWhenItWasQueuedToASleepingThread)
NO_THREAD_SAFETY_ANALYSIS {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    uint16_t parent = vesk2::CHUNKID_INVALID;
    uint16_t child = vesk2::CHUNKID_INVALID;
    ASSERT_NO_FATAL_FAILURE(MakeParentOverUnrunChild(parent, child));
    // Long enough for the callback thread to find its queue empty and sleep without a limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vesk2::Schedulers::ScheduleTree(parent, 0, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(IsCompleted(parent));
    vesk2::Chunk::CompleteLocked(child, QEL_VESK_OK);
    const bool ran = WaitForCompletion(parent, std::chrono::seconds(5));
    // A kick lets a failing run end: the library's stop waits for an empty queue.
    if (!ran) vesk2::Schedulers::Kick(vesk2::g_callbackScheduler);
    EXPECT_TRUE(ran) << "the queued chunk was left to a thread that never looked again";
    while (!vesk2::Schedulers::IsIdle()) std::this_thread::yield();
    vesk2::Chunk::DeallocateTreeLocked(parent);
}

// The same freed chunk while other chunks keep arriving and running: the thread is woken for
// each of them before its timed wait ends, so only their completions can make it look at the
// passed-over chunk again. It must run while they go on, not only once they stop.
TEST(CallbackWakeup, AChunkFreedWithoutAKickRunsWhileOtherChunksKeepTheThreadBusy)
NO_THREAD_SAFETY_ANALYSIS {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    uint16_t parent = vesk2::CHUNKID_INVALID;
    uint16_t child = vesk2::CHUNKID_INVALID;
    ASSERT_NO_FATAL_FAILURE(MakeParentOverUnrunChild(parent, child));
    vesk2::Schedulers::ScheduleTree(parent, 0, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // One runnable chunk every 2 ms, each run and freed before the next, far inside 50 ms.
    std::atomic<bool> stop{false};
    std::atomic<bool> streamFailed{false};
    std::atomic<int> streamed{0};
    std::thread stream([&]() NO_THREAD_SAFETY_ANALYSIS {
        while (!stop.load()) {
            uint16_t other;
            {
                vesk2::ScopedLock lock(vesk2::g_chunkMutex);
                other = vesk2::Chunk::AllocateType(vesk2::CHUNK_NULL);
            }
            if (other == vesk2::CHUNKID_INVALID) {
                streamFailed = true;
                return;
            }
            vesk2::Schedulers::ScheduleTree(other, 0, false);
            if (!WaitForCompletion(other, std::chrono::seconds(5))) {
                streamFailed = true;
                return;
            }
            vesk2::Chunk::DeallocateTreeLocked(other);
            ++streamed;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    while (streamed.load() < 5 && !streamFailed.load()) std::this_thread::yield();
    EXPECT_FALSE(IsCompleted(parent));
    vesk2::Chunk::CompleteLocked(child, QEL_VESK_OK);
    const bool ran = WaitForCompletion(parent, std::chrono::seconds(2), &streamFailed);
    stop = true;
    stream.join();
    EXPECT_FALSE(streamFailed.load());
    if (!ran) vesk2::Schedulers::Kick(vesk2::g_callbackScheduler);
    EXPECT_TRUE(ran) << "the freed chunk waited while the thread kept finding other work";
    while (!vesk2::Schedulers::IsIdle()) std::this_thread::yield();
    vesk2::Chunk::DeallocateTreeLocked(parent);
}

}  // namespace
}  // namespace vesk2test
