// The schedulers: the callback scheduler (one thread; ROOT, CALLBACK and NULL chunks, first in
// first out) and one or two I/O schedulers (one to three threads each; every other chunk,
// ordered by a cost model). Each owns a ring of chunk ids, its threads and its model.
//
// Wake-ups: a thread that finds nothing runnable waits on m_wakeup, at most 50 ms while its
// queue is not empty. A completed chunk kicks the schedulers of its parents (copied in the
// same chunk-mutex hold as the completion) and every other I/O scheduler; a kick always
// counts and resets the busy counters, and broadcasts when the queue is not empty. In the
// callback scheduler a completion and its kick move the busy skip back only to the completed
// chunk's parents while every skipped chunk waits for its children (m_skipWaitsOnChildren), for
// at most 50 ms after such a partial skip was first kept. An
// insertion into the callback scheduler wakes its thread for a chunk that may run, and always
// when the thread sleeps without a time limit; a thread already in its timed wait looks at the
// whole queue again when the wait ends (scheduler.cpp lists every event that frees a queued
// chunk and its wake). A
// chunk put back after answering DEFERRED lowers m_busySkip to its own position so that the
// next scan looks at it again; a ROOT that waits for its handle's other chunks is passed over
// until the next kick instead.
//
// Lock order: m_mutex, then the chunk mutex; never two schedulers' m_mutex at once (kicks of
// other schedulers happen with m_mutex released); no ScheduleTree or kick with the chunk
// mutex held. Cancels and reschedules are serialised by g_unscheduleMutex, taken before any
// m_mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include <qel/vesk2.h>

#include "vesk2/core/chunk.h"
#include "vesk2/core/chunk_exec.h"
#include "vesk2/platform/hox_lock.h"
#include "vesk2/platform/hox_thread.h"

