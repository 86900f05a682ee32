/*
 * Checks the path side of a mounted archive: matching a path to the mount point, splitting the
 * manifest text into paths, sorting them, listing directories and looking up single paths. The
 * steps build on each other: SplitManifest cuts the text in place and fills a table of pointers
 * into it, SortManifestPaths orders that table, and FindDirectoryEntry and LookupInArchive then
 * search it. The Split, List and Mounted helpers run these steps in that order, so a test states
 * just its input and the expected names.
 */
#include "vesk2/filters/archive_paths.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/archive_writer.h"
#include "vesk2/filters/kobel_format.h"

namespace vesk2 {
namespace {

TEST(ArchiveMountPoint, MatchesAtSeparatorBoundariesAndGivesTheRest) {
    // A match has to end at the end of the path or at a separator, which is why "/pack/database"
    // is not below "/pack/data". The rest keeps its leading separator, even when the mount point
    // itself ends in one: "/pack/data/" leaves "/x" of "/pack/data/x".
    const struct {
        const char* mountPoint;
        const char* path;
        bool ignoreCase;
        const char* rest;  // null: no match
    } cases[] = {
        {"/pack/data", "/pack/data", false, ""},
        {"/pack/data", "/pack/data/", false, "/"},
        {"/pack/data", "/pack/data/a/b", false, "/a/b"},
        {"/pack/data", "/pack/data\\a", false, "\\a"},
        {"/pack/data", "/pack/database", false, nullptr},
        {"/pack/data", "/pack/dat", false, nullptr},
        {"/pack/data", "/PACK/Data/x", false, nullptr},
        {"/pack/data", "/PACK/Data/x", true, "/x"},
        {"/pack/data/", "/pack/data/x", false, "/x"},
        {"/", "/x", false, "/x"},
        {"", "/x/y", false, "/x/y"},
    };
    for (const auto& c : cases) {
        const char* rest = nullptr;
        const bool matched = MatchMountPoint(c.mountPoint, c.path, rest, c.ignoreCase);
        EXPECT_EQ(matched, c.rest != nullptr) << c.mountPoint << " " << c.path;
        if (matched && c.rest != nullptr) {
            EXPECT_STREQ(rest, c.rest) << c.path;
        }
    }
}

struct Split {
    // The pointers in slots lead into text, so text must keep its storage for as long as Paths is
    // used. One slot more than slotCount is allocated and left out of the span, so that a write
    // past the end shows up there as a non-null pointer.
    std::vector<char> text;
    std::vector<const char*> slots;
    uint64_t count = 0;
    bool ok = false;

