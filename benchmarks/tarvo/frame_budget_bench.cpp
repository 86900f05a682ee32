// The frame budget of libQelTarvo, through the exported functions on 1280 x 800 textured scenes,
// one thread unless a row says otherwise. Every row carries its budget as the counter
// `budget_ms` (or `budget_ratio`) and is printed beside its yardstick from the same run: the
// copy of one frame for the tracker rows, the 24-target frame for the 1000-target recognizer row
// and the one-thread run for the job-mode row.
//
// Peak bytes through the allocator are counted with hooks that prefix every block with its size.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <qel/tarvo.h>

#include "support/tarvo/byte_streams.h"
#include "support/tarvo/bytes_reader.h"
#include "support/tarvo/picture.h"
#include "support/tarvo/pinhole_renderer.h"
#include "support/tarvo/recognition_scene.h"
#include "tarvo/base/random.h"
#include "tarvo/tracking/model/model_file.h"
#include "tarvo/tracking/training/model_builder.h"

namespace {

using tarvo::testing::Camera;
using tarvo::testing::Picture;
using tarvo::testing::Pose;

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
const Camera kCamera{kWidth, kHeight, 823.6337};

// Hooks that count the bytes in use and their peak. Each block carries its size in a 16-byte
// prefix, so the pointers handed out keep malloc's alignment for doubles.
struct ByteCounter {
    std::atomic<int64_t> live{0};
    std::atomic<int64_t> peak{0};
    std::atomic<int64_t> blocks{0};