namespace vesk2 {

inline constexpr uint64_t kQueueSize = 8192;   // as reported in the statistics
inline constexpr uint64_t kQueueLimit = 8191;  // producers never fill the ring beyond this
// The ring holds every chunk that can exist, so that chunks put back by executing threads
// never need room that producers took.
inline constexpr uint64_t kRingSize = 32768;
inline constexpr int64_t kDefaultQueueDeadline = 300 * 1000000000ll;
inline constexpr int64_t kBusyWaitNs = 50 * 1000000ll;
inline constexpr int32_t kMaxSchedulerThreads = 3;

struct PredictedPosition {
    int32_t handle;
    uint64_t location;
};

// The queue as it stands, simulated once by each insertion search, so that the candidate
// places read these arrays in order instead of the queued chunks' records.
// For each place q (0 to the queue count): the simulated time and device position in front of
// the chunk at q; the least slack (deadline minus predicted end) of the chunks from q to the
// next read or write and of the chunks from q to the end; and where that next read or write
// stands (the queue count when there is none). For each queued chunk: its slack and priority,
// and for a read or write where it starts and the seek it makes. Inserting a chunk delays the
// chunks behind it by one amount up to the next read or write and by another from there on,
// so whether each of them misses is a comparison with its slack.
struct InsertSearch {
    int64_t time[kRingSize + 1];
    uint64_t location[kRingSize + 1];
    int32_t handle[kRingSize + 1];
    int64_t runSlack[kRingSize + 1];
    int64_t suffixSlack[kRingSize + 1];
    uint16_t nextTransfer[kRingSize + 1];
    int64_t slack[kRingSize];
    int8_t priority[kRingSize];
    // A read or write's start; it leaves the device in its own space, so its handle is
    // handle[q + 1].
    uint64_t start[kRingSize];
    int64_t seek[kRingSize];
};

struct Scheduler;
using AcceptTest = bool (*)(Scheduler& scheduler, const HashedPath* path, int64_t offset,
                            int64_t length);

struct Scheduler {
    int32_t m_threadCount = 0;
    Scheduler* m_next = nullptr;
    HoxMutex m_mutex;
    HoxCond m_wakeup;
    HoxCond m_queueFull;
    HoxThread m_threads[kMaxSchedulerThreads];
    const char* m_name = "";
    uint64_t m_nameLength = 0;
    uint16_t m_queue[kRingSize] GUARDED_BY(m_mutex) = {};
    uint64_t m_queuePosition GUARDED_BY(m_mutex) = 0;
    // Written under m_mutex; read without it by the statistics and the idle test.
    std::atomic<uint64_t> m_queueCount{0};
    std::atomic<uint64_t> m_highWater{0};
    uint64_t m_busySkip GUARDED_BY(m_mutex) = 0;
    // Every chunk in front of m_busySkip is a ROOT or NULL chunk that a scan passed over because
    // a child of it had not completed. Only the completion of such a child can then let one of
    // them run (a cancel or reschedule resets the counters itself), so a completion moves the
    // skip back to its parents alone instead of to the front. Kept for the callback scheduler.
    bool m_skipWaitsOnChildren GUARDED_BY(m_mutex) = true;
    // When a completion first kept a partial skip since the counters last started afresh
    // (HostMonotonicNs, 0: none). A chunk that a child completed without a kick frees waits
    // behind the skip until the next full reset; a thread kept busy by other chunks never
    // reaches its timed wait's end, so a completion resets the counters once 50 ms have passed.
    int64_t m_partialSkipSince GUARDED_BY(m_mutex) = 0;
    uint32_t m_kickCount GUARDED_BY(m_mutex) = 0;
    uint64_t m_busyGateCount GUARDED_BY(m_mutex) = 0;
    uint64_t m_lastRemovedPosition GUARDED_BY(m_mutex) = 0;
    int32_t m_executing GUARDED_BY(m_mutex) = 0;
    uint32_t m_queueFullWaiters GUARDED_BY(m_mutex) = 0;
    // Threads waiting on m_wakeup without a time limit (they went to sleep with an empty
    // queue); an insertion always wakes them, so a queued chunk is never left to a thread
    // that would not look again on its own.
    int32_t m_untimedSleepers GUARDED_BY(m_mutex) = 0;
    std::atomic<uint8_t> m_initialized{0};
    std::atomic<uint8_t> m_stopping{1};
    bool m_isCallback = false;
    AcceptTest m_accept = nullptr;
    const ExecutorTable* m_executors = nullptr;
    PredictedPosition m_predictedPosition GUARDED_BY(m_mutex) = {0, 0};
    int64_t m_predictedTime GUARDED_BY(m_mutex) = 0;
    int64_t m_typeCost[kChunkTypeCount] GUARDED_BY(m_mutex) = {};
    int64_t m_seekCost GUARDED_BY(m_mutex) = 0;
    int64_t m_seekCostPer64K GUARDED_BY(m_mutex) = 0;
    // The insertion search's arrays, laid out statically for each I/O scheduler; the callback
    // scheduler queues first in first out and has none.
    InsertSearch* m_search PT_GUARDED_BY(m_mutex) = nullptr;

    uint64_t QueueCount() const { return m_queueCount.load(std::memory_order_relaxed); }
    bool Started() const { return m_initialized.load(std::memory_order_acquire) != 0; }
    bool Stopping() const { return m_stopping.load(std::memory_order_acquire) != 0; }

    // Ring primitives.
    uint16_t& At(uint64_t position) REQUIRES(m_mutex) {
        return m_queue[(m_queuePosition + position) % kRingSize];
    }
    void Insert(uint64_t position, uint16_t id) REQUIRES(m_mutex);
    uint16_t Take(uint64_t position) REQUIRES(m_mutex);
    void Shift(uint64_t start, uint64_t length, int32_t shift) REQUIRES(m_mutex);
    void PrintQueue() REQUIRES(m_mutex);

