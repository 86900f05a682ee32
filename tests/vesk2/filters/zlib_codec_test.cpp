#include "vesk2/filters/zlib_codec.h"

#include <dirent.h>
#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesk2 {
namespace {

std::vector<uint8_t> Text(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    static const char* const kWords[] = {"inflate ", "block ", "worker ", "arena\n"};
    std::vector<uint8_t> bytes;
    while (bytes.size() < n) {
        const char* word = kWords[random() % 4];
        bytes.insert(bytes.end(), word, word + std::strlen(word));
    }
    bytes.resize(n);
    return bytes;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    uLongf length = compressBound(data.size());
    std::vector<uint8_t> out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), data.size(), 9), Z_OK);
    out.resize(length);
    return out;
}

// A stream that needs a preset dictionary.
std::vector<uint8_t> DeflateWithDictionary(const std::vector<uint8_t>& data) {
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    const Bytef dictionary[] = "inflate block worker";
    EXPECT_EQ(deflateSetDictionary(&stream, dictionary, sizeof(dictionary) - 1), Z_OK);
    std::vector<uint8_t> out(compressBound(data.size()) + 64);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::set<std::string> ThreadNames() {
    std::set<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    closedir(tasks);
    return names;
}

// The thread names once every name of `expected` is there; a new thread names itself when it
// starts, so the names may show up a little after the codec's start has returned.
std::set<std::string> NamesOnceStarted(std::initializer_list<const char*> expected) {
    std::set<std::string> names;
    for (int tries = 0; tries < 500; ++tries) {
        names = ThreadNames();
        if (std::all_of(expected.begin(), expected.end(),
                        [&](const char* name) { return names.count(name) == 1; })) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return names;
}

// Whether, within a second, no thread's name starts with prefix. A joined thread has left its
// body, but the kernel may list it among the tasks for a moment longer.
bool NoneNamedWithin(const std::string& prefix) {
    for (int tries = 0; tries < 500; ++tries) {
        const std::set<std::string> names = ThreadNames();
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& name) { return name.rfind(prefix, 0) == 0; })) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class ZlibCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        CodecRegistry::SetMaxThreads(3);
        ASSERT_EQ(CodecRegistry::Register(ZlibCodec::kDescriptor, nullptr, 0), 0);
    }
    void TearDown() override {
        CodecRegistry::Unregister(ZlibCodec::kDescriptor);
        CodecRegistry::SetMaxThreads(0);
    }

    // Runs one job to completion and returns its result.
    static int32_t Run(DecompressionJob& job, uint32_t& produced) {
        EXPECT_EQ(ZlibCodec::Submit(&job), &job);
        return ZlibCodec::Wait(&job, &produced);
    }
};

void FillJob(DecompressionJob& job, const std::vector<uint8_t>& input,
             std::vector<uint8_t>& output) {
    job.type = kCodecTypeZlib;
    job.flags = kJobDecompress;
    job.input = input.data();
    job.inputSize = static_cast<uint32_t>(input.size());
    job.output = output.data();
    job.outputSize = static_cast<uint32_t>(output.size());
}

