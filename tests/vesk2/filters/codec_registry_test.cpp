/*
 * Drives the static codec registry with fake codecs whose callbacks only record what was asked of
 * them in the global g_calls, one entry per fake. The fixture owns five descriptors, clears the
 * records and allows three threads, then takes its codecs out again after the test, because the
 * registry's state outlives it. The tests compare return values and lookups with those records,
 * covering the four slots, failed starts, thread limits and the final clean-up.
 */
#include "vesk2/filters/codec_registry.h"

#include <string>

#include <gtest/gtest.h>

namespace vesk2 {
namespace {

// Codecs that record what the registry asks of them. Each test leaves the registry empty.
struct Calls {
    int inits = 0;
    int terminates = 0;
    uint8_t initThreads = 0;
    uint8_t threadCount = 0;
    int32_t initResult = 0;
};
Calls g_calls[5];

// N is a template argument so that the lambdas can reach their entry without capturing anything.
template <int N>
CodecDescriptor FakeCodec(uint32_t type, uint16_t flags) {
    return {
        .init =
            [](uint8_t threads, void*, uint64_t) {
                ++g_calls[N].inits;
                g_calls[N].initThreads = threads;
                return g_calls[N].initResult;
            },
        .terminate = [] { ++g_calls[N].terminates; },
        .setThreadCount = [](uint8_t count) { g_calls[N].threadCount = count; },
        .submit = nullptr,
        .isDone = nullptr,
        .wait = nullptr,
        .type = type,
        .limits = {0, 0},
        .alignShift = 0,
        .flags = flags,
    };
}

class CodecRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (Calls& calls : g_calls) calls = {};
        CodecRegistry::SetMaxThreads(3);
    }
    void TearDown() override {
        // The registry hands out the descriptors' own addresses, so they must leave it before the
        // fixture dies; one that was not registered just gives false.
        for (const CodecDescriptor* codec : {&a, &b, &c, &d, &e}) CodecRegistry::Unregister(*codec);
        CodecRegistry::SetMaxThreads(0);
    }

    CodecDescriptor a = FakeCodec<0>(kCodecTypeZlib, kCodecCanDecompress);
    CodecDescriptor b = FakeCodec<1>(kCodecTypeZlib, kCodecCanDecompress | 0x1);
    CodecDescriptor c = FakeCodec<2>(0x6C7A3477, kCodecCanDecompress);
    CodecDescriptor d = FakeCodec<3>(0x6C7A3477, 0x1);
    CodecDescriptor e = FakeCodec<4>(kCodecTypeZlib, kCodecCanDecompress);
};

TEST_F(CodecRegistryTest, FourSlotsThenRefusesAndFindsInSlotOrder) {
    for (const CodecDescriptor* codec : {&a, &b, &c, &d}) {
        EXPECT_EQ(CodecRegistry::Register(*codec, nullptr, 0), 0);
    }
    EXPECT_EQ(CodecRegistry::Register(e, nullptr, 0), -1);
    // The full registry is noticed before init runs, so a refused codec has nothing to undo.
    EXPECT_EQ(g_calls[4].inits, 0);
    EXPECT_EQ(g_calls[0].initThreads, 3);

    EXPECT_EQ(CodecRegistry::Find(kCodecTypeZlib, kCodecCanDecompress), &a);
    // a comes first but lacks 0x1, and all the flags asked for must be present, so the search goes
    // on to b.
    EXPECT_EQ(CodecRegistry::Find(kCodecTypeZlib, kCodecCanDecompress | 0x1), &b);
    EXPECT_EQ(CodecRegistry::Find(0x6C7A3477, kCodecCanDecompress), &c);
    EXPECT_EQ(CodecRegistry::Find(0x6C7A3477, 0x1), &d);
    EXPECT_EQ(CodecRegistry::Find(0x6C7A3477, 0x2), nullptr);

    // A freed slot is claimed again, and the order of the slots, not of registration, counts.
    EXPECT_TRUE(CodecRegistry::Unregister(a));
    EXPECT_EQ(g_calls[0].terminates, 1);
    EXPECT_FALSE(CodecRegistry::Unregister(a));
    EXPECT_EQ(g_calls[0].terminates, 1);
    EXPECT_EQ(CodecRegistry::Register(e, nullptr, 0), 0);
    // e took slot 0 from a, so it is found before b in slot 1, which matches as well and
    // registered earlier.
    EXPECT_EQ(CodecRegistry::Find(kCodecTypeZlib, kCodecCanDecompress), &e);
}

TEST_F(CodecRegistryTest, FailedStartOrMissingInitLeavesTheSlotFree) {
    // The value becomes negative as an int32_t, and Register hands it on unchanged.
    g_calls[0].initResult = 0x80020016;
    EXPECT_EQ(CodecRegistry::Register(a, nullptr, 0), static_cast<int32_t>(0x80020016));
    EXPECT_EQ(CodecRegistry::Find(kCodecTypeZlib, kCodecCanDecompress), nullptr);

    CodecDescriptor noInit = b;
    noInit.init = nullptr;
    EXPECT_EQ(CodecRegistry::Register(noInit, nullptr, 0), -1);
    EXPECT_EQ(CodecRegistry::Find(kCodecTypeZlib, kCodecCanDecompress), nullptr);

    // Four successes show that neither refusal used up one of the four slots.
    for (const CodecDescriptor* codec : {&b, &c, &d, &e}) {
        EXPECT_EQ(CodecRegistry::Register(*codec, nullptr, 0), 0);
    }
}

TEST_F(CodecRegistryTest, ThreadCountIsAtLeastOneAndAtMostTheMaximum) {
    ASSERT_EQ(CodecRegistry::Register(a, nullptr, 0), 0);
    ASSERT_EQ(CodecRegistry::Register(c, nullptr, 0), 0);
    const struct {
        uint8_t asked;
        uint8_t set;
    } cases[] = {{0, 1}, {2, 2}, {3, 3}, {7, 3}, {255, 3}};
    for (const auto& step : cases) {
        EXPECT_EQ(CodecRegistry::SetThreadCount(step.asked), step.set);
        EXPECT_EQ(CodecRegistry::GetThreadCount(), step.set);
        EXPECT_EQ(g_calls[0].threadCount, step.set);
        EXPECT_EQ(g_calls[2].threadCount, step.set);
    }
}

TEST_F(CodecRegistryTest, StopWarnsOncePerCodecLeftAndClearsTheCounts) {
    ASSERT_EQ(CodecRegistry::Register(a, nullptr, 0), 0);
    ASSERT_EQ(CodecRegistry::Register(b, nullptr, 0), 0);
    ::testing::internal::CaptureStdout();
    CodecRegistry::UnregisterAll();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "WARNING: Unregistered codec during termination\n"
              "WARNING: Unregistered codec during termination\n");
    EXPECT_EQ(g_calls[0].terminates, 1);
    EXPECT_EQ(g_calls[1].terminates, 1);
    // Flags of 0 ask for the type alone, so nullptr means that neither codec is left.
    EXPECT_EQ(CodecRegistry::Find(kCodecTypeZlib, 0), nullptr);
    EXPECT_EQ(CodecRegistry::MaxThreads(), 0);
    EXPECT_EQ(CodecRegistry::GetThreadCount(), 0);
}

}  // namespace
}  // namespace vesk2