    static void* alloc(void* context, uint64_t size) {
        auto* self = static_cast<ByteCounter*>(context);
        auto* block = static_cast<uint8_t*>(std::malloc(size + 16));
        if (block == nullptr) return nullptr;
        std::memcpy(block, &size, sizeof size);
        const int64_t now = self->live.fetch_add(int64_t(size)) + int64_t(size);
        int64_t seen = self->peak.load();
        while (now > seen && !self->peak.compare_exchange_weak(seen, now)) {
        }
        self->blocks.fetch_add(1);
        return block + 16;
    }
    static void release(void* context, void* ptr) {
        if (ptr == nullptr) return;
        auto* self = static_cast<ByteCounter*>(context);
        uint8_t* block = static_cast<uint8_t*>(ptr) - 16;
        uint64_t size = 0;
        std::memcpy(&size, block, sizeof size);
        self->live.fetch_sub(int64_t(size));
        std::free(block);
    }
    TarvoAllocator hooks() {
        return TarvoAllocator{this, &ByteCounter::alloc, &ByteCounter::release};
    }
};

const Picture& background() {
    static const auto* picture = new Picture(tarvo::testing::makePicture(kWidth, kHeight, 7));
    return *picture;
}

// The pictures of image targets: target i is seed 2024 + i.
const Picture& targetPicture(int i) {
    static std::vector<Picture>* pictures = [] {
        auto* v = new std::vector<Picture>;
        for (int k = 0; k < 16; ++k) v->push_back(tarvo::testing::makePicture(480, 360, 2024 + k));
        return v;
    }();
    return (*pictures)[size_t(i)];
}

// Poses of up to 16 targets in a 4 x 4 grid of the frame, each about 250 pixels wide; with
// one target, a single one in the middle at 1.6 widths. `shift` moves them all sideways by
// that many pixels, so that consecutive frames differ.
Pose gridPose(int i, int count, double shift) {
    if (count == 1) return tarvo::testing::lookAt(1.6, 5, 10, 0, shift * 1.6 / kCamera.f);
    const double distance = 3.3;
    const double cx = -480.0 + 320.0 * (i % 4) + shift, cy = -300.0 + 200.0 * (i / 4);
    return tarvo::testing::lookAt(distance, 5, 10, 0, cx * distance / kCamera.f,
                                  cy * distance / kCamera.f);
}

// Two frames of `count` targets over the textured background, a pixel and a half apart.
std::vector<Picture> trackedScene(int count) {
    std::vector<Picture> frames;
    for (const double shift : {0.0, 1.5}) {
        Picture frame = background();
        for (int i = 0; i < count; ++i) {
            frame = tarvo::testing::render(kCamera, gridPose(i, count, shift), targetPicture(i),
                                           &frame);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

uint32_t createImageTarget(const Picture& p) {
    uint32_t id = 0;
    if (tarvoCreateTargetFromImage(&id, p.pixels.data(), uint32_t(p.width), uint32_t(p.height), 0,
                                   0, p.width, p.height, 1.0f) != 0) {
        return 0xFFFFFFFFu;
    }
    return id;
}

// A model target file built once from its own picture, with the run-time sizes of a model
// (30 ferns of depth 10, 64 classes) and a shorter training than the offline default.
const std::vector<uint8_t>& modelFile() {
    static const std::vector<uint8_t>* bytes = [] {
        tarvo::randomSeed(3);
        const Picture source = tarvo::testing::makePicture(400, 300, 81);
        tarvo::ModelBuildOptions options;
        options.stableViews = 100;
        options.trainViews = 400;
        auto* file = new std::vector<uint8_t>;
        tarvo::Owned<tarvo::ModelData> model =
            tarvo::modelDataBuild(source.pixels.data(), source.width, source.height, options);
        if (!model) return file;
        model->header_->physicalWidth_ = 1.0f;
        fixture::MemoryWriter sink;
        if (tarvo::modelDataSave(model.get(), &sink.stream, false, false)) *file = sink.bytes;
        return file;
    }();
    return *bytes;
}

// Feeds frames until `count` targets are found or 400 frames have passed; false when they
// were not all found.
bool acquire(const std::vector<Picture>& frames, int count, uint64_t& stamp) {
    for (int i = 0; i < 400; ++i) {
        const TarvoFrame record = {0, 0, 0, ++stamp,
                                   frames[size_t(i) % frames.size()].pixels.data()};
        if (tarvoTrackerProcessFrame(&record) >= count) return true;
    }
    return false;
}

void budget(benchmark::State& state, double ms) {
    state.counters["budget_ms"] = ms;
}

// The yardstick of the frame rows: one copy of a 1280 x 800 frame.
void BM_Yardstick_FrameCopy(benchmark::State& state) {
    const Picture& source = background();
    std::vector<uint8_t> copy(source.pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.pixels.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(copy.size()));
}
BENCHMARK(BM_Yardstick_FrameCopy)->Unit(benchmark::kMillisecond);

// A frame of `range(0)` tracked image targets, copy and pyramid included. The per-target row is
// the difference of the counts' times divided by the targets added.
void BM_TrackFrame(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::vector<Picture> frames = trackedScene(count);
    tarvoInitialize(nullptr);
    std::vector<uint32_t> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(createImageTarget(targetPicture(i)));
        tarvoTrackerAddTarget(ids.back());
    }
    tarvoTrackerStart(uint32_t(count));
    uint64_t stamp = 0;
    if (!acquire(frames, count, stamp)) state.SkipWithError("the targets were not all found");
    int64_t found = 0;
    for (auto _ : state) {
        const TarvoFrame record = {0, 0, 0, ++stamp, frames[stamp % 2].pixels.data()};
        found += tarvoTrackerProcessFrame(&record);
    }
    state.counters["found"] = double(found) / double(std::max<int64_t>(1, state.iterations()));
    budget(state, 0.35 + 0.15 * (count - 1));
    tarvoTrackerStop();
    for (const uint32_t id : ids) {
        tarvoTrackerRemoveTarget(id);
        tarvoUnloadTarget(id);
    }
    tarvoTerminate();
}
BENCHMARK(BM_TrackFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// A frame that searches for a target that is not in it: the scene is the bare background.
void searchInVain(benchmark::State& state, uint32_t id, double ms) {
    tarvoTrackerAddTarget(id);
    tarvoTrackerStart(1);
    uint64_t stamp = 0;
    int64_t found = 0;
    const Picture& frame = background();
    for (auto _ : state) {
        const TarvoFrame record = {0, 0, 0, ++stamp, frame.pixels.data()};
        found += tarvoTrackerProcessFrame(&record);
    }
    state.counters["found"] = double(found);
    budget(state, ms);
    tarvoTrackerStop();
    tarvoTrackerRemoveTarget(id);
    tarvoUnloadTarget(id);
}

void BM_SearchInVain_ModelTarget(benchmark::State& state) {
    tarvoInitialize(nullptr);
    tarvo::testing::BytesReader data(modelFile());
    const TarvoReader reader = data.reader();
    uint32_t id = 0;
    if (tarvoLoadTarget(&id, &reader) != 0) {
        state.SkipWithError("the model file does not load");
    } else {
        searchInVain(state, id, 5.0);
    }
    tarvoTerminate();
}
BENCHMARK(BM_SearchInVain_ModelTarget)->Unit(benchmark::kMillisecond);

void BM_SearchInVain_ImageTarget(benchmark::State& state) {
    tarvoInitialize(nullptr);
    const uint32_t id = createImageTarget(targetPicture(0));
    if (id == 0xFFFFFFFFu) {
        state.SkipWithError("the picture gives no target");
    } else {
        searchInVain(state, id, 25.0);
    }
    tarvoTerminate();
}
BENCHMARK(BM_SearchInVain_ImageTarget)->Unit(benchmark::kMillisecond);

void BM_CreateTargetFromImage640x480(benchmark::State& state) {
    const Picture picture = tarvo::testing::makePicture(640, 480, 99);
    tarvoInitialize(nullptr);
    for (auto _ : state) {
        const uint32_t id = createImageTarget(picture);
        if (id == 0xFFFFFFFFu) {
            state.SkipWithError("the picture gives no target");
            break;
        }
        state.PauseTiming();
        tarvoUnloadTarget(id);
        state.ResumeTiming();
    }
    budget(state, 30.0);
    tarvoTerminate();
}
BENCHMARK(BM_CreateTargetFromImage640x480)->Unit(benchmark::kMillisecond);

// Dictionaries of 24 and 1000 synthetic pictures; the frame shows one of them.
const std::vector<uint8_t>& dictionaryBytes(int targets) {
    if (targets == 24) return fixture::standardDictionaryBytes();
    static const auto* large = new std::vector<uint8_t>(fixture::writeDictionaryBytes(
        fixture::dictionaryFromPictures(fixture::syntheticPictures(1, targets))));
    return *large;
}

void BM_RecognizerFrame(benchmark::State& state) {
    const int targets = int(state.range(0));
    const std::vector<uint8_t>& bytes = dictionaryBytes(targets);
    const fixture::Picture& p = fixture::standardPictures()[5];
    const std::vector<uint8_t> frame = fixture::renderFrame(
        kWidth, kHeight, 128, {&p}, {fixture::viewHomography(p, fixture::View{})});
    tarvoInitialize(nullptr);
    tarvo::testing::BytesReader data(bytes);
    const TarvoReader reader = data.reader();
    uint32_t id = 0;
    tarvoLoadRecognitionDictionary(&id, &reader);
    tarvoRecognizerAddDictionary(id);
    if (tarvoRecognizerStart() != 0) state.SkipWithError("the recognizer does not start");
    int64_t found = 0;
    for (auto _ : state) found += tarvoRecognizerProcessFrame(frame.data(), nullptr);
    state.counters["found"] = double(found) / double(std::max<int64_t>(1, state.iterations()));
    budget(state, targets == 24 ? 40.0 : 60.0);
    tarvoRecognizerStop();
    tarvoRecognizerRemoveDictionary(id);
    tarvoUnloadRecognitionDictionary(id);
    tarvoTerminate();
}
BENCHMARK(BM_RecognizerFrame)->Arg(24)->Arg(1000)->Unit(benchmark::kMillisecond);

// Workers for job mode: threads that each run jobs until none is left, started once. Between
// frames they either spin, as the workers of a game's job system would so that a frame pays no
// wake-up, or sleep on a condition variable until the next frame is handed out.
enum class Idle { kSpin, kSleep };

// CPU time of the calling thread, in nanoseconds.
int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Time the calling thread has spent runnable but waiting for a core, in nanoseconds (the second
// field of Linux's per-thread scheduler statistics); 0 where they cannot be read.
int64_t threadRunQueueWaitNs() {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (f == nullptr) return 0;
    long long running = 0, waiting = 0;
    const int read = std::fscanf(f, "%lld %lld", &running, &waiting);
    std::fclose(f);
    return read == 2 ? waiting : 0;
}

class JobCrew {
public:
    JobCrew(int workers, Idle idle) : idle_(idle) {
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { serve(); });
    }
    ~JobCrew() { stop(); }

    // Ends and joins the workers.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true);
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }
    // Runs every planned job on the caller and the workers; returns when all are done.
    void runFrame() {
        busy_.store(int(threads_.size()));
        if (idle_ == Idle::kSpin) {
            generation_.fetch_add(1);
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                generation_.fetch_add(1);
            }
            wake_.notify_all();
        }
        drain();
        if (idle_ == Idle::kSpin) {
            while (busy_.load() != 0) _mm_pause();
        } else {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return busy_.load() == 0; });
        }
    }