    Split(const std::string& manifest, size_t slotCount)
        : text(manifest.begin(), manifest.end()), slots(slotCount + 1, nullptr) {
        // The text has to be one byte longer than the size passed on: a last path without a line
        // feed, as in "a\nb/c", is terminated just behind the manifest.
        text.push_back('#');  // room for the terminator, overwritten
        ok = SplitManifest(text.data(), manifest.size(),
                           std::span<const char*>(slots.data(), slotCount), count);
    }
    std::vector<std::string> Paths() const {
        // Reads count slots as C strings, so it may be called only after ok has been checked.
        return std::vector<std::string>(slots.begin(), slots.begin() + count);
    }
};

TEST(ArchiveManifest, SplitsAtEveryLineFeedButAFinalOne) {
    const struct {
        std::string manifest;
        std::vector<std::string> paths;
    } cases[] = {
        {"a\nb/c\n", {"a", "b/c"}}, {"a\nb/c", {"a", "b/c"}},
        {"a\n\nb", {"a", "", "b"}}, {"\n", {""}},
        {"x\r\ny", {"x\r", "y"}},
    };
    for (const auto& c : cases) {
        const Split split(c.manifest, 8);
        ASSERT_TRUE(split.ok) << c.manifest;
        EXPECT_EQ(split.Paths(), c.paths) << c.manifest;
    }
}

TEST(ArchiveManifest, MorePathsThanSlotsIsRefusedWithoutWritingPastThem) {
    // Two paths for two slots: the final line feed ends "b" and does not open a third path.
    const Split full("a\nb\n", 2);
    EXPECT_TRUE(full.ok);
    const Split over("a\nb\nc", 2);
    EXPECT_FALSE(over.ok);
    // This is the slot outside the span. Still null, it shows that the third path was counted but
    // not stored.
    EXPECT_EQ(over.slots[2], nullptr);
    const Split blank("a\n\n", 1);  // the blank line is a path too
    EXPECT_FALSE(blank.ok);
    const Split none("a", 0);  // an archive with no member
    EXPECT_FALSE(none.ok);
}

TEST(ArchiveManifest, SortsBySignedBytesOrFoldedCase) {
    // As a signed char \x80 is -128 and sorts before 'B' (66). '.' (46) comes before '/' (47), so
    // "a.txt" precedes "a/x".
    std::vector<const char*> exact = {"b", "\x80z", "B", "a/x", "a.txt", "a"};
    SortManifestPaths(exact, false);
    EXPECT_EQ(std::vector<std::string>(exact.begin(), exact.end()),
              (std::vector<std::string>{"\x80z", "B", "a", "a.txt", "a/x", "b"}));
    std::vector<const char*> folded = {"b", "B2", "A", "a1"};
    SortManifestPaths(folded, true);
    EXPECT_EQ(std::vector<std::string>(folded.begin(), folded.end()),
              (std::vector<std::string>{"A", "a1", "b", "B2"}));
}

// Lists a directory the way the dearchiver does: first child, then each next one.
std::vector<std::string> List(const char* mountPoint, uint32_t flags,
                              std::vector<const char*> paths, const char* dir) {
    // The paths came in by value, so sorting them here leaves the caller's list in its own order.
    SortManifestPaths(paths, (flags & kKobelFlagIgnoreCase) != 0);
    const ArchivePathList list{mountPoint, flags, paths};
    std::vector<std::string> names;
    char name[kArchiveNameSize];
    // The index returned by one call is the starting point of the next; -1 asks for the first
    // child and a negative result ends the listing.
    for (int64_t i = FindDirectoryEntry(list, dir, -1, name); i >= 0;
         i = FindDirectoryEntry(list, dir, i, name)) {
        names.push_back(name);
        // A listing can't have more names than there are paths. Stopping here turns a search that
        // makes no progress into a failed comparison instead of an endless loop.
        if (names.size() > paths.size()) break;
    }
    return names;
}

using Names = std::vector<std::string>;

TEST(ArchiveDirectory, ListsEachImmediateChildOnce) {
    const std::vector<const char*> paths = {"a/x", "a/y/1", "a/y/2", "b"};
    EXPECT_EQ(List("/m", 0, paths, "/m"), (Names{"a", "b"}));
    // Names are relative to the mount point and not to the listed directory, hence "a/x" and not
    // "x". "a/y/1" and "a/y/2" share the child "a/y", which appears once.
    EXPECT_EQ(List("/m", 0, paths, "/m/a"), (Names{"a/x", "a/y"}));
    EXPECT_EQ(List("/m", 0, paths, "/m\\a"), (Names{"a/x", "a/y"}));
    EXPECT_EQ(List("/m", 0, paths, "/m/a/y"), (Names{"a/y/1", "a/y/2"}));
    EXPECT_EQ(List("/m/", 0, paths, "/m/a"), (Names{"a/x", "a/y"}));
    EXPECT_EQ(List("", 0, paths, "/"), (Names{"a", "b"}));
    EXPECT_EQ(List("/m", 0, paths, "/m/b"), Names{});    // a file
    EXPECT_EQ(List("/m", 0, paths, "/m/c"), Names{});    // nothing there
    EXPECT_EQ(List("/m", 0, paths, "/m/a/x"), Names{});  // a file in a directory
    EXPECT_EQ(List("/m", 0, paths, "/mm/a"), Names{});   // not below the mount point
}

TEST(ArchiveDirectory, ASiblingThatSortsBetweenDoesNotHideTheDirectory) {
    // '.', '-' and ' ' sort below '/', so these siblings come between a and a/x.
    const std::vector<const char*> paths = {"a.txt", "a-b", "a b", "a/x", "a/y", "ab"};
    EXPECT_EQ(List("/m", 0, paths, "/m/a"), (Names{"a/x", "a/y"}));
    // The directory "a" takes the place of its first path, "a/x", so it is listed after "a.txt"
    // and before "ab".
    EXPECT_EQ(List("/m", 0, paths, "/m"), (Names{"a b", "a-b", "a.txt", "a", "ab"}));
}

TEST(ArchiveDirectory, BlankManifestLinesNameNothing) {
    EXPECT_EQ(List("/m", 0, {"", "", "x", "d/y"}, "/m"), (Names{"d", "x"}));
    EXPECT_EQ(List("/m", 0, {""}, "/m"), Names{});
}

TEST(ArchiveDirectory, AbsolutePathsAndCaseFlags) {
    EXPECT_EQ(List("/m", kKobelFlagAbsolutePaths, {"/a/x", "/b"}, "/m"), (Names{"/a", "/b"}));
    EXPECT_EQ(List("/m", kKobelFlagAbsolutePaths, {"/a/x", "/b"}, "/m/a"), (Names{"/a/x"}));

    const std::vector<const char*> mixed = {"Dir/x", "dir/X", "DIR/y", "other"};
    // With case folded, "Dir/x" and "dir/X" are one child and "DIR/y" the other. Just the number
    // is checked, because the spelling given depends on which of the equal paths is met first.
    EXPECT_EQ(List("/m", kKobelFlagIgnoreCase, mixed, "/m/dir").size(), 2u);
    EXPECT_EQ(List("/m", kKobelFlagIgnoreCase, mixed, "/m").size(), 2u);
    EXPECT_EQ(List("/m", 0, mixed, "/m/dir"), (Names{"dir/X"}));
    // The mount point itself is always compared with case.
    EXPECT_EQ(List("/M", kKobelFlagIgnoreCase, mixed, "/m/dir"), Names{});
}

TEST(ArchiveDirectory, ADirectoryPathTooLongForThePrefixIsNone) {
    // The directory part alone is kArchiveNameSize characters, which leaves no room in a buffer of
    // that size for a separator and a terminator.
    const std::string deep = "/m/" + std::string(kArchiveNameSize, 'd');
    EXPECT_EQ(List("/m", 0, {"a"}, deep.c_str()), Names{});
}

// An archive mounted the way the dearchiver does it: sorted TOC and sorted manifest paths.
struct Mounted {
    // The entries of paths lead into manifest, so manifest must not be resized or reassigned once
    // the constructor has split it.
    std::string mountPoint;
    std::vector<uint8_t> file;
    KobelHeader header;
    std::vector<uint8_t> toc;
    std::vector<char> manifest;
    std::vector<const char*> paths;

