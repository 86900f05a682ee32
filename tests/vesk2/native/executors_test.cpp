// The native executors seen through the exported calls: what each answers at the edges, checked
// against files laid out and changed with plain POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

QelVeskStatus Finish(QelVeskOp op) {
    return qelVeskOpSyncWait(op);
}

// Opens an existing file for reading and writing through the schedulers.
QelVeskFH OpenReadWrite(const std::string& path) {
    QelVeskOpenParams params{};
    params.openFlags = QEL_VESK_O_READ | QEL_VESK_O_WRITE;
    QelVeskFH fh = 0;
    EXPECT_EQ(qelVeskFHOpenSync(nullptr, &fh, path.c_str(), &params), QEL_VESK_OK) << path;
    return fh;
}

TEST(NativeExecutors, PathQueriesTellFilesFromDirectoriesAndTakeAbsenceAsNoError) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    WriteFile(dir.file("f"), "12345");
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    struct Case {
        const char* name;
        bool exists, file, directory;
    } cases[] = {{"f", true, true, false}, {"d", true, false, true}, {"none", false, false, false}};
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        bool exists = true, file = true, directory = true;
        EXPECT_EQ(Finish(qelVeskExists(nullptr, path.c_str(), &exists)), QEL_VESK_OK) << c.name;
        EXPECT_EQ(Finish(qelVeskFileExists(nullptr, path.c_str(), &file)), QEL_VESK_OK) << c.name;
        EXPECT_EQ(Finish(qelVeskDirectoryExists(nullptr, path.c_str(), &directory)), QEL_VESK_OK)
            << c.name;
        EXPECT_EQ(exists, c.exists) << c.name;
        EXPECT_EQ(file, c.file) << c.name;
        EXPECT_EQ(directory, c.directory) << c.name;
    }
    int64_t size = -5;
    EXPECT_EQ(Finish(qelVeskFileGetSize(nullptr, dir.file("d").c_str(), &size)),
              QEL_VESK_ERROR_NOT_A_FILE);
    EXPECT_EQ(size, -5);
    EXPECT_EQ(Finish(qelVeskFileGetSize(nullptr, dir.file("f").c_str(), &size)), QEL_VESK_OK);
    EXPECT_EQ(size, 5);
}

TEST(NativeExecutors, ADirectoryOpenedAsAFileIsRefusedAndLeavesNoHandleOrDescriptor) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    const int before = OpenDescriptors();
    QelVeskFH fh = 0;
    EXPECT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir.file("d").c_str(), nullptr),
              QEL_VESK_ERROR_NOT_A_FILE);
    EXPECT_FALSE(qelVeskIsValidHandle(fh));
    EXPECT_EQ(qelVeskFHGetSize(fh), -1);
    EXPECT_EQ(OpenDescriptors(), before);
}

// The size the handle knows gates reads: at or past it a read ends without asking the kernel,
// so bytes added behind the library's back stay unseen until a write or truncate moves it.
TEST(NativeExecutors, TheKnownSizeGatesReadsAndFollowsWritesAndTruncates) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("f");
    WriteFile(path, "0123456789");
    const QelVeskFH fh = OpenReadWrite(path);
    ASSERT_NE(fh, 0u);
    EXPECT_EQ(qelVeskFHGetSize(fh), 10);

    const int outside = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(outside, 0);
    ASSERT_EQ(write(outside, "ABCDE", 5), 5);
    close(outside);

    char buffer[32] = {};
    struct Read {
        int64_t offset, length;
        QelVeskStatus status;
        int64_t count;
    } reads[] = {
        {10, 4, QEL_VESK_ERROR_EOF, 0},  // at the known size, although the file grew
        {8, 8, QEL_VESK_OK, 7},          // crosses it: the kernel gives what is there
        {3, 0, QEL_VESK_OK, 0},          // nothing asked, nothing moved
    };
    for (const Read& r : reads) {
        const QelVeskOp op = qelVeskFHPread(nullptr, fh, buffer, r.length, r.offset);
        EXPECT_EQ(qelVeskOpWait(op), r.status) << r.offset;
        EXPECT_EQ(qelVeskOpGetActualCount(op), r.count) << r.offset;
        qelVeskOpDelete(op);
    }
    EXPECT_EQ(std::string(buffer, 7), "89ABCDE");

    EXPECT_EQ(qelVeskFHPwriteSync(nullptr, fh, "xy", 2, 40), 2);
    EXPECT_EQ(qelVeskFHGetSize(fh), 42);
    EXPECT_EQ(Finish(qelVeskFHTruncate(nullptr, fh, 3)), QEL_VESK_OK);
    EXPECT_EQ(qelVeskFHGetSize(fh), 3);
    EXPECT_EQ(Finish(qelVeskFHTruncate(nullptr, fh, -1)), QEL_VESK_ERROR_BAD_SIZE);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    EXPECT_EQ(ReadFile(path), "012");
}

std::mutex g_eventsMutex;
std::vector<std::pair<uint8_t, uint16_t>> g_events;

void RecordEvent(const QelVeskProfileRecord* record) {
    if (record->event > 8) return;
    const auto* detail = static_cast<const QelVeskProfileIODetail*>(record->detail);
    const std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.emplace_back(record->event, detail->chunkId);
}

size_t CountEvents(uint8_t event, bool merge) {
    const std::lock_guard<std::mutex> lock(g_eventsMutex);
    size_t n = 0;
    for (const auto& [e, chunk] : g_events) n += e == event && (chunk == 0xFFFF) == merge;
    return n;
}

// Every kernel directory call of a listing is profiled: once by its executor, and once more
// by the merge (chunk id 0xFFFF) for the kernel's own open, reads and close.
TEST(NativeExecutors, EveryKernelDirectoryCallOfAListingIsProfiled) {
    LibraryOptions options;
    options.profile = RecordEvent;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    WriteFile(dir.file("a"), "a");
    WriteFile(dir.file("b"), "b");
    {
        const std::lock_guard<std::mutex> lock(g_eventsMutex);
        g_events.clear();
    }
    alignas(8) static uint8_t buffer[0x12000];
    QelVeskDH dh = 0;
    ASSERT_EQ(qelVeskDHOpenSync(nullptr, &dh, dir.path().c_str(), buffer, sizeof(buffer)),
              QEL_VESK_OK);
    QelVeskDirEntry entry{};
    int entries = 0;
    while (qelVeskDHReadSync(nullptr, dh, &entry) == QEL_VESK_OK) ++entries;
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(qelVeskDHCloseSync(nullptr, dh), QEL_VESK_OK);

    EXPECT_EQ(CountEvents(6, false), 1u);
    EXPECT_EQ(CountEvents(7, false), 3u);  // two entries and the end
    EXPECT_EQ(CountEvents(8, false), 1u);
    EXPECT_EQ(CountEvents(6, true), 1u);
    EXPECT_GE(CountEvents(7, true), 1u);
    EXPECT_EQ(CountEvents(8, true), 1u);
}

}  // namespace
}  // namespace vesk2test
