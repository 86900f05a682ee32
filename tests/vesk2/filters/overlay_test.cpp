#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"

namespace vesk2test {
namespace {

int32_t AddOverlay(uint8_t type, int8_t order, const std::string& dst, const std::string& src) {
    QelVeskOverlayRecord record{};
    record.type = type;
    record.order = order;
    std::strncpy(record.dst, dst.c_str(), sizeof(record.dst) - 1);
    std::strncpy(record.src, src.c_str(), sizeof(record.src) - 1);
    int32_t id = 0;
    EXPECT_EQ(qelVeskOverlayAdd(&record, &id), QEL_VESK_OK) << dst;
    return id;
}

std::string Resolve(int32_t mode, const std::string& path) {
    char out[1024];
    EXPECT_EQ(qelVeskOverlayResolveSync(mode, path.c_str(), out, sizeof(out)), QEL_VESK_OK);
    return out;
}

void SetTime(const std::string& path, time_t seconds) {
    const utimbuf times{seconds, seconds};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class Overlays : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(library_.status(), QEL_VESK_OK);
        for (const char* sub : {"app", "patch", "mods", "data", "save"}) {
            ASSERT_EQ(mkdir(dir_.file(sub).c_str(), 0755), 0);
        }
    }
    std::string P(const std::string& relative) const { return dir_.file(relative); }
    Library library_;
    ScratchDir dir_;
};

TEST_F(Overlays, PrefixesMatchOnlyAtBoundariesAndComposeInOrder) {
    AddOverlay(QEL_VESK_OVERLAY_TYPE_OPAQUE, 10, "/app", "/patch");
    AddOverlay(QEL_VESK_OVERLAY_TYPE_OPAQUE, 20, "/patch/deep", "/mods/");
    // A buffer only as large as the path shows a read past the end of a path shorter than an
    // overlay's prefix under the address sanitizer.
    struct Case {
        const char* path;
        const char* resolved;
        size_t outSize = 1024;
    } cases[] = {
        {"/app", "/patch"},
        {"/app/x", "/patch/x"},
        {"/apple", "/apple"},
        {"/app/deep/y", "/mods/y"},
        {"//app\\data/../z", "/patch/z"},
        {"rel", "rel"},
        {"/a", "/a", 3},
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.outSize);
        ASSERT_EQ(qelVeskOverlayResolveSync(0, c.path, out.data(), out.size()), QEL_VESK_OK)
            << c.path;
        EXPECT_STREQ(out.data(), c.resolved) << c.path;
    }
    char small[8];
    EXPECT_EQ(qelVeskOverlayResolveSync(0, "/app/longer/than/this", small, sizeof(small)),
              QEL_VESK_ERROR_PATH_TOO_LONG);
    char out[2048];
    EXPECT_EQ(qelVeskOverlayResolveSync(0, "/app", out, 1025), QEL_VESK_ERROR_BAD_SIZE);
}

TEST_F(Overlays, TheFourTypesChainedLeadToTheRightBytesInBothModes) {
    WriteFile(P("app/base.txt"), "base");
    WriteFile(P("app/both.txt"), "app version");
    WriteFile(P("patch/both.txt"), "patch version");
    WriteFile(P("app/old.txt"), "app is newer");
    WriteFile(P("mods/old.txt"), "mod is older");
    SetTime(P("app/old.txt"), 2000000000);
    SetTime(P("mods/old.txt"), 1000000000);
    WriteFile(P("app/fresh.txt"), "app is older");
    WriteFile(P("mods/fresh.txt"), "mod is newer");
    SetTime(P("app/fresh.txt"), 1000000000);
    SetTime(P("mods/fresh.txt"), 2000000000);
    WriteFile(P("save/slot.txt"), "saved");
    const std::string app = P("app");
    AddOverlay(QEL_VESK_OVERLAY_TYPE_TRANSLUCENT, 10, app, P("patch"));
    AddOverlay(QEL_VESK_OVERLAY_TYPE_NEWER, 20, app, P("mods"));
    AddOverlay(QEL_VESK_OVERLAY_TYPE_WRITABLE, 30, app + "/slot.txt", P("save/slot.txt"));
    AddOverlay(QEL_VESK_OVERLAY_TYPE_OPAQUE, 40, app + "/virtual", P("data"));
    WriteFile(P("data/v.txt"), "virtual bytes");
    struct Case {
        const char* name;
        const char* bytes;
    } reads[] = {
        {"base.txt", "base"},        {"both.txt", "patch version"},
        {"old.txt", "app is newer"}, {"fresh.txt", "mod is newer"},
        {"slot.txt", "saved"},       {"virtual/v.txt", "virtual bytes"},
    };
    for (const Case& c : reads) {
        char out[64] = {};
        const std::string path = app + "/" + c.name;
        EXPECT_EQ(qelVeskFileReadSync(nullptr, path.c_str(), out, sizeof(out), 0),
                  static_cast<int64_t>(std::strlen(c.bytes)))
            << c.name;
        EXPECT_STREQ(out, c.bytes) << c.name;
    }
    // Writing resolves with mode 1: the writable overlay redirects even a file not there yet.
    EXPECT_EQ(Resolve(1, app + "/slot.txt"), P("save/slot.txt"));
    ASSERT_EQ(unlink(P("save/slot.txt").c_str()), 0);
    EXPECT_EQ(Resolve(0, app + "/slot.txt"), app + "/slot.txt");
    EXPECT_EQ(qelVeskFileWriteSync(nullptr, (app + "/slot.txt").c_str(), "new save", 8, 0), 8);
    EXPECT_EQ(ReadFile(P("save/slot.txt")), "new save");
}

