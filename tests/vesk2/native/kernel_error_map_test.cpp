/*
 * Checks the number translations behind the error statuses. A host errno is first renumbered to
 * the console's numbering, then placed in a kernel error of the form 0x8002xxxx, and that is
 * finally mapped to a status or passed through. Results of -1 take a different route through the
 * thread's errno, and 64-bit results count as errors when they are negative.
 */
#include "vesk2/native/kernel_error_map.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "vesk2/platform/kernel_error.h"

namespace vesk2 {
namespace {

TEST(KernelErrorMap, MapsKernelCodesPlainErrnosAndPassesTheRest) {
    struct Case {
        int32_t result;
        QelVeskStatus status;
    };
    // The low digits of a kernel code are the console errno in hexadecimal: 0x80020011 carries 17,
    // "exists". The two input forms are not treated alike, since 0x8002000D becomes the access
    // status while a plain 13 is just negated to 0xFFFFFFF3.
    const Case cases[] = {
        {0, QEL_VESK_OK},
        {static_cast<int32_t>(0x80020001u), QEL_VESK_ERROR_ACCESS},
        {static_cast<int32_t>(0x80020002u), QEL_VESK_ERROR_BAD_PATH},
        {static_cast<int32_t>(0x80020009u), QEL_VESK_ERROR_BAD_FH},
        {static_cast<int32_t>(0x8002000Du), QEL_VESK_ERROR_ACCESS},
        {static_cast<int32_t>(0x80020010u), QEL_VESK_ERROR_BUSY},
        {static_cast<int32_t>(0x80020011u), QEL_VESK_ERROR_EXISTS},
        {static_cast<int32_t>(0x80020013u), QEL_VESK_ERROR_MEDIA_GONE},
        {static_cast<int32_t>(0x80020014u), QEL_VESK_ERROR_NOT_A_DIRECTORY},
        {static_cast<int32_t>(0x80020015u), QEL_VESK_ERROR_NOT_A_FILE},
        {static_cast<int32_t>(0x80020016u), QEL_VESK_ERROR_BAD_PATH},
        {static_cast<int32_t>(0x8002001Bu), QEL_VESK_ERROR_BAD_SIZE},
        {static_cast<int32_t>(0x8002001Eu), QEL_VESK_ERROR_READ_ONLY},
        {static_cast<int32_t>(0x80020022u), QEL_VESK_ERROR_EOF},
        {static_cast<int32_t>(0x8002002Du), QEL_VESK_ERROR_BAD_PATH},
        {static_cast<int32_t>(0x8002003Cu), QEL_VESK_ERROR_TIMEOUT},
        {static_cast<int32_t>(0x8002003Fu), QEL_VESK_ERROR_BAD_PATH},
        {static_cast<int32_t>(0x80020042u), QEL_VESK_ERROR_ACCESS},
        {static_cast<int32_t>(0x8002004Eu), QEL_VESK_ERROR_MEDIA_GONE},
        {static_cast<int32_t>(0x80020059u), QEL_VESK_ERROR_BAD_PATH},
        // Unlisted kernel codes, library codes and other negatives pass unchanged.
        {static_cast<int32_t>(0x80020004u), 0x80020004u},
        {static_cast<int32_t>(0x8002001Cu), 0x8002001Cu},
        {static_cast<int32_t>(QEL_VESK_ERROR_BAD_OFFSET), QEL_VESK_ERROR_BAD_OFFSET},
        {-2, 0xFFFFFFFEu},
        // Plain errno values: four are mapped, the others negated.
        {2, QEL_VESK_ERROR_BAD_PATH},
        {20, QEL_VESK_ERROR_NOT_A_DIRECTORY},
        {21, QEL_VESK_ERROR_NOT_A_FILE},
        {63, QEL_VESK_ERROR_BAD_PATH},
        {13, 0xFFFFFFF3u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KernelErrorToVesk(c.result), c.status) << std::hex << c.result;
    }
}

TEST(KernelErrorMap, MinusOneReadsTheThreadsErrno) {
    // With no errno to read, -1 itself comes through as 0xFFFFFFFF. It is cleared first because
    // earlier calls may have left a value behind.
    errno = 0;
    EXPECT_EQ(KernelErrorToVesk(-1), 0xFFFFFFFFu);
    errno = ENOENT;
    EXPECT_EQ(KernelErrorToVesk(-1), QEL_VESK_ERROR_BAD_PATH);
    errno = ENAMETOOLONG;  // renumbered to the console's 63 first
    EXPECT_EQ(KernelErrorToVesk(-1), QEL_VESK_ERROR_BAD_PATH);
    errno = EACCES;
    // Errno 13 is not among the mapped plain values, so it is negated: -13 is 0xFFFFFFF3.
    EXPECT_EQ(KernelErrorToVesk(-1), 0xFFFFFFF3u);
    // Leaves no stale error for later tests on this thread.
    errno = 0;
}

TEST(KernelErrorMap, SixtyFourBitResultsAreMappedOnlyWhenNegative) {
    // As a 64-bit number this is positive, 2,147,614,722. The cast to int32_t in the next check
    // makes the same bits negative, and only then do they count as an error.
    EXPECT_EQ(KernelResultStatus(0x80020002LL), QEL_VESK_OK);  // a large count, not an error
    EXPECT_EQ(KernelResultStatus(static_cast<int32_t>(0x80020002u)), QEL_VESK_ERROR_BAD_PATH);
    EXPECT_EQ(KernelResultStatus(5), QEL_VESK_OK);
}

TEST(HostErrno, RenumbersToTheConsoleAndFoldsTheUnknown) {
    struct Case {
        int host;
        int32_t console;
    };
    // The numbers cannot be converted by a fixed offset: on Linux EAGAIN is 11 and EDEADLK is 35,
    // and the console has them the other way round. The last two rows have no counterpart in the
    // table and fold into 5.
    const Case cases[] = {
        {EPERM, 1},      {ENOENT, 2},       {EACCES, 13},     {EEXIST, 17},       {ENOSPC, 28},
        {ERANGE, 34},    {EAGAIN, 35},      {EDEADLK, 11},    {ENAMETOOLONG, 63}, {ENOSYS, 78},
        {ENOTEMPTY, 66}, {EBADMSG, 89},     {EOPNOTSUPP, 45}, {ETIMEDOUT, 60},    {ELOOP, 62},
        {EDQUOT, 69},    {EHOSTUNREACH, 5}, {ENOTSOCK, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(ConsoleErrnoFromHost(c.host), c.console) << c.host;
    // 17 is 0x11, added to the base 0x80020000.
    EXPECT_EQ(KernelErrorFromHost(EEXIST), static_cast<int32_t>(0x80020011u));
}

}  // namespace
}  // namespace vesk2
