// Pass-through mode and fileno handles: before the start the synchronous calls go straight to
// the kernel, and files opened that way are named by slots of a small descriptor table that
// keep working once the library runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

// A fileno handle is this base plus its slot number, so slot 1 is 0x7FFF8001.
constexpr uint32_t kFirstFileno = 0x7FFF8000u;

// No Library is constructed here, so each open runs in pass-through mode. Closing a frees slot 0
// while b still holds slot 1, and the next open must take slot 0 again instead of moving on to
// slot 2.
TEST(PassThrough, FilesOpenedBeforeTheStartTakeTheFirstFreeSlot) {
    ScratchDir dir;
    WriteFile(dir.file("f"), "data");
    const std::string path = dir.file("f");
    QelVeskFH a = 0, b = 0, c = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &a, path.c_str(), nullptr), QEL_VESK_OK);
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &b, path.c_str(), nullptr), QEL_VESK_OK);
    EXPECT_EQ(a, kFirstFileno);
    EXPECT_EQ(b, kFirstFileno + 1);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, a), QEL_VESK_OK);
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &c, path.c_str(), nullptr), QEL_VESK_OK);
    EXPECT_EQ(c, kFirstFileno);

    // A full table refuses the open and keeps no descriptor of it.
    std::vector<QelVeskFH> handles;
    QelVeskFH next = 0;
    // The bound of 300 lies above what the table can hold, so the loop ends even if no open is
    // ever refused.
    while (handles.size() < 300 &&
           qelVeskFHOpenSync(nullptr, &next, path.c_str(), nullptr) == QEL_VESK_OK) {
        handles.push_back(next);
    }
    // b and c still hold two slots, so 254 more handles make a full table of 256.
    EXPECT_EQ(handles.size(), 254u);
    // Counted with the table already full, so the only thing that can change it before the second
    // count is the refused open.
    const int descriptors = OpenDescriptors();
    // The loop's last open also failed and may have written next, so a fresh value is needed to
    // show that this refusal itself sets the handle to 0.
    next = 12345;
    EXPECT_EQ(qelVeskFHOpenSync(nullptr, &next, path.c_str(), nullptr),
              QEL_VESK_ERROR_CANT_ALLOCATE_FH);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    for (const QelVeskFH h : handles) EXPECT_EQ(qelVeskFHCloseSync(nullptr, h), QEL_VESK_OK);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, b), QEL_VESK_OK);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, c), QEL_VESK_OK);
}

// One descriptor may hold several slots at once, and each entry gets its own handle. Releasing a
// handle only empties its slot; the descriptor stays with the caller, who closes it at the end.
TEST(PassThrough, DescriptorsEnterTheTableAsOftenAsAskedAndLeaveItUnclosed) {
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // A negative descriptor takes no slot and gives 0, which the table of cases below lists as an
    // invalid handle.
    EXPECT_EQ(qelVeskFilenoToFH(-1), 0u);
    const QelVeskFH first = qelVeskFilenoToFH(fd);
    const QelVeskFH second = qelVeskFilenoToFH(fd);
    EXPECT_NE(first, second);
    EXPECT_EQ(qelVeskFHToFileno(first), fd);
    EXPECT_EQ(qelVeskFHToFileno(second), fd);
    EXPECT_EQ(qelVeskFilenoRelease(first), 0);
    EXPECT_EQ(qelVeskFilenoRelease(second), 0);
    EXPECT_EQ(qelVeskFHToFileno(first), -1);
    // F_GETFD returns the descriptor flags, which are 0 because the open did not ask for
    // close-on-exec. A closed descriptor would give -1.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0);  // still open
    close(fd);

    // Validity is judged from the bit pattern alone. The kind sits in bits 14 and 15: 0x8005 >> 14
    // is 2, 0xC005 >> 14 is 3 and 0x0005 >> 14 is 0.
    struct Case {
        uint32_t handle;
        bool valid;
    } cases[] = {
        {0x7FFF8005u, true},   // a fileno handle, its slot in use or not
        {0x7FFFC005u, true},   // the same shape of kind 3
        {0, false},            //
        {0xFFFF8005u, false},  // bit 31 set
        {0x7FFF0005u, false},  // kind 0
    };
    for (const Case& c : cases) EXPECT_EQ(qelVeskIsValidHandle(c.handle), c.valid) << c.handle;
}

