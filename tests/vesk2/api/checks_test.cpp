// Argument checks at issue, the parameter record, and callbacks that nest.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

// Each case breaks one rule, and the file's contents are compared afterwards to show that no
// refused list wrote even part of its data. A zero sum is no excuse for a negative length: 5 and
// -5 are refused. A null pointer of length zero is refused beside a buffer of four bytes, yet
// accepted when the whole list moves nothing.
TEST(Checks, BufferListsAreCheckedBeforeAnyPieceIsMade) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    WriteFile(dir.file("f"), std::string(100, 'q'));
    QelVeskFH fh = 0;
    QelVeskOpenParams params{};
    params.openFlags = QEL_VESK_O_READ | QEL_VESK_O_WRITE;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir.file("f").c_str(), &params), QEL_VESK_OK);
    char a[16], b[16];
    struct Case {
        const char* what;
        std::vector<QelVeskBuffer> iov;
        bool nullList;
        int64_t offset;
        QelVeskStatus expected;
    } cases[] = {
        {"no list", {{a, 1}}, true, 0, QEL_VESK_ERROR_BAD_PTR},
        {"nine buffers", std::vector<QelVeskBuffer>(9, {a, 1}), false, 0,
         QEL_VESK_ERROR_BAD_IOVCNT},
        {"lengths cancelling out", {{a, 5}, {b, -5}}, false, 0, QEL_VESK_ERROR_BAD_SIZE},
        {"negative then positive", {{a, -5}, {b, 10}}, false, 10, QEL_VESK_ERROR_BAD_SIZE},
        {"sum wraps", {{a, INT64_MAX}, {b, 2}}, false, 0, QEL_VESK_ERROR_BAD_SIZE},
        {"end wraps", {{a, 10}}, false, INT64_MAX - 5, QEL_VESK_ERROR_BAD_OFFSET},
        {"negative offset", {{a, 10}}, false, -1, QEL_VESK_ERROR_BAD_OFFSET},
        {"null data", {{a, 4}, {nullptr, 0}}, false, 0, QEL_VESK_ERROR_BAD_PTR},
        {"nothing to move", {{nullptr, 0}}, false, 0, QEL_VESK_OK},
    };
    for (const Case& c : cases) {
        // A refused list still yields an op, and its status comes out of the wait rather than out
        // of the issuing call.
        const QelVeskOp op = qelVeskFHPwritev(nullptr, fh, c.nullList ? nullptr : c.iov.data(),
                                              static_cast<int32_t>(c.iov.size()), c.offset);
        EXPECT_EQ(qelVeskOpSyncWait(op), c.expected) << c.what;
    }
    EXPECT_EQ(ReadFile(dir.file("f")), std::string(100, 'q'));  // nothing was written
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

// No Library object is made here, so every call runs with the library not started: file handles
// must still work, but only those given out in this state.
TEST(Checks, LibraryHandlesMeanNothingBeforeTheStart) {
    ScratchDir dir;
    WriteFile(dir.file("f"), "data");
    char out[8];
    // A handle kept from a past run must not reach the file that now holds its slot.
    EXPECT_EQ(qelVeskFHReadSync(nullptr, 0x00018000u, out, 4),
              QEL_VESK_RESULT64(QEL_VESK_ERROR_BAD_FH));
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, 0), QEL_VESK_ERROR_BAD_FH);
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir.file("f").c_str(), nullptr), QEL_VESK_OK);
    // The upper 24 bits mark a handle given out before the start; the low byte is left out of the
    // comparison because it may vary.
    EXPECT_EQ(fh & 0xFFFFFF00u, 0x7FFF8000u);
    // Eight bytes are asked of a four-byte file, so the count stops at 4.
    EXPECT_EQ(qelVeskFHReadSync(nullptr, fh, out, 8), 4);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    EXPECT_EQ(qelVeskFHToFileno(fh), -1);
}

TEST(Checks, WaitsWithDeadlinesTimeOutOrSaturate) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    bool exists = false;
    // Suspending before the issue keeps the op pending, so the time-out below does not depend on
    // how fast a thread picks it up.
    qelVeskSuspend();
    const QelVeskOp op = qelVeskExists(nullptr, dir.path().c_str(), &exists);
    EXPECT_EQ(qelVeskOpWaitUntil(op, qelVeskTimeNow() - 1), QEL_VESK_ERROR_TIMEOUT);
    // A time-out ends only the wait: the op stays in progress and can be waited for again.
    EXPECT_EQ(qelVeskOpGetError(op), QEL_VESK_IN_PROGRESS);
    qelVeskResume();
    // The largest deadline has to act as one far ahead. If converting it overflowed, it could land
    // in the past and time out at once.
    EXPECT_EQ(qelVeskOpWaitUntil(op, INT64_MAX), QEL_VESK_OK);
    EXPECT_EQ(qelVeskOpWaitUntil(op, 0), QEL_VESK_OK);  // done: the error, not a time-out
    EXPECT_TRUE(exists);
    qelVeskOpDelete(op);
    // Once deleted, the handle is stale: a wait reports a bad op, while the completeness query
    // says true, so a loop polling it ends.
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_ERROR_BAD_OP);
    EXPECT_TRUE(qelVeskOpIsComplete(op));
}

