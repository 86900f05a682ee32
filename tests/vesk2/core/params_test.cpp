/*
 * Exercises starting the library with good and bad parameter records, updating the parameters
 * while it runs, and the global and per-thread default op attributes. Refused starts must print
 * their reason and leave the library stopped. The attribute tests check that a thread's default
 * takes precedence over the global one and that both setters are traced. Parameters, trace flags
 * and the global default are shared by the process, so the tests undo what they change.
 */
#include "vesk2/core/params.h"

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/vesk2/capture.h"
#include "support/vesk2/library.h"

namespace vesk2 {
namespace {

using vesk2test::Library;
using vesk2test::PrintCapture;

TEST(Params, RefusedRecordsSayWhyAndLeaveTheLibraryStopped) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    // The fixture has already started the library; it is stopped here so that each case can
    // attempt a start of its own.
    qelVeskTerminate();
    const char* const kReserved =
        "VESK2 ERROR: A reserved, padding, or extraFlags field is not zero.\n";
    struct Case {
        void (*change)(QelVeskParams&);
        QelVeskStatus expected;
        const char* message;
    } cases[] = {
        {[](QelVeskParams& p) { p.paramsSize = 175; }, QEL_VESK_ERROR_BAD_SIZE,
         "qelVeskInitialize: Unsupported paramsSize (175, most recent is 176).\n"},
        {[](QelVeskParams& p) { p.reserved0 = 2; }, QEL_VESK_ERROR_BAD_SIZE, kReserved},
        {[](QelVeskParams& p) { p.padding[1] = 1; }, QEL_VESK_ERROR_BAD_SIZE, kReserved},
        {[](QelVeskParams& p) { p.reserved4 = 1; }, QEL_VESK_ERROR_BAD_SIZE, kReserved},
        {[](QelVeskParams& p) { p.reserved0 = 1; }, QEL_VESK_OK, ""},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's bad field out of the next.
        QelVeskParams params = library.params();
        c.change(params);
        // Attached to the record before the start reads it, because the messages are printed
        // during the start itself.
        PrintCapture capture(&params);
        EXPECT_EQ(qelVeskInitialize(&params), c.expected) << c.message;
        EXPECT_EQ(capture.take(), c.message);
        // With a null record the call serves as a query for whether the library is running.
        EXPECT_EQ(qelVeskGetParams(nullptr), c.expected == QEL_VESK_OK);
        if (c.expected == QEL_VESK_OK) qelVeskTerminate();
    }
    // With the api trace bit the start is traced right after the copy, before its checks.
    QelVeskParams traced = library.params();
    traced.traceFlags = kTraceApi;
    traced.reserved0 = 2;
    {
        PrintCapture capture(&traced);
        EXPECT_EQ(qelVeskInitialize(&traced), QEL_VESK_ERROR_BAD_SIZE);
        const std::string printed = capture.take();
        const size_t line = printed.find(" qelVeskInitialize \n");
        EXPECT_NE(line, std::string::npos) << printed;
        EXPECT_LT(line, printed.find(kReserved)) << printed;
    }
    // The refused start had already copied its trace bit into the global record, so it is cleared
    // before the library starts again.
    StoreRelaxed(g_VeskParams.traceFlags, 0u);
    QelVeskParams params = library.params();
    ASSERT_EQ(qelVeskInitialize(&params), QEL_VESK_OK);
}

TEST(Params, AnUpdateChangesOnlyTheRunTimeFieldsAndKeepsTheirDefaults) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    QelVeskParams update = library.params();
    // Zero asks for the default, which comes back below as 0x80000. A priority of -1 likewise
    // becomes 700, while 100 is taken as given.
    update.maxChunkSize = 0;
    update.threadPriority[0] = 100;
    update.threadPriority[1] = -1;
    update.threadAffinity[2] = 3;
    // The path limit and the I/O thread count are fixed at the start; the update leaves them at
    // 1024 and 1.
    update.pathMax = 100;
    update.ioThreadCount = 3;
    qelVeskUpdateParams(&update);
    QelVeskParams out{};
    ASSERT_TRUE(qelVeskGetParams(&out));
    EXPECT_EQ(out.maxChunkSize, 0x80000u);
    EXPECT_EQ(out.threadPriority[0], 100);
    EXPECT_EQ(out.threadPriority[1], 700);
    EXPECT_EQ(out.threadAffinity[2], 3);
    EXPECT_EQ(out.pathMax, 1024);
    EXPECT_EQ(out.ioThreadCount, 1u);
    EXPECT_NE(out.pMemcpy, nullptr);
    update.maxChunkSize = 4096;
    // A wrong paramsSize refuses the whole update, so the otherwise usable 4096 is not taken over.
    update.paramsSize = 175;
    qelVeskUpdateParams(&update);
    ASSERT_TRUE(qelVeskGetParams(&out));
    EXPECT_EQ(out.maxChunkSize, 0x80000u);
}