    // Jobs run by the workers so far, and by everyone.
    int64_t workerJobs() const { return workerJobs_.load(); }
    int64_t jobs() const { return jobs_.load(); }
    // Thread CPU time spent inside tarvoTrackerRunJob by every thread, in nanoseconds.
    int64_t jobCpuNs() const { return jobCpuNs_.load(); }
    // Run-queue wait of the workers from their start until stop(), and of callers of addWait.
    int64_t waitNs() const { return waitNs_.load(); }
    // Adds the caller's run-queue wait since `since` to the crew's.
    void addWait(int64_t since) { waitNs_.fetch_add(threadRunQueueWaitNs() - since); }

private:
    // Runs jobs until none is left; returns how many it ran.
    int64_t drain() {
        int64_t ran = 0;
        int64_t cpu = 0;
        for (;;) {
            const int64_t before = threadCpuNs();
            const int32_t r = tarvoTrackerRunJob();
            cpu += threadCpuNs() - before;
            if (r < 0) break;
            ++ran;
            if (r == 0) break;
        }
        jobs_.fetch_add(ran);
        jobCpuNs_.fetch_add(cpu);
        return ran;
    }
    void serve() {
        const int64_t waitStart = threadRunQueueWaitNs();
        serveFrames();
        addWait(waitStart);
    }
    void serveFrames() {
        uint64_t seen = 0;
        for (;;) {
            if (idle_ == Idle::kSpin) {
                while (generation_.load() == seen) {
                    if (stop_.load()) return;
                    _mm_pause();
                }
            } else {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_.load() || generation_.load() != seen; });
                if (stop_.load()) return;
            }
            seen = generation_.load();
            workerJobs_.fetch_add(drain());
            if (busy_.fetch_sub(1) == 1 && idle_ == Idle::kSleep) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_one();
            }
        }
    }
    const Idle idle_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> busy_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> workerJobs_{0};
    std::atomic<int64_t> jobs_{0};
    std::atomic<int64_t> jobCpuNs_{0};
    std::atomic<int64_t> waitNs_{0};
};