    // What follows a completed execution with m_mutex released: the kicks of the parents'
    // schedulers, then of this one on the fast path when chunks are queued, or else of the
    // other I/O schedulers, and after a ROOT the release of its tree.
    struct ExecutionTail {
        Scheduler* kick[4] = {};
        int kickCount = 0;
        // The parents whose scheduler is the callback scheduler, for its kick.
        uint16_t callbackParents[4] = {};
        int callbackParentCount = 0;
        bool callbackParentsUnknown = false;
        bool kickSelf = false;
        bool kickOthers = false;
        bool freeTree = false;
        uint16_t id = CHUNKID_INVALID;
    };
    // The start of an execution of a chunk without a gate: the prediction moved over it and
    // what the model update needs of it, made in the hold of the chunk mutex that took the
    // chunk (nothing runs between taking an ungated chunk and estimating it).
    struct ExecutionStart {
        bool estimated = false;
        bool wantsLocation = false;
        uint8_t type = 0;
        uint16_t flags = 0;
        int32_t weight = 1;
        int64_t start = 0;             // the start of the chunk's measured time
        PredictedPosition previous{};  // the prediction before this chunk
        PredictedPosition position{};
    };
    // Estimates a chunk just taken when it has no gate (a gated chunk asks its gate first).
    void StartUngated(uint16_t id, ExecutionStart& started) REQUIRES(m_mutex, g_chunkMutex);
    // One execution of a chunk taken from position takenPosition (0 on the fast path). With
    // `tail` (the fast path only) a completed chunk's tail is left there for the caller to run
    // once it has released m_mutex, instead of being run here between an unlock and a lock.
    // `started`, when estimated, is the start made where the chunk was taken.
    QelVeskStatus ExecuteChunk(uint16_t id, bool fastPath, uint64_t takenPosition,
                               ExecutionTail* tail = nullptr,
                               const ExecutionStart* started = nullptr) REQUIRES(m_mutex);
    // Runs a tail left by ExecuteChunk.
    void RunTail(const ExecutionTail& tail) EXCLUDES(m_mutex);
    // The next runnable chunk, taken out of the queue with its executing flag set (and, when
    // it has no gate, estimated into `started`).
    uint16_t NextEligible(uint64_t& takenPosition, ExecutionStart& started) REQUIRES(m_mutex);
    void Thread();
    void ResetModel() REQUIRES(m_mutex);
    // The busy counters start afresh: the next scan looks at the whole queue.
    void ResetBusy() REQUIRES(m_mutex) {
        m_busySkip = 0;
        m_busyGateCount = 0;
        m_skipWaitsOnChildren = true;
        m_partialSkipSince = 0;
    }
    // The busy counters after the completion of a chunk whose parents in this scheduler are
    // `parents` (`unknown`: more than were kept). While every skipped chunk waits for its
    // children, the next scan starts at the first of those parents among them; otherwise at
    // the front.
    void BusyAfterCompletion(const uint16_t* parents, int count, bool unknown) REQUIRES(m_mutex) {
        m_busyGateCount = 0;
        if (m_busySkip == 0) {
            m_skipWaitsOnChildren = true;
            m_partialSkipSince = 0;
            return;
        }
        BusyFromParents(parents, count, unknown);
    }
    void BusyFromParents(const uint16_t* parents, int count, bool unknown) REQUIRES(m_mutex);

