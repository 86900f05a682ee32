/*
 * Inflates zlib streams on a few worker threads that share one linked job queue. Submit appends a
 * job under the queue mutex and wakes an idle worker; Run takes jobs from the head, drops the
 * mutex while Inflate works, then takes it again to mark the job done, call its callback and wake
 * the waiters. Initialize has to come first: it probes the inflate state size that Alloc later
 * compares requests with, and only then starts the threads. Terminate lets the queue drain before
 * it joins them, after which Initialize may start the codec again.
 */
#include "vesk2/filters/zlib_codec.h"

#include <zlib.h>

#include <algorithm>

#include "vesk2/core/log.h"
#include "vesk2/core/params.h"
#include "vesk2/platform/format.h"
#include "vesk2/platform/hox_lock.h"
#include "vesk2/platform/hox_thread.h"
#include "vesk2/platform/text.h"

namespace vesk2 {

namespace {

// zlib accepts any release 1 text; the stream record size is that of the zlib linked in.
constexpr char kZlibVersionText[] = "1.2.8";
// Room for the inflate state of any zlib release 1 build (7152 to 7160 bytes so far).
constexpr uint32_t kArenaCapacity = 16384;
// Index of the decompressor threads in the thread classes of QelVeskParams.
constexpr int kDecompressorClass = 1;

struct Worker {
    HoxThread thread;
    HoxCond cond;  // bound to the queue mutex
    uint8_t index = 0;
    // The arena while zlib does not hold it, else null. Touched only by this worker's thread.
    void* available = nullptr;
    // Handed to zlib as it is, so its alignment has to suit the pointers and integers of the
    // inflate state.
    alignas(16) uint8_t arena[kArenaCapacity];
};

class ZlibWorkers {
public:
    ZlibWorkers() {
        HoxMutexInit(m_mutex, kHoxMutexPlain, "QelVeskZlib");
        HoxCondInit(m_waiter, m_mutex, "QelVeskZlibWaiter");
    }
    ZlibWorkers(const ZlibWorkers&) = delete;
    ZlibWorkers& operator=(const ZlibWorkers&) = delete;

    int32_t Initialize(uint8_t n) EXCLUDES(m_mutex);
    void Terminate() EXCLUDES(m_mutex);
    void SetThreadCount(uint8_t v) EXCLUDES(m_mutex);
    DecompressionJob* Submit(DecompressionJob* job) EXCLUDES(m_mutex);
    int32_t Wait(DecompressionJob* job, uint32_t* actualOutput) EXCLUDES(m_mutex);

    uint32_t ArenaSize() const { return m_arenaSize; }

private:
    static void WorkerMain(void* argument);
    void Run(Worker& worker) EXCLUDES(m_mutex);
    void Inflate(Worker& worker, DecompressionJob& job);
    int32_t ProbeStateSize();
    void StopWorkers(uint8_t count) EXCLUDES(m_mutex);