// 16 tracked targets in job mode: one thread against two and four, with spinning or sleeping
// workers (range(1): 0 spin, 1 sleep). Besides the frame's real time it reports the thread CPU time
// of one job (`job_cpu_us`, the mean over all threads' calls of tarvoTrackerRunJob) and the CPU
// time of the whole process per frame (`process_cpu_ms`, spinning included), and the time per frame
// that its threads spent runnable but without a core (`run_queue_wait_ms`, summed over the
// threads).
void BM_JobMode16Targets(benchmark::State& state) {
    const int threads = int(state.range(0));
    const Idle idle = state.range(1) == 0 ? Idle::kSpin : Idle::kSleep;
    const std::vector<Picture> frames = trackedScene(16);
    tarvoInitialize(nullptr);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 16; ++i) {
        ids.push_back(createImageTarget(targetPicture(i)));
        tarvoTrackerAddTarget(ids.back());
    }
    tarvoTrackerStart(16);
    uint64_t stamp = 0;
    if (!acquire(frames, 16, stamp)) state.SkipWithError("the targets were not all found");
    {
        JobCrew crew(threads - 1, idle);
        const std::clock_t processStart = std::clock();
        const int64_t waitStart = threadRunQueueWaitNs();
        for (auto _ : state) {
            const TarvoFrame record = {0, 0, 0, ++stamp, frames[stamp % 2].pixels.data()};
            tarvoTrackerSubmitFrame(&record);
            crew.runFrame();
        }
        crew.addWait(waitStart);
        crew.stop();
        const double processMs = 1000.0 * double(std::clock() - processStart) / CLOCKS_PER_SEC;
        const double frameCount = double(std::max<int64_t>(1, state.iterations()));
        state.counters["worker_jobs"] = double(crew.workerJobs()) / frameCount;
        state.counters["job_cpu_us"] =
            1e-3 * double(crew.jobCpuNs()) / double(std::max<int64_t>(1, crew.jobs()));
        state.counters["process_cpu_ms"] = processMs / frameCount;
        state.counters["run_queue_wait_ms"] = 1e-6 * double(crew.waitNs()) / frameCount;
    }
    state.counters["threads"] = threads;
    if (threads > 1) state.counters["budget_ratio"] = 0.4;
    tarvoTrackerStop();
    for (const uint32_t id : ids) {
        tarvoTrackerRemoveTarget(id);
        tarvoUnloadTarget(id);
    }
    tarvoTerminate();
}
BENCHMARK(BM_JobMode16Targets)
    ->ArgNames({"threads", "sleep"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({4, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Peak bytes through the allocator from tarvoInitialize on: a started tracker with one target
// tracked, and a started recognizer with the 24-target dictionary. Then the growth of the bytes
// in use once settled (the tracker after 100 frames of tracking, the recognizer after its first
// frame) over a further 10,000 tracker frames or `range(0)` recognizer frames.
void BM_PeakBytes_Tracker(benchmark::State& state) {
    const std::vector<Picture> frames = trackedScene(1);
    for (auto _ : state) {
        ByteCounter counter;
        const TarvoAllocator hooks = counter.hooks();
        tarvoInitialize(&hooks);
        const uint32_t id = createImageTarget(targetPicture(0));
        tarvoTrackerAddTarget(id);
        tarvoTrackerStart(1);
        uint64_t stamp = 0;
        acquire(frames, 1, stamp);
        for (int i = 0; i < 100; ++i) {
            const TarvoFrame record = {0, 0, 0, ++stamp, frames[stamp % 2].pixels.data()};
            tarvoTrackerProcessFrame(&record);
        }
        const int64_t settled = counter.live.load();
        for (int i = 0; i < 10000; ++i) {
            const TarvoFrame record = {0, 0, 0, ++stamp, frames[stamp % 2].pixels.data()};
            tarvoTrackerProcessFrame(&record);
        }
        state.counters["peak_MiB"] = double(counter.peak.load()) / (1 << 20);
        state.counters["growth_bytes"] = double(counter.live.load() - settled);
        state.counters["budget_MiB"] = 24;
        tarvoTrackerStop();
        tarvoTrackerRemoveTarget(id);
        tarvoUnloadTarget(id);
        tarvoTerminate();
    }
}
BENCHMARK(BM_PeakBytes_Tracker)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakBytes_Recognizer(benchmark::State& state) {
    const fixture::Picture& p = fixture::standardPictures()[5];
    const std::vector<uint8_t> frame = fixture::renderFrame(
        kWidth, kHeight, 128, {&p}, {fixture::viewHomography(p, fixture::View{})});
    const int frameCount = int(state.range(0));
    for (auto _ : state) {
        ByteCounter counter;
        const TarvoAllocator hooks = counter.hooks();
        tarvoInitialize(&hooks);
        tarvo::testing::BytesReader data(dictionaryBytes(24));
        const TarvoReader reader = data.reader();
        uint32_t id = 0;
        tarvoLoadRecognitionDictionary(&id, &reader);
        tarvoRecognizerAddDictionary(id);
        tarvoRecognizerStart();
        tarvoRecognizerProcessFrame(frame.data(), nullptr);
        const int64_t settled = counter.live.load();
        for (int i = 1; i < frameCount; ++i) tarvoRecognizerProcessFrame(frame.data(), nullptr);
        state.counters["peak_MiB"] = double(counter.peak.load()) / (1 << 20);
        state.counters["growth_bytes"] = double(counter.live.load() - settled);
        state.counters["budget_MiB"] = 96;
        tarvoRecognizerStop();
        tarvoRecognizerRemoveDictionary(id);
        tarvoUnloadRecognitionDictionary(id);
        tarvoTerminate();
    }
}
BENCHMARK(BM_PeakBytes_Recognizer)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