    // Cost model.
    uint64_t FindInsertPosition(uint16_t id) REQUIRES(m_mutex, g_chunkMutex);
    // What the insertion search needs of the new chunk and of the queue, read from the chunk
    // records; the choice among the places then reads only the scheduler's own state, so the
    // chunk mutex can be released before it (the queue cannot change while m_mutex is held).
    struct ChunkCost {
        bool transfer;
        PredictedPosition at;
        uint64_t length;
        int64_t fixed;
    };
    struct InsertQuery {
        bool settled;       // the position is known without a search
        uint64_t position;  // when settled
        uint64_t count;     // the queue count the search was prepared for
        int64_t queueEnd;   // the queue's simulated end without the new chunk
        ChunkCost cost;
        int64_t deadline;
        int32_t missedPriority;
    };
    InsertQuery PrepareInsert(uint16_t id) REQUIRES(m_mutex, g_chunkMutex);
    uint64_t ChooseInsertPosition(const InsertQuery& query) REQUIRES(m_mutex);
    // Simulates the queue without the new chunk into m_search; returns its predicted end.
    int64_t SimulateQueue(int64_t startTime, PredictedPosition startPosition, uint64_t count)
        REQUIRES(m_mutex, g_chunkMutex);
    void EstimateChunk(uint16_t id, int32_t& effective, int32_t reference, int32_t& higher,
                       int32_t& equal, int32_t& misses, int64_t& time, PredictedPosition& position)
        REQUIRES(m_mutex, g_chunkMutex);
    // What the model needs of one chunk: a read or write's place, length and transfer cost,
    // or another chunk's type cost.
    ChunkCost CostOf(uint16_t id) REQUIRES(m_mutex, g_chunkMutex);
    // Moves a simulation over the chunk: its cost (with the seek from `position`) and where it
    // leaves the device.
    void Advance(const ChunkCost& cost, int64_t& time, PredictedPosition& position)
        REQUIRES(m_mutex);
    void UpdateModel(uint8_t type, bool wantsLocation, PredictedPosition chunkPosition,
                     PredictedPosition previous, int64_t elapsed) REQUIRES(m_mutex);
};
static_assert(std::is_trivially_destructible_v<Scheduler>,
              "static schedulers must let the process exit without a terminate");

extern Scheduler g_callbackScheduler;
extern Scheduler g_ioScheduler;
extern Scheduler g_ioScheduler2;
extern HoxMutex g_unscheduleMutex;

// The model position of a read or write: its location key when set, else {handle, offset}.
PredictedPosition ChunkPosition(uint16_t id) REQUIRES(g_chunkMutex);
// Computes the location key of a read or write (disc-map answer, else path digest + offset).
void DiscLocation(uint16_t id) REQUIRES(g_chunkMutex);

namespace Schedulers {

// The children of a chunk that were not completed when it was scheduled, in child order; a
// longer list than a step holds is read again from the chunk, which stays alive while its
// children go since it is not queued yet.
inline constexpr uint32_t kCollectedChildren = 8;

// The first step of ScheduleTreeRecurse for one chunk, made under the chunk mutex: its
// children that have not completed, whether they end the fast path, and its scheduled flag and
// scheduler when this call is the one that schedules it. Filled by the step alone (pending up
// to `collected`), so a chain is not cleared first.
struct TreeStep {
    uint16_t id;
    bool passed;  // reached as a child, already completed: nothing to do
    bool newlyScheduled;
    bool fastPath;  // the fast path after this step
    uint32_t children;
    uint32_t collected;
    uint16_t pending[kCollectedChildren];
    Scheduler* target;
};

// The first steps of a chunk and of its first pending child, that child's first pending child
// and so on, all made in one hold of the chunk mutex: the recursion goes from each of them
// straight to the next, so nothing on this thread runs in between.
inline constexpr int kStepChain = 4;
struct StepChain {
    TreeStep steps[kStepChain];
    int count = 0;
    int next = 0;
};

// Start and stop (the I/O schedulers get the native executor table).
QelVeskStatus InitializeAll(const ExecutorTable& ioExecutors);
void Shutdown();

// Queues a chunk tree bottom-up; the fast path runs it on the caller's thread while it can.
// `prepared`, when given, holds the tree's first steps made by PrepareTree in the hold of the
// chunk mutex that ended just before, with nothing run in between on this thread.
bool ScheduleTree(uint16_t id, uint32_t opflags, bool fastPath, StepChain* prepared = nullptr)
    EXCLUDES(g_chunkMutex);
void PrepareTree(uint16_t id, bool fastPath, StepChain& prepared) REQUIRES(g_chunkMutex);
// The recursive worker of ScheduleTree: children first, then the chunk itself.
bool ScheduleTreeRecurse(uint16_t id, uint32_t opflags, bool fastPath) EXCLUDES(g_chunkMutex);
bool AddToSchedule(Scheduler& scheduler, uint16_t id, uint32_t opflags, bool fastPath)
    EXCLUDES(g_chunkMutex);
Scheduler& ForChunk(uint16_t id) REQUIRES(g_chunkMutex);

void Kick(Scheduler& scheduler);
// The kick that follows a completion: as Kick, but the busy counters follow the completed
// chunk's parents in that scheduler (BusyAfterCompletion).
void KickAfterCompletion(Scheduler& scheduler, const uint16_t* parents, int count, bool unknown);
// Every started I/O scheduler but `except` (none when null).
void KickOthers(const Scheduler* except);
void KickAll();

bool IsIdle();
void GetQueueStats(QelVeskStatistics& stats);
void ResetHighWater();

// Cancels an op's queued chunks (they run at once as cancelled); nothing for an op that is
// done, whose callback runs on this thread, or that has no root.
void CancelOp(uint32_t op);
// New deadline and priority for the op's chunks that have not run.
void RescheduleOp(uint32_t op, int64_t deadline, int8_t priority);

}  // namespace Schedulers
}  // namespace vesk2