TEST_F(ZlibCodecTest, StartsThreeNamedWorkersAndStopsThem) {
    const std::set<std::string> names =
        NamesOnceStarted({"QelVeskZlib0", "QelVeskZlib1", "QelVeskZlib2"});
    for (const char* name : {"QelVeskZlib0", "QelVeskZlib1", "QelVeskZlib2"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    CodecRegistry::Unregister(ZlibCodec::kDescriptor);
    EXPECT_TRUE(NoneNamedWithin("QelVeskZlib"));

    CodecRegistry::SetMaxThreads(1);
    ASSERT_EQ(CodecRegistry::Register(ZlibCodec::kDescriptor, nullptr, 0), 0);
    const std::set<std::string> one = NamesOnceStarted({"QelVeskZlib0"});
    EXPECT_EQ(one.count("QelVeskZlib0"), 1u);
    EXPECT_EQ(one.count("QelVeskZlib1"), 0u);
}

TEST_F(ZlibCodecTest, ResultsOfOneCallWithAOneStateArena) {
    const std::vector<uint8_t> data = Text(10000, 1);
    const std::vector<uint8_t> stream = Deflate(data);
    std::vector<uint8_t> cutInside(stream.begin(), stream.begin() + stream.size() / 2);
    std::vector<uint8_t> cutChecksum(stream.begin(), stream.end() - 2);
    std::vector<uint8_t> badChecksum = stream;
    badChecksum.back() ^= 0x01;
    std::vector<uint8_t> trailing = stream;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<uint8_t> badHeader = stream;
    badHeader[0] = 0x00;
    const std::vector<uint8_t> dictionary = DeflateWithDictionary(data);

    const struct {
        const char* name;
        const std::vector<uint8_t>* input;
        size_t capacity;
        int32_t result;
        uint32_t produced;
    } cases[] = {
        {"whole stream, exact room", &stream, 10000, Z_OK, 10000},
        {"whole stream, more room", &stream, 20000, Z_OK, 10000},
        {"output too small", &stream, 9999, Z_MEM_ERROR, 0},
        {"stream cut inside", &cutInside, 10000, Z_MEM_ERROR, 0},
        {"stream cut inside the checksum", &cutChecksum, 10000, Z_BUF_ERROR, 10000},
        {"bad checksum", &badChecksum, 10000, Z_DATA_ERROR, 10000},
        {"trailing bytes", &trailing, 10000, Z_OK, 10000},
        {"bad header", &badHeader, 10000, Z_DATA_ERROR, 0},
        {"preset dictionary", &dictionary, 10000, Z_NEED_DICT, 0},
        {"no room at all", &stream, 0, Z_BUF_ERROR, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> output(c.capacity + 1, 0xCC);
        DecompressionJob job{};
        FillJob(job, *c.input, output);
        job.outputSize = static_cast<uint32_t>(c.capacity);
        uint32_t produced = 12345;
        EXPECT_EQ(Run(job, produced), c.result) << c.name;
        EXPECT_EQ(produced, c.produced) << c.name;
        EXPECT_TRUE(ZlibCodec::IsDone(&job));
        EXPECT_EQ(output[c.capacity], 0xCC) << c.name << ": wrote past the capacity";
        if (c.result == Z_OK) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), output.begin())) << c.name;
        }
    }
}

TEST_F(ZlibCodecTest, CopiesOnlyTheProducedPartOfTheWantedRange) {
    const std::vector<uint8_t> data = Text(4096, 2);
    const std::vector<uint8_t> stream = Deflate(data);
    const struct {
        uint32_t start;
        uint32_t length;
        size_t copied;
    } cases[] = {{100, 50, 50}, {4000, 500, 96}, {4096, 10, 0}, {0xFFFFFFF0, 0x20, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> output(4096);
        std::vector<uint8_t> copy(600, 0xCC);
        DecompressionJob job{};
        FillJob(job, stream, output);
        job.copyDestination = copy.data();
        job.copyStart = c.start;
        job.copyLength = c.length;
        uint32_t produced = 0;
        ASSERT_EQ(Run(job, produced), Z_OK);
        for (size_t i = 0; i < copy.size(); ++i) {
            const uint8_t expected = i < c.copied ? data[c.start + i] : 0xCC;
            ASSERT_EQ(copy[i], expected) << "start " << c.start << " byte " << i;
        }
    }
    // A copy destination equal to the output copies nothing over it.
    std::vector<uint8_t> output(4096);
    DecompressionJob job{};
    FillJob(job, stream, output);
    job.copyDestination = output.data();
    job.copyStart = 1000;
    job.copyLength = 100;
    uint32_t produced = 0;
    ASSERT_EQ(Run(job, produced), Z_OK);
    EXPECT_EQ(output, data);
}

TEST_F(ZlibCodecTest, RefusesJobsWithoutTheDecompressBitOrAfterStop) {
    const std::vector<uint8_t> stream = Deflate(Text(100, 3));
    std::vector<uint8_t> output(100);
    DecompressionJob job{};
    FillJob(job, stream, output);
    job.flags = 0;
    job.result = 77;
    EXPECT_EQ(ZlibCodec::Submit(&job), nullptr);
    EXPECT_EQ(ZlibCodec::Submit(nullptr), nullptr);
    EXPECT_EQ(job.result, 77);
    EXPECT_TRUE(ZlibCodec::IsDone(nullptr));
    EXPECT_EQ(ZlibCodec::Wait(nullptr, nullptr), -1);

    CodecRegistry::Unregister(ZlibCodec::kDescriptor);
    job.flags = kJobDecompress;
    EXPECT_EQ(ZlibCodec::Submit(&job), nullptr);
    EXPECT_EQ(job.result, 77);
}

std::atomic<int> g_callbacks{0};
std::atomic<int> g_callbacksOnWorkers{0};

void CountCallback(DecompressionJob* job) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (std::strncmp(name, "QelVeskZlib", 11) == 0 && ZlibCodec::IsDone(job)) {
        g_callbacksOnWorkers.fetch_add(1);
    }
    g_callbacks.fetch_add(1);
}