TEST(DefaultOpAttr, AZeroRecordClearsTheGlobalDefaultButSetsAThreadDefault) {
    QelVeskOpAttr attr{};
    attr.deadline = 77;
    attr.priority = -3;
    qelVeskSetGlobalDefaultOpAttr(&attr);
    // A new thread begins without a default of its own, so it sees the global one first. Joining
    // it at once keeps the checks in order.
    std::thread([] {
        QelVeskOpAttr out{};
        EXPECT_FALSE(qelVeskGetThreadDefaultOpAttr(&out));
        qelVeskGetDefaultOpAttr(&out);
        EXPECT_EQ(out.deadline, 77);
        EXPECT_EQ(out.priority, -3);
        const QelVeskOpAttr zero{};
        // For a thread, an all-zero record counts as a default that is set; only null removes it.
        qelVeskSetThreadDefaultOpAttr(&zero);
        EXPECT_TRUE(qelVeskGetThreadDefaultOpAttr(&out));
        qelVeskGetDefaultOpAttr(&out);
        EXPECT_EQ(out.deadline, 0);  // the thread's zeros hide the global default
        qelVeskSetThreadDefaultOpAttr(nullptr);
        EXPECT_FALSE(qelVeskGetThreadDefaultOpAttr(&out));
    }).join();
    QelVeskOpAttr out{};
    EXPECT_TRUE(qelVeskGetGlobalDefaultOpAttr(&out));
    EXPECT_EQ(out.deadline, 77);
    const QelVeskOpAttr zero{};
    // For the global default an all-zero record means none, unlike in the thread above.
    qelVeskSetGlobalDefaultOpAttr(&zero);
    // A nonzero value shows that the getter clears the record even when it returns false.
    out.deadline = 5;
    EXPECT_FALSE(qelVeskGetGlobalDefaultOpAttr(&out));
    EXPECT_EQ(out.deadline, 0);
    qelVeskGetDefaultOpAttr(&out);
    EXPECT_EQ(out.deadline, 0);
}

TEST(DefaultOpAttr, SettersAreTracedUnderTheApiBit) {
    vesk2test::LibraryOptions options;
    options.traceFlags = kTraceApi;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    PrintCapture capture;
    qelVeskSetThreadDefaultOpAttr(nullptr);
    qelVeskSetGlobalDefaultOpAttr(nullptr);
    const std::string printed = capture.take();
    EXPECT_NE(printed.find(" vesk2/api   0x"), std::string::npos) << printed;
    EXPECT_NE(printed.find(" qelVeskSetThreadDefaultOpAttr \n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(" qelVeskSetGlobalDefaultOpAttr \n"), std::string::npos) << printed;
    // The bit is read on each call, so clearing it silences the setter without a restart.
    StoreRelaxed(g_VeskParams.traceFlags, 0u);
    qelVeskSetGlobalDefaultOpAttr(nullptr);
    EXPECT_EQ(capture.take(), "");
}

}  // namespace
}  // namespace vesk2
