// The unexported attribute, control and sync calls: each issues its op, the op runs through
// the scheduler to a host call that does nothing, and the file is left as it was.
#include "vesk2/api/internal_calls.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

TEST(InternalCalls, OpsRunToTheHostAndLeaveTheFileAlone) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("f");
    WriteFile(path, "contents");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    QelVeskStat record{};
    char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char out[8] = {};
    EXPECT_EQ(qelVeskOpSyncWait(vesk2::qelVeskChangeStat(nullptr, path.c_str(), &record, 0xFFu)),
              QEL_VESK_OK);
    EXPECT_EQ(qelVeskOpSyncWait(
                  vesk2::qelVeskDevctl(nullptr, path.c_str(), 7, in, sizeof in, out, sizeof out)),
              QEL_VESK_OK);
    EXPECT_EQ(qelVeskOpSyncWait(vesk2::qelVeskSync(nullptr, path.c_str(), 0)), QEL_VESK_OK);

    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, path.c_str(), nullptr), QEL_VESK_OK);
    EXPECT_EQ(
        qelVeskOpSyncWait(vesk2::qelVeskFHIoctl(nullptr, fh, 9, in, sizeof in, out, sizeof out)),
        QEL_VESK_OK);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    // The handle is not looked up at issue: a stale one fails where the op runs.
    EXPECT_EQ(
        qelVeskOpSyncWait(vesk2::qelVeskFHIoctl(nullptr, fh, 9, in, sizeof in, out, sizeof out)),
        QEL_VESK_ERROR_BAD_FH);

    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(path), "contents");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(out[0], 0);
}

TEST(InternalCalls, PathsAreCheckedAtIssue) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    EXPECT_EQ(qelVeskOpSyncWait(vesk2::qelVeskSync(nullptr, "", 0)), QEL_VESK_ERROR_BAD_PATH);
    EXPECT_EQ(qelVeskOpSyncWait(vesk2::qelVeskDevctl(nullptr, "", 1, nullptr, 0, nullptr, 0)),
              QEL_VESK_ERROR_BAD_PATH);
}

}  // namespace
}  // namespace vesk2test
