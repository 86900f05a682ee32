/*
 * Creates a file through a handle, writes a short text, reads it back and stats it, then closes
 * the handle and compares the file's contents.
 */
#include <gtest/gtest.h>

#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

TEST(FileCalls, WriteReadAndStatThroughTheSchedulers) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    const std::string path = dir.file("a.bin");
    QelVeskFH fh = 0;
    QelVeskOpenParams params{};
    params.openFlags = QEL_VESK_O_READ | QEL_VESK_O_WRITE | QEL_VESK_O_CREAT;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, path.c_str(), &params), QEL_VESK_OK);
    const std::string text = "hello, scheduled world";
    EXPECT_EQ(qelVeskFHWriteSync(nullptr, fh, text.data(), static_cast<int64_t>(text.size())),
              static_cast<int64_t>(text.size()));
    char back[64] = {};
    // Asks for 64 bytes of a 22-byte file, so the count stops at 22; the zeroed rest of the buffer
    // ends the string.
    EXPECT_EQ(qelVeskFHPreadSync(nullptr, fh, back, sizeof(back), 0),
              static_cast<int64_t>(text.size()));
    EXPECT_EQ(std::string(back), text);
    QelVeskStat st{};
    EXPECT_EQ(qelVeskFHStatSync(nullptr, fh, &st), QEL_VESK_OK);
    EXPECT_EQ(st.fileSize, static_cast<int64_t>(text.size()));
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    EXPECT_EQ(ReadFile(path), text);
}

}  // namespace
}  // namespace vesk2test