// A translucent overlay is taken only when the path its candidate leads to, through the later
// overlays, fits the caller's result: one that would not fit is passed over like a missing file.
TEST_F(Overlays, ATranslucentCandidateThatResolvesPastTheResultSizeIsPassedOver) {
    const std::string deep = "mods/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(P(deep).c_str(), 0755), 0);
    WriteFile(P(deep + "/x.txt"), "deep");
    AddOverlay(QEL_VESK_OVERLAY_TYPE_TRANSLUCENT, 10, P("app"), P("patch"));
    AddOverlay(QEL_VESK_OVERLAY_TYPE_OPAQUE, 20, P("patch"), P(deep));
    const std::string path = P("app/x.txt");
    std::vector<char> out(path.size() + 10);
    ASSERT_EQ(qelVeskOverlayResolveSync(0, path.c_str(), out.data(), out.size()), QEL_VESK_OK);
    EXPECT_EQ(std::string(out.data()), path);
    EXPECT_EQ(Resolve(0, path), P(deep + "/x.txt"));
}

std::set<std::string> List(const std::string& path, std::vector<uint32_t>* flags = nullptr) {
    std::vector<uint64_t> buffer(0x20000 / 8);
    QelVeskDH dh = 0;
    std::set<std::string> names;
    EXPECT_EQ(qelVeskDHOpenSync(nullptr, &dh, path.c_str(), buffer.data(), 0x20000), QEL_VESK_OK);
    QelVeskDirEntry entry;
    while (qelVeskDHReadSync(nullptr, dh, &entry) == QEL_VESK_OK) {
        names.insert(entry.fullPath + entry.offsetToName);
        if (flags != nullptr) flags->push_back(entry.statFlags);
    }
    EXPECT_EQ(qelVeskDHReadSync(nullptr, dh, &entry), QEL_VESK_ERROR_EOF);
    EXPECT_EQ(qelVeskDHCloseSync(nullptr, dh), QEL_VESK_OK);
    return names;
}

TEST_F(Overlays, AMergedListingIsTheExpectedSet) {
    WriteFile(P("app/a"), "1");
    WriteFile(P("app/shared"), "2");
    WriteFile(P("data/shared"), "3");
    WriteFile(P("data/d"), "4");
    WriteFile(P("mods/m"), "5");
    AddOverlay(QEL_VESK_OVERLAY_TYPE_TRANSLUCENT, 10, P("app"), P("data"));
    AddOverlay(QEL_VESK_OVERLAY_TYPE_OPAQUE, 20, P("app/extra/deep"), P("mods"));
    std::vector<uint32_t> flags;
    EXPECT_EQ(List(P("app"), &flags), (std::set<std::string>{"a", "shared", "d", "extra"}));
    // The opaque overlay lists only where it leads; a directory that exists only through an
    // overlay's dst opens.
    EXPECT_EQ(List(P("app/extra/deep")), (std::set<std::string>{"m"}));
    EXPECT_EQ(List(P("app/extra")), (std::set<std::string>{"deep"}));
}