TEST(Checks, AFailedPrefetchOfAnEmptyPathFreesItsHandle) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    EXPECT_EQ(qelVeskOpSyncWait(qelVeskCachePrefetchFile(nullptr, "")), QEL_VESK_ERROR_BAD_PATH);
    // With a null array and a count of zero the call serves purely as a counter of open handles.
    EXPECT_EQ(qelVeskGetAllFHs(nullptr, 0), 0u);
    ScratchDir dir;
    WriteFile(dir.file("f"), "data");
    EXPECT_EQ(qelVeskCachePrefetchFileSync(nullptr, dir.file("f").c_str()),
              QEL_VESK_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(qelVeskGetAllFHs(nullptr, 0), 0u);
}

// Zeros take the defaults 1, 1 and 2; the values 2, 3 and 3 pass unchanged; 5, 7 and 4 are cut
// down to those same limits. A path limit of 2000 likewise comes back as 1024.
TEST(Checks, TheParameterRecordTakesItsDefaultsAndLimits) {
    struct Case {
        uint32_t queues, threads;
        uint8_t decompressors;
        uint32_t expectQueues, expectThreads;
        uint8_t expectDecompressors;
    } cases[] = {{0, 0, 0, 1, 1, 2}, {2, 3, 3, 2, 3, 3}, {5, 7, 4, 2, 3, 3}};
    for (const Case& c : cases) {
        Library library;
        ASSERT_EQ(library.status(), QEL_VESK_OK);
        // The Library object has already started the library, so it is stopped and then started
        // again from a copy of the same record with only the tested fields changed.
        qelVeskTerminate();
        QelVeskParams params = library.params();
        params.ioQueueCount = c.queues;
        params.ioThreadCount = c.threads;
        params.decompressorThreadCount = c.decompressors;
        params.pathMax = 2000;
        ASSERT_EQ(qelVeskInitialize(&params), QEL_VESK_OK);
        QelVeskParams out{};
        ASSERT_TRUE(qelVeskGetParams(&out));
        EXPECT_EQ(out.ioQueueCount, c.expectQueues);
        EXPECT_EQ(out.ioThreadCount, c.expectThreads);
        EXPECT_EQ(out.decompressorThreadCount, c.expectDecompressors);
        EXPECT_EQ(out.pathMax, 1024);
        EXPECT_EQ(out.maxChunkSize, 0x80000u);
        EXPECT_EQ(out.paramsSize & 1, 1);
        // A record read back, refused for a reserved field, leaves the library stopped.
        qelVeskTerminate();
        out.reserved0 = 2;
        EXPECT_EQ(qelVeskInitialize(&out), QEL_VESK_ERROR_BAD_SIZE);
        EXPECT_FALSE(qelVeskGetParams(nullptr));
        // The record accepted earlier must start the library again, which shows that the refusal
        // left nothing behind to block a new start.
        ASSERT_EQ(qelVeskInitialize(&params), QEL_VESK_OK);
    }
}

// Carries the op handles and the results of the waits made inside the callbacks back to the test.
// The statuses are preset so that a wait that did not happen cannot pass for a success.
struct Nesting {
    QelVeskOp outer = 0;
    QelVeskOp inner = 0;
    QelVeskStatus innerWait = 0xFFFFFFFFu;
    QelVeskStatus outerWaitAfterInner = 0xFFFFFFFFu;
};

uint32_t InnerCallback(void* context, QelVeskOp op, uint32_t event, uint32_t) {
    auto* n = static_cast<Nesting*>(context);
    // Uses the op passed in, not n->inner, which is assigned only after the issuing call returns
    // and so after this callback has run.
    if (event == QEL_VESK_OP_EVENT_COMPLETE) n->innerWait = qelVeskOpWait(op);
    return 0;
}

uint32_t OuterCallback(void* context, QelVeskOp op, uint32_t event, uint32_t) {
    auto* n = static_cast<Nesting*>(context);
    if (event != QEL_VESK_OP_EVENT_COMPLETE) return 0;
    QelVeskOpAttr attr{};
    attr.pCallback = InnerCallback;
    attr.pCallbackContext = n;
    // Fails at issue: its callback runs nested, on this thread, inside this one.
    n->inner = qelVeskFileExists(&attr, "", nullptr);
    // The outer op must still count as the one whose callback runs on this thread. If the nested
    // callback had wiped that mark, this wait could block on an op that is itself waiting for this
    // callback to return.
    n->outerWaitAfterInner = qelVeskOpWait(op);
    // Nobody else waits for or deletes the inner op, so without this line the count of live ops at
    // the end of the test would be 1.
    qelVeskOpDelete(n->inner);
    return 0;
}

TEST(Checks, ACallbackInsideACallbackStillWaitsOnItsOwnOpAtOnce) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    Nesting n;
    QelVeskOpAttr attr{};
    attr.pCallback = OuterCallback;
    attr.pCallbackContext = &n;
    bool exists = false;
    n.outer = qelVeskExists(&attr, dir.path().c_str(), &exists);
    // The fields of n are read right after this, which relies on the outer callback having
    // finished by the time the wait returns.
    EXPECT_EQ(qelVeskOpSyncWait(n.outer), QEL_VESK_OK);
    EXPECT_TRUE(exists);
    EXPECT_EQ(n.innerWait, QEL_VESK_ERROR_BAD_PTR);
    EXPECT_EQ(n.outerWaitAfterInner, QEL_VESK_OK);
    EXPECT_EQ(qelVeskGetAllOps(nullptr, 0), 0u);
}

}  // namespace
}  // namespace vesk2test