// A vectored transfer ends at the first short piece: the count then tells exactly the bytes in
// front, and nothing is asked of a descriptor that has given all it had.
TEST(PassThrough, VectoredTransfersFillBuffersInOrderAndStopShort) {
    ScratchDir dir;
    std::string bytes;
    for (int i = 0; i < 30; ++i) bytes += static_cast<char>('a' + i % 26);
    WriteFile(dir.file("f"), bytes);
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir.file("f").c_str(), nullptr), QEL_VESK_OK);
    char x[10], y[10];
    const QelVeskBuffer both[] = {{x, 10}, {y, 10}};
    EXPECT_EQ(qelVeskFHReadvSync(nullptr, fh, both, 2), 20);
    EXPECT_EQ(std::string(x, 10) + std::string(y, 10), bytes.substr(0, 20));
    // The positional read starts at byte 5 although the read before it left the file position at
    // 20.
    EXPECT_EQ(qelVeskFHPreadvSync(nullptr, fh, both, 2, 5), 20);
    EXPECT_EQ(std::string(x, 10) + std::string(y, 10), bytes.substr(5, 20));
    // The second buffer cannot be filled, but 10 bytes have already arrived, so the call reports
    // those 10 and not an error.
    const QelVeskBuffer firstOnly[] = {{x, 10}, {nullptr, 10}};
    EXPECT_EQ(qelVeskFHPreadvSync(nullptr, fh, firstOnly, 2, 0), 10);
    // A null vector with a count of 2 is an error, while a count of 0 transfers nothing and
    // succeeds.
    EXPECT_EQ(qelVeskFHPreadvSync(nullptr, fh, nullptr, 2, 0),
              QEL_VESK_RESULT64(QEL_VESK_ERROR_BAD_PTR));
    EXPECT_EQ(qelVeskFHPreadvSync(nullptr, fh, both, 0, 0), 0);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);

    int ends[2];
    // The write end stays open, so an empty pipe is not at its end. O_NONBLOCK keeps a further
    // read from hanging the test.
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    ASSERT_EQ(write(ends[1], "12345", 5), 5);
    const QelVeskFH reader = qelVeskFilenoToFH(ends[0]);
    std::memset(y, 0, sizeof(y));
    // The first buffer gets 5 of its 10 bytes, which ends the transfer before the second buffer is
    // tried.
    EXPECT_EQ(qelVeskFHReadvSync(nullptr, reader, both, 2), 5);
    EXPECT_EQ(std::string(x, 5), "12345");
    // Closing the handle closes the read end too, unlike a release, so only the write end is left
    // to close by hand.
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, reader), QEL_VESK_OK);
    close(ends[1]);
}

TEST(PassThrough, PathTwinsAnswerLikeTheKernel) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    char out[4];
    EXPECT_EQ(qelVeskFileGetSizeSync(nullptr, dir.file("d").c_str()), 0);
    // The length of -1 is bad as well, but the missing path decides the error. The same length on
    // an existing file gives BAD_SIZE below.
    EXPECT_EQ(qelVeskFileReadSync(nullptr, dir.file("none").c_str(), out, -1, 0),
              QEL_VESK_RESULT64(QEL_VESK_ERROR_BAD_PATH));
    // The file does not exist yet: the write creates it, and the two bytes before offset 2 read
    // back as zeros.
    EXPECT_EQ(qelVeskFileWriteSync(nullptr, dir.file("w").c_str(), "abc", 3, 2), 3);
    // The length of 5 is given because a string built from the literal alone would end at the
    // first zero byte.
    EXPECT_EQ(ReadFile(dir.file("w")), std::string("\0\0abc", 5));
    EXPECT_EQ(qelVeskFileReadSync(nullptr, dir.file("w").c_str(), out, -1, 0),
              QEL_VESK_RESULT64(QEL_VESK_ERROR_BAD_SIZE));
    // Directory handles are refused before the start, and that answer comes ahead of any complaint
    // about the null handle pointer or buffer.
    EXPECT_EQ(qelVeskDHOpenSync(nullptr, nullptr, dir.path().c_str(), nullptr, 0),
              QEL_VESK_ERROR_UNIMPLEMENTED);
}

uint32_t g_seenFlags = 0;

// The flags are read from inside the callback, while the op still exists; the synchronous call
// hands no op back to the caller.
uint32_t RecordFlags(void* /*context*/, QelVeskOp op, uint32_t event, uint32_t /*err*/) {
    if (event == QEL_VESK_OP_EVENT_COMPLETE) g_seenFlags = qelVeskOpGetAttr(op)->opflags;
    return 0;
}

TEST(PassThrough, FilenoHandlesKeepWorkingOnceTheLibraryRuns) {
    ScratchDir dir;
    WriteFile(dir.file("f"), "0123456789");
    QelVeskFH early = 0;
    QelVeskOpenParams params{};
    params.openFlags = QEL_VESK_O_READ | QEL_VESK_O_WRITE;
    // This open must come before the Library is constructed, or the handle would not be a fileno
    // handle.
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &early, dir.file("f").c_str(), &params), QEL_VESK_OK);
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    char out[4] = {};
    EXPECT_EQ(qelVeskFHPreadSync(nullptr, early, out, 3, 4), 3);
    EXPECT_EQ(std::string(out, 3), "456");
    // The positional read of bytes 4 to 6 has not moved the file position.
    EXPECT_EQ(qelVeskFHTell(early), 0);
    EXPECT_EQ(qelVeskFHTruncateSync(nullptr, early, 2), QEL_VESK_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, early), QEL_VESK_OK);

    // A library handle: an unknown whence leaves the position where it was.
    QelVeskFH fh = 0;
    QelVeskOpAttr attr{};
    attr.pCallback = RecordFlags;
    ASSERT_EQ(qelVeskFHOpenSync(&attr, &fh, dir.file("f").c_str(), nullptr), QEL_VESK_OK);
    EXPECT_EQ(g_seenFlags, 0x180u);
    // The flags seen by the callback belong to the op's own attributes; the caller's struct is not
    // written to.
    EXPECT_EQ(attr.opflags, 0u);
    EXPECT_EQ(qelVeskFHSeek(fh, 6, 0), 6);
    EXPECT_EQ(qelVeskFHSeek(fh, 100, 7), 6);
    // Two back from the end of a 10-byte file is 8, so the read of 4 that follows finds only 2
    // bytes.
    EXPECT_EQ(qelVeskFHSeek(fh, -2, 2), 8);
    EXPECT_EQ(qelVeskFHReadSync(nullptr, fh, out, 4), 2);
    EXPECT_EQ(std::string(out, 2), "89");
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
}

}  // namespace
}  // namespace vesk2test