TEST_F(ZlibCodecTest, ManySubmittersFewActiveWorkersAndCallbacks) {
    constexpr int kThreads = 4;
    constexpr int kJobsEach = 25;
    g_callbacks = 0;
    g_callbacksOnWorkers = 0;
    CodecRegistry::SetThreadCount(1);
    std::vector<std::vector<uint8_t>> data(kThreads * kJobsEach);
    std::vector<std::vector<uint8_t>> streams(data.size());
    std::vector<std::vector<uint8_t>> outputs(data.size());
    std::vector<DecompressionJob> jobs(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = Text(1000 + 37 * i, static_cast<uint32_t>(i));
        streams[i] = Deflate(data[i]);
        outputs[i].resize(data[i].size());
        FillJob(jobs[i], streams[i], outputs[i]);
        if (i % 2 == 0) jobs[i].callback = CountCallback;
    }
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&, t] {
            for (int j = 0; j < kJobsEach; ++j) {
                DecompressionJob& job = jobs[t * kJobsEach + j];
                ASSERT_EQ(ZlibCodec::Submit(&job), &job);
                if (j % 3 == 0) CodecRegistry::SetThreadCount(static_cast<uint8_t>(j % 4));
            }
        });
    }
    for (std::thread& submitter : submitters) submitter.join();
    for (size_t i = 0; i < jobs.size(); ++i) {
        uint32_t produced = 0;
        ASSERT_EQ(ZlibCodec::Wait(&jobs[i], &produced), Z_OK) << i;
        EXPECT_EQ(produced, data[i].size());
        EXPECT_EQ(outputs[i], data[i]) << i;
    }
    // A job is done before its callback returns (the worker calls it after setting the done
    // bit), so the callbacks are counted once stopping has joined the workers.
    CodecRegistry::Unregister(ZlibCodec::kDescriptor);
    EXPECT_EQ(g_callbacks.load(), static_cast<int>(jobs.size() / 2));
    EXPECT_EQ(g_callbacksOnWorkers.load(), g_callbacks.load());
}

TEST_F(ZlibCodecTest, StopFinishesTheQueuedJobsFirst) {
    CodecRegistry::SetThreadCount(1);
    const std::vector<uint8_t> data = Text(65536, 4);
    const std::vector<uint8_t> stream = Deflate(data);
    std::vector<std::vector<uint8_t>> outputs(20, std::vector<uint8_t>(data.size()));
    std::vector<DecompressionJob> jobs(outputs.size());
    for (size_t i = 0; i < jobs.size(); ++i) FillJob(jobs[i], stream, outputs[i]);
    for (DecompressionJob& job : jobs) ASSERT_EQ(ZlibCodec::Submit(&job), &job);
    CodecRegistry::Unregister(ZlibCodec::kDescriptor);
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_TRUE(ZlibCodec::IsDone(&jobs[i])) << i;
        EXPECT_EQ(jobs[i].result, Z_OK) << i;
        EXPECT_EQ(outputs[i], data) << i;
    }
}

}  // namespace
}  // namespace vesk2