    Mounted(const char* at, uint32_t flags, const std::vector<std::string>& members)
        : mountPoint(at) {
        std::vector<test::ArchiveMember> written;
        for (const std::string& path : members) {
            written.push_back({path, {'x'}, test::MemberStorage::kPlain});
        }
        file = test::WriteArchive({.flags = flags}, written).bytes;
        std::array<uint8_t, 48> raw;
        std::memcpy(raw.data(), file.data(), raw.size());
        KobelArchive::ParseHeader(header, raw);
        toc.assign(file.begin() + static_cast<ptrdiff_t>(header.headerSize),
                   file.begin() + static_cast<ptrdiff_t>(header.headerSize + header.tocLength));
        KobelArchive::SortTOC(header, toc);
        std::string text;
        for (const test::ArchiveMember& member : written) {
            // The manifest text is rebuilt from the member list and not read out of the archive.
            // Absolute archives get a leading slash here, since the members are given without one.
            text += ((flags & kKobelFlagAbsolutePaths) != 0 ? "/" : "") + member.path + "\n";
        }
        manifest.assign(text.begin(), text.end());
        // Room for the terminator that SplitManifest may write behind the text; the size passed on
        // below leaves this byte out.
        manifest.push_back('\0');
        paths.resize(members.size());
        uint64_t count = 0;
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(SplitManifest(manifest.data(), text.size(), paths, count));
        SortManifestPaths(paths, (flags & kKobelFlagIgnoreCase) != 0);
    }

    ArchiveLookup Lookup(const char* path) const {
        const uint8_t* entry = nullptr;
        const ArchiveLookup result =
            LookupInArchive({mountPoint.c_str(), header.flags, paths}, header, toc, path, entry);
        // Checked on each lookup: an entry is handed out for a file and for nothing else, so a
        // directory or a miss must leave the pointer null.
        EXPECT_EQ(entry != nullptr, result == ArchiveLookup::kFile) << path;
        return result;
    }
};

TEST(ArchiveLookupPath, FindsMembersThenDirectoriesBelowTheMountPoint) {
    using enum ArchiveLookup;
    const Mounted plain("/pack/data", 0, {"a.txt", "a/x", "dir/sub/f"});
    const Mounted folded("/M", kKobelFlagIgnoreCase, {"A.txt", "dir/sub/f"});
    const Mounted absolute("/m", kKobelFlagAbsolutePaths, {"a/x"});
    // Members are tried before directories. "/m/dir" in the folded archive shows both steps: it
    // passes the mount point check with case ignored and names no member, then the listing
    // compares "/M" with case and finds nothing, so the result is kNone and not kNotBelow.
    const struct {
        const Mounted* archive;
        const char* path;
        ArchiveLookup result;
    } cases[] = {
        {&plain, "/pack/data", kDirectory},
        {&plain, "/pack/data/", kDirectory},
        {&plain, "/pack/data/a.txt", kFile},
        {&plain, "/pack/data//a.txt", kFile},
        {&plain, "/pack/data/a", kDirectory},
        {&plain, "/pack/data/a/x", kFile},
        {&plain, "/pack/data/dir/sub", kDirectory},
        {&plain, "/pack/data/dir/sub/f", kFile},
        {&plain, "/pack/data/A.TXT", kNone},
        {&plain, "/pack/data/nope", kNone},
        {&plain, "/pack/database", kNotBelow},
        {&plain, "/other/a.txt", kNotBelow},
        {&folded, "/m/a.TXT", kFile},
        {&folded, "/M/DIR", kDirectory},
        {&folded, "/m/dir", kNone},  // listings compare the mount point with case
        {&absolute, "/m/a/x", kFile},
        {&absolute, "/m/a", kDirectory},
        {&absolute, "/m", kDirectory},
    };
    for (const auto& c : cases) EXPECT_EQ(c.archive->Lookup(c.path), c.result) << c.path;
}

}  // namespace
}  // namespace vesk2
