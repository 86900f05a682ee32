/*
 * Checks thread creation, naming, attributes and restart by letting real threads report what they
 * see of themselves. The entry function writes into a record on the test's own stack, so the test
 * must join before it reads the plain fields or lets the record go out of scope. The death tests
 * then break the order of create, join and clear, or of start and join, that the other tests keep.
 */
#include "vesk2/platform/hox_thread.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

namespace vesk2 {
namespace {

struct Seen {
    std::atomic<uint64_t> self{0};
    char name[16] = {};
    size_t stack = 0;
};

// Asks pthreads rather than the library, so the name and stack size are those the running thread
// really has. If the attributes cannot be read, the stack stays 0.
void Observe(void* argument) {
    auto* seen = static_cast<Seen*>(argument);
    seen->self = HoxThreadSelf();
    pthread_getname_np(pthread_self(), seen->name, sizeof(seen->name));
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &seen->stack);
        pthread_attr_destroy(&attributes);
    }
}

TEST(HoxThread, NamesThreadsAndCutsLongNames) {
    struct Case {
        const char* given;  // null for no attributes at all
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "HoxPlatformThre"},  // the default name, cut like any other
        {"", "HoxPlatformThre"},
        {"QelVeskZlib0", "QelVeskZlib0"},
        {"abcdefghijklmnopqrst", "abcdefghijklmno"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given == nullptr ? "(no attributes)" : c.given);
        HoxThreadAttributes attributes;
        if (c.given != nullptr) std::strncpy(attributes.name, c.given, 15);
        // For the 20-letter case all 16 bytes become a to p with no terminator, so creation has to
        // stop at the array's end by itself; 15 letters and a terminator are expected back.
        if (c.given != nullptr && std::strlen(c.given) > 15) {
            // A full-length name without a terminator in the record.
            std::memcpy(attributes.name, c.given, 16);
        }
        HoxThread thread;
        Seen seen;
        ASSERT_EQ(
            HoxThreadCreate(&thread, c.given == nullptr ? nullptr : &attributes, Observe, &seen),
            0);
        // The id is taken before the clear, after which the record answers 0.
        const uint64_t id = HoxThreadId(&thread);
        HoxThreadJoin(&thread);
        EXPECT_STREQ(thread.name, c.expected);
        EXPECT_STREQ(seen.name, c.expected);
        EXPECT_TRUE(HoxThreadEqual(seen.self, id));
        HoxThreadClear(&thread);
        EXPECT_EQ(HoxThreadId(&thread), 0u);
    }
}

TEST(HoxThread, ConsolePrioritiesMasksAndSmallStacksNeverFailCreation) {
    HoxThreadAttributes attributes;
    attributes.priority = 700;
    attributes.affinityMask = int64_t{1} << 62;  // no such processor here
    attributes.stackSize = 0x4000;
    HoxThread thread;
    Seen seen;
    ASSERT_EQ(HoxThreadCreate(&thread, &attributes, Observe, &seen), 0);
    const uint64_t id = HoxThreadId(&thread);
    // Both getters must return the values as requested, 700 and bit 62, even though this host has
    // no such processor.
    EXPECT_EQ(HoxThreadGetPriority(id), 700);
    EXPECT_EQ(HoxThreadGetAffinity(id), uint64_t{1} << 62);
    HoxThreadJoin(&thread);
    EXPECT_GE(seen.stack, static_cast<size_t>(kHoxMinimumStackSize));
}

TEST(HoxThread, RefusesANullRecordOrEntry) {
    HoxThread thread;
    EXPECT_EQ(HoxThreadCreate(nullptr, nullptr, Observe, nullptr),
              static_cast<int32_t>(0x80020016u));
    EXPECT_EQ(HoxThreadCreate(&thread, nullptr, nullptr, nullptr),
              static_cast<int32_t>(0x80020016u));
    // Id 0 stands for no thread and matches no running one.
    EXPECT_FALSE(HoxThreadEqual(0, HoxThreadSelf()));
    EXPECT_TRUE(HoxThreadEqual(HoxThreadSelf(), HoxThreadSelf()));
}

TEST(HoxThread, PrioritySettersOnTheCallingThreadAreReported) {
    HoxThreadSetPriority(HoxThreadSelf(), 260);
    EXPECT_EQ(HoxThreadGetSelfPriority(), 260);
    // The calling thread outlives this test, so a priority of 260 would otherwise carry over into
    // later ones.
    HoxThreadSetPriority(HoxThreadSelf(), 0);
    EXPECT_NE(HoxThreadGetSelfAffinity(), 0u);
}

void CountOnce(void* argument) {
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
}

TEST(HoxThreadObject, RunsAndCanBeStartedAgainAfterJoin) {
    std::atomic<int> runs{0};
    HoxThreadObject object("worker", 0, 0);
    EXPECT_STREQ(object.attributes().name, "worker");
    object.start(CountOnce, &runs);
    object.join();
    object.start(CountOnce, &runs);
    object.join();
    EXPECT_EQ(runs.load(), 2);
    EXPECT_FALSE(object.isCurrent());
}

}  // namespace
}  // namespace vesk2

namespace vesk2 {
namespace {

void Nothing(void*) {}

void StartTwice() {
    HoxThreadObject object;
    object.start(Nothing, nullptr);
    object.start(Nothing, nullptr);
}

void JoinAClearedRecord() {
    HoxThread thread;
    HoxThreadCreate(&thread, nullptr, Nothing, nullptr);
    HoxThreadJoin(&thread);
    HoxThreadClear(&thread);
    HoxThreadJoin(&thread);
}

// The threadsafe style runs each statement in a freshly started process, and the empty pattern
// accepts any error output, so only the death itself is checked.
TEST(HoxThreadDeathTest, MisusedThreadsTrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(HoxThreadJoin(nullptr), "");
    EXPECT_DEATH(HoxThreadId(nullptr), "");
    EXPECT_DEATH(JoinAClearedRecord(), "");
    EXPECT_DEATH(StartTwice(), "");
    // An object that was never started traps when destroyed, while one that was started and joined
    // is destroyed normally.
    EXPECT_DEATH(delete new HoxThreadObject(), "");
}

}  // namespace
}  // namespace vesk2