TEST_F(Overlays, ADirectoryBufferTooSmallReportsTheSizeNeeded) {
    QelVeskDH dh = 0;
    const QelVeskOp op = qelVeskDHOpen(nullptr, &dh, P("app").c_str(), nullptr, 0);
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_ERROR_BAD_SIZE);
    EXPECT_EQ(qelVeskOpGetActualCount(op), 0x10008 + 1200);
    qelVeskOpDelete(op);
    EXPECT_EQ(qelVeskGetAllDHs(nullptr, 0), 0u);  // the failed open freed its handle
    std::vector<uint64_t> buffer(0x10008 / 8 + 200);
    EXPECT_EQ(qelVeskDHOpenSync(nullptr, &dh, P("missing").c_str(), buffer.data(), 0x10008 + 1600),
              QEL_VESK_ERROR_BAD_PATH);
}

// Entries collected from an overlaid directory must all fit: a merge area that holds the
// directory but not every entry fails with the size needed instead of listing fewer names, and
// an area beyond what the merge pool can use is used only as far as it can.
TEST_F(Overlays, AMergeAreaThatCannotHoldEveryEntryFailsWithTheSizeNeeded) {
    std::set<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 1, 'f');
        WriteFile(P("data/" + name), name);
        expected.insert(name);
    }
    AddOverlay(QEL_VESK_OVERLAY_TYPE_TRANSLUCENT, 10, P("app"), P("data"));
    const int descriptors = OpenDescriptors();
    const int64_t tight = 0x10008 + 1064 + 3 * 400;
    std::vector<uint64_t> buffer((0x10008 + 0x500000) / 8);
    QelVeskDH dh = 0;
    const QelVeskOp op = qelVeskDHOpen(nullptr, &dh, P("app").c_str(), buffer.data(), tight);
    EXPECT_EQ(qelVeskOpWait(op), QEL_VESK_ERROR_BAD_SIZE);
    const int64_t needed = qelVeskOpGetActualCount(op);
    qelVeskOpDelete(op);
    EXPECT_GT(needed, 0x10008 + 1064 + 12 * 400);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(qelVeskGetAllDHs(nullptr, 0), 0u);

    for (const int64_t size : {needed, int64_t{0x10008 + 0x500000}}) {
        ASSERT_EQ(qelVeskDHOpenSync(nullptr, &dh, P("app").c_str(), buffer.data(), size),
                  QEL_VESK_OK)
            << size;
        std::set<std::string> names;
        QelVeskDirEntry entry;
        while (qelVeskDHReadSync(nullptr, dh, &entry) == QEL_VESK_OK) {
            names.insert(entry.fullPath + entry.offsetToName);
        }
        EXPECT_EQ(names, expected) << size;
        EXPECT_EQ(qelVeskDHCloseSync(nullptr, dh), QEL_VESK_OK);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace vesk2test

namespace vesk2test {
namespace {

TEST(DirectoryRead, ANameWithABackslashStaysInsideItsDirectory) {
    Library library;
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    WriteFile(dir.file("..\\..\\x"), "odd");
    std::vector<uint64_t> buffer(0x12000 / 8);
    QelVeskDH dh = 0;
    ASSERT_EQ(qelVeskDHOpenSync(nullptr, &dh, dir.path().c_str(), buffer.data(), 0x12000),
              QEL_VESK_OK);
    QelVeskDirEntry entry;
    ASSERT_EQ(qelVeskDHReadSync(nullptr, dh, &entry), QEL_VESK_OK);
    EXPECT_EQ(std::string(entry.fullPath), dir.path() + "/..\\..\\x");
    EXPECT_EQ(entry.nameLength, 7);
    EXPECT_STREQ(entry.fullPath + entry.offsetToName, "..\\..\\x");
    EXPECT_EQ(qelVeskDHReadSync(nullptr, dh, &entry), QEL_VESK_ERROR_EOF);
    EXPECT_EQ(qelVeskDHCloseSync(nullptr, dh), QEL_VESK_OK);
    EXPECT_EQ(qelVeskDHReadSync(nullptr, dh, &entry), QEL_VESK_ERROR_BAD_DH);
}

}  // namespace
}  // namespace vesk2test