    HoxMutex m_mutex;
    HoxCond m_waiter;  // jobs without callback
    DecompressionJob* m_head GUARDED_BY(m_mutex) = nullptr;
    DecompressionJob* m_tail GUARDED_BY(m_mutex) = nullptr;
    // Makes a worker return once the queue is empty. It stays set after a stop until the next
    // Initialize clears it.
    bool m_shutdown GUARDED_BY(m_mutex) = false;
    // Set only when all workers have started, so Submit also refuses jobs while Initialize is
    // still at work.
    bool m_running GUARDED_BY(m_mutex) = false;
    // Set by Submit when it picks a worker, not just by the worker itself, so two quick submits
    // wake two different workers.
    bool m_busy[kZlibMaxWorkers] GUARDED_BY(m_mutex) = {};
    uint8_t m_created GUARDED_BY(m_mutex) = 0;
    std::atomic<uint8_t> m_active{0};
    // The inflate state size, learnt before the workers start and constant while they run.
    uint32_t m_arenaSize = 0;
    Worker m_workers[kZlibMaxWorkers];
};

ZlibWorkers g_zlib;

// The zalloc hook. While zlib holds the arena, available is null, so a second request such as the
// one for a window gets null.
voidpf Alloc(voidpf opaque, uInt items, uInt size) {
    Worker& worker = *static_cast<Worker*>(opaque);
    if (worker.available == nullptr) return nullptr;
    const uint32_t requested = items * size;
    if (requested != g_zlib.ArenaSize()) {
        qelVeskLogPrintf(
            "vesk2: zlib asked for the wrong size (expected %u bytes, actual %u bytes)\n",
            g_zlib.ArenaSize(), requested);
        return nullptr;
    }
    void* arena = worker.available;
    worker.available = nullptr;
    return arena;
}

// The zfree hook: puts the arena back when inflateEnd releases the state.
void Free(voidpf opaque, voidpf address) {
    Worker& worker = *static_cast<Worker*>(opaque);
    if (worker.available == nullptr) worker.available = address;
}

struct Probe {
    uint32_t requested = 0;
    void* arena;
};

// Records the first request and refuses a second. A state of 1 x 7152 bytes is noted as 7152 and
// fits the arena; one above 16384 gets null, which makes inflateInit_ fail with Z_MEM_ERROR.
voidpf ProbeAlloc(voidpf opaque, uInt items, uInt size) {
    Probe& probe = *static_cast<Probe*>(opaque);
    if (probe.requested != 0) return nullptr;
    probe.requested = items * size;
    return probe.requested <= kArenaCapacity ? probe.arena : nullptr;
}

// Does nothing, as the arena belongs to a worker. The hook must still be set, because zlib
// installs its own free function in place of a null one.
void ProbeFree(voidpf, voidpf) {}

}  // namespace

// Learns the inflate state size from one inflateInit_, before any worker runs.
int32_t ZlibWorkers::ProbeStateSize() {
    Probe probe{0, m_workers[0].arena};
    z_stream stream{};
    stream.zalloc = ProbeAlloc;
    stream.zfree = ProbeFree;
    stream.opaque = &probe;
    const int status = inflateInit_(&stream, kZlibVersionText, static_cast<int>(sizeof(stream)));
    if (status != Z_OK) return status;
    inflateEnd(&stream);
    m_arenaSize = probe.requested;
    return Z_OK;
}

int32_t ZlibWorkers::Initialize(uint8_t n) {
    const uint8_t created = (n >= 1 && n <= kZlibMaxWorkers) ? n : kZlibMaxWorkers;
    {
        ScopedLock lock(m_mutex);
        if (m_running) return -1;
    }
    const int32_t probed = ProbeStateSize();
    if (probed != Z_OK) return probed;
    {
        ScopedLock lock(m_mutex);
        // A previous stop leaves m_shutdown set and its workers marked busy. Without this reset
        // new workers would return at once, and Submit would find nobody to wake.
        m_shutdown = false;
        m_head = m_tail = nullptr;
        std::fill(std::begin(m_busy), std::end(m_busy), false);
    }
    HoxThreadAttributes attributes;
    attributes.stackSize = g_VeskParams.threadStackSize[kDecompressorClass];
    attributes.affinityMask = g_VeskParams.threadAffinity[kDecompressorClass];
    attributes.priority = g_VeskParams.threadPriority[kDecompressorClass];
    for (uint8_t i = 0; i < created; ++i) {
        Worker& worker = m_workers[i];
        SNPrintf(attributes.name, sizeof(attributes.name), "QelVeskZlib%d", i);
        // The index and the condition must be ready before the thread exists, since Run uses both
        // straight away.
        worker.index = i;
        HoxCondInit(worker.cond, m_mutex, attributes.name);
        const int32_t status = HoxThreadCreate(&worker.thread, &attributes, WorkerMain, &worker);
        if (status != 0) {
            // This worker has a condition but no thread, so it is undone here; StopWorkers undoes
            // the earlier ones. If worker 2 fails, StopWorkers(2) joins 0 and 1.
            HoxCondDestroy(worker.cond);
            StopWorkers(i);
            return status;
        }
    }
    ScopedLock lock(m_mutex);
    m_created = created;
    m_active.store(created, std::memory_order_relaxed);
    m_running = true;
    return 0;
}

// Stops and joins the first count workers; the queued jobs are finished first.
void ZlibWorkers::StopWorkers(uint8_t count) {
    {
        ScopedLock lock(m_mutex);
        // Both flags change under one lock, so no job can be queued after the workers have been
        // told to leave.
        m_shutdown = true;
        m_running = false;
        m_created = 0;
        for (uint8_t i = 0; i < count; ++i) HoxCondBroadcast(m_workers[i].cond);
    }
    for (uint8_t i = 0; i < count; ++i) {
        // Joined without the mutex, which the workers need to finish the queue. The condition goes
        // last, when nobody can wait on it.
        HoxThreadJoin(&m_workers[i].thread);
        HoxThreadClear(&m_workers[i].thread);
        HoxCondDestroy(m_workers[i].cond);
    }
}

void ZlibWorkers::Terminate() {
    uint8_t created;
    {
        ScopedLock lock(m_mutex);
        created = m_created;
    }
    if (created != 0) StopWorkers(created);
}

void ZlibWorkers::SetThreadCount(uint8_t v) {
    ScopedLock lock(m_mutex);
    // With 3 workers, 2 limits waking to workers 0 and 1, while 0 or 5 selects all 3. Initialize
    // overwrites the count, so one set before it does not last.
    m_active.store(v >= 1 && v <= m_created ? v : m_created, std::memory_order_relaxed);
}

DecompressionJob* ZlibWorkers::Submit(DecompressionJob* job) {
    if (job == nullptr || (job->flags.load(std::memory_order_relaxed) & kJobDecompress) == 0) {
        return nullptr;
    }
    ScopedLock lock(m_mutex);
    if (!m_running) return nullptr;
    // Cleared before the job is linked; otherwise Wait on a reused job would return at once with
    // the old outcome.
    job->flags.fetch_and(static_cast<uint16_t>(~kJobDone), std::memory_order_relaxed);
    job->result = -1;
    job->next = nullptr;
    if (m_tail != nullptr) {
        m_tail->next = job;
    } else {
        m_head = job;
    }
    m_tail = job;
    // When all the active workers are busy nobody is woken: a busy worker looks at the queue again
    // before it sleeps and finds the job there.
    const uint8_t active = std::min(m_active.load(std::memory_order_relaxed), m_created);
    for (uint8_t i = 0; i < active; ++i) {
        if (!m_busy[i]) {
            m_busy[i] = true;
            HoxCondBroadcast(m_workers[i].cond);
            break;
        }
    }
    return job;
}

int32_t ZlibWorkers::Wait(DecompressionJob* job, uint32_t* actualOutput) {
    if (job == nullptr) return -1;
    if (!ZlibCodec::IsDone(job)) {
        // The done bit is tested again under the mutex. Run sets it and broadcasts while holding
        // that mutex, so the wake-up cannot fall between the test and the wait.
        ScopedLock lock(m_mutex);
        while (!ZlibCodec::IsDone(job)) HoxCondWait(m_waiter);
    }
    if (actualOutput != nullptr) *actualOutput = job->outputSize;
    return job->result;
}

void ZlibWorkers::WorkerMain(void* argument) {
    g_zlib.Run(*static_cast<Worker*>(argument));
}

// Takes jobs while the queue holds any; sleeps when it is empty; ends once stopped and empty.
void ZlibWorkers::Run(Worker& worker) {
    const uint8_t i = worker.index;
    HoxMutexLock(m_mutex);
    for (;;) {
        while (m_head == nullptr) {
            if (m_shutdown) {
                m_busy[i] = true;
                HoxMutexUnlock(m_mutex);
                return;
            }
            m_busy[i] = false;
            HoxCondWait(worker.cond);
        }
        DecompressionJob* job = m_head;
        m_head = job->next;
        if (m_head == nullptr) m_tail = nullptr;
        m_busy[i] = true;
        HoxMutexUnlock(m_mutex);
        Inflate(worker, *job);
        HoxMutexLock(m_mutex);
        // Once done is visible the owner may reuse or free the job: nothing reads it after.
        const DecompressionCallback callback = job->callback;
        job->flags.fetch_or(kJobDone, std::memory_order_release);
        if (callback != nullptr) callback(job);
        // All waiters share this condition, so each one is woken and tests its own job.
        HoxCondBroadcast(m_waiter);
    }
}

// One inflate call over the whole block, with the worker's arena as zlib's only memory.
void ZlibWorkers::Inflate(Worker& worker, DecompressionJob& job) {
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(job.input);
    stream.avail_in = job.inputSize;
    stream.next_out = job.output;
    // outputSize is the capacity on entry and the bytes produced on return, so a job must have it
    // set again before it is resubmitted.
    stream.avail_out = job.outputSize;
    stream.zalloc = Alloc;
    stream.zfree = Free;
    stream.opaque = &worker;
    worker.available = worker.arena;
    int status = inflateInit_(&stream, kZlibVersionText, static_cast<int>(sizeof(stream)));
    if (status != Z_OK) {
        job.result = status;
        job.outputSize = 0;
        return;
    }
    // With Z_FINISH inflate never returns Z_OK, so a result of 0 means the whole stream was
    // inflated. An empty output is answered without calling zlib.
    status = job.outputSize == 0 ? Z_BUF_ERROR : inflate(&stream, Z_FINISH);
    const int ended = inflateEnd(&stream);
    job.result = status == Z_STREAM_END ? ended : status;
    job.outputSize = static_cast<uint32_t>(stream.total_out);
    if (job.result == 0 && job.copyDestination != nullptr && job.copyDestination != job.output) {
        const uint64_t produced = job.outputSize;
        // Both ends are clamped to what was produced. With 120 bytes produced, start 100 and
        // length 50 copy bytes 100 to 119; start 200 gives 120 for both ends and copies nothing.
        const uint64_t from = std::min<uint64_t>(produced, job.copyStart);
        const uint64_t to = std::min<uint64_t>(produced, uint64_t{job.copyStart} + job.copyLength);
        MemCpy(job.copyDestination, job.output + from, to - from);
    }
}

namespace ZlibCodec {

int32_t Initialize(uint8_t n, void*, uint64_t) {
    return g_zlib.Initialize(n);
}
void Terminate() {
    g_zlib.Terminate();
}
void SetThreadCount(uint8_t v) {
    g_zlib.SetThreadCount(v);
}
DecompressionJob* Submit(DecompressionJob* job) {
    return g_zlib.Submit(job);
}

bool IsDone(const DecompressionJob* job) {
    // Pairs with the release in Run: whoever sees the bit also sees the result and outputSize
    // written before it.
    return job == nullptr || (job->flags.load(std::memory_order_acquire) & kJobDone) != 0;
}

int32_t Wait(DecompressionJob* job, uint32_t* actualOutput) {
    return g_zlib.Wait(job, actualOutput);
}

const CodecDescriptor kDescriptor = {
    .init = Initialize,
    .terminate = Terminate,
    .setThreadCount = SetThreadCount,
    .submit = Submit,
    .isDone = IsDone,
    .wait = Wait,
    .type = kCodecTypeZlib,
    .limits = {0x7FFFFFFF, 0x7FFFFFFF},
    .alignShift = 0,
    .flags = kCodecCanDecompress,
};

}  // namespace ZlibCodec

}  // namespace vesk2
