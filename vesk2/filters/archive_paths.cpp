#include "vesk2/filters/archive_paths.h"

#include "vesk2/filters/kobel_format.h"
#include "vesk2/platform/sort.h"
#include "vesk2/platform/text.h"

namespace vesk2 {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Comparisons in the order the archive's path list is sorted by.
class PathOrder {
public:
    explicit PathOrder(bool ignoreCase) : m_ignoreCase(ignoreCase) {}
    int Compare(const char* a, const char* b) const {
        return m_ignoreCase ? StrCaseCmp(a, b) : StrCmp(a, b);
    }
    int CompareN(const char* a, const char* b, uint64_t n) const {
        return m_ignoreCase ? StrNCaseCmp(a, b, n) : StrNCmp(a, b, n);
    }

private:
    bool m_ignoreCase;
};

// Whether path lies below the directory prefix of n bytes (n = 0: every path).
bool IsBelow(const PathOrder& order, const char* prefix, uint64_t n, const char* path) {
    if (order.CompareN(prefix, path, n) != 0) return false;
    return n == 0 || IsSeparator(prefix[n - 1]) || path[n] == '\0' || IsSeparator(path[n]);
}

// The child component of a path below the prefix of n bytes: after one separator that follows
// the prefix, up to the next separator or the end.
struct Component {
    const char* start;
    uint64_t length;
};

Component ChildComponent(const char* path, uint64_t n) {
    const char* start = path + n;
    if (n > 0 && IsSeparator(*start)) ++start;
    const char* end = start;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    return {start, static_cast<uint64_t>(end - start)};
}

int ComparePaths(const void* a, const void* b) {
    return StrCmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

int ComparePathsFolded(const void* a, const void* b) {
    return StrCaseCmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// The directory's prefix as manifest paths spell it: after the mount point and one separator,
// backslashes as slashes, with a leading "/" in archives that keep absolute paths. False when
// it does not fit.
bool DirectoryPrefix(const ArchivePathList& list, const char* rest,
                     char (&prefix)[kArchiveNameSize], uint64_t& n) {
    if (IsSeparator(*rest)) ++rest;
    n = 0;
    if ((list.flags & kKobelFlagAbsolutePaths) != 0) prefix[n++] = '/';
    for (; *rest != '\0'; ++rest) {
        if (n + 1 >= kArchiveNameSize) return false;
        prefix[n++] = *rest == '\\' ? '/' : *rest;
    }
    prefix[n] = '\0';
    return true;
}

}  // namespace

bool MatchMountPoint(const char* mountPoint, const char* path, const char*& rest, bool ignoreCase) {
    const uint64_t length = StrLen(mountPoint);
    const PathOrder order(ignoreCase);
    if (order.CompareN(mountPoint, path, length) != 0) return false;
    const bool endsWithSeparator = length > 0 && IsSeparator(mountPoint[length - 1]);
    if (length != 0 && !endsWithSeparator && path[length] != '\0' && !IsSeparator(path[length])) {
        return false;
    }
    rest = path + (endsWithSeparator ? length - 1 : length);
    return true;
}

bool SplitManifest(char* text, uint64_t length, std::span<const char*> paths, uint64_t& count) {
    count = 0;
    text[length] = '\0';
    bool atStart = true;
    for (uint64_t i = 0; i < length; ++i) {
        if (atStart) {
            if (count == paths.size()) return false;
            paths[count++] = text + i;
            atStart = false;
        }
        if (text[i] == '\n') {
            text[i] = '\0';
            atStart = true;
        }
    }
    return true;
}

void SortManifestPaths(std::span<const char*> paths, bool ignoreCase) {
    QSort(paths.data(), paths.size(), sizeof(const char*),
          ignoreCase ? ComparePathsFolded : ComparePaths);
}

int64_t FindDirectoryEntry(const ArchivePathList& list, const char* dirPath, int64_t previousIndex,
                           char* name) {
    if (name != nullptr) name[0] = '\0';
    const char* rest = nullptr;
    if (!MatchMountPoint(list.mountPoint, dirPath, rest, false)) return -1;
    char prefix[kArchiveNameSize];
    uint64_t n = 0;
    if (!DirectoryPrefix(list, rest, prefix, n)) return -1;

    const PathOrder order((list.flags & kKobelFlagIgnoreCase) != 0);
    const std::span<const char* const> paths = list.paths;
    const uint64_t count = paths.size();
    int64_t found = -1;
    if (previousIndex < 0) {
        if (count == 0) return -1;
        // The lower bound of prefix + "/", so that a sibling such as a.txt, which sorts
        // between a and a/x, does not hide directory a. The root needs no separator.
        char key[kArchiveNameSize + 1];
        StrLCpy(key, prefix, sizeof(key));
        uint64_t keyLength = n;
        if (n > 0 && !IsSeparator(prefix[n - 1])) key[keyLength++] = '/';
        key[keyLength] = '\0';
        uint64_t lo = 0;
        uint64_t hi = count - 1;
        while (hi != lo) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (order.CompareN(key, paths[mid], keyLength) > 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        // An empty manifest path (a blank line) names nothing.
        while (lo < count && paths[lo][0] == '\0') ++lo;
        if (lo == count) return -1;
        const char* candidate = paths[lo];
        if (order.Compare(candidate, prefix) == 0) return -1;
        if (!IsBelow(order, prefix, n, candidate)) return -1;
        found = static_cast<int64_t>(lo);
    } else {
        if (static_cast<uint64_t>(previousIndex) >= count) return -1;
        const Component previous = ChildComponent(paths[previousIndex], n);
        for (uint64_t j = static_cast<uint64_t>(previousIndex) + 1; j < count && found < 0; ++j) {
            const char* candidate = paths[j];
            if (!IsBelow(order, prefix, n, candidate)) return -1;
            const Component component = ChildComponent(candidate, n);
            const bool same = component.length == previous.length &&
                              order.CompareN(component.start, previous.start, previous.length) == 0;
            if (!same) found = static_cast<int64_t>(j);
        }
        if (found < 0) return -1;
    }
    if (name != nullptr) {
        const uint64_t length = StrLCpy(name, paths[found], kArchiveNameSize);
        const uint64_t stored = length < kArchiveNameSize ? length : kArchiveNameSize - 1;
        for (uint64_t i = n + 1; i < stored; ++i) {
            if (IsSeparator(name[i])) {
                name[i] = '\0';
                break;
            }
        }
    }
    return found;
}

ArchiveLookup LookupInArchive(const ArchivePathList& list, const KobelHeader& header,
                              std::span<const uint8_t> toc, const char* path,
                              const uint8_t*& entry) {
    entry = nullptr;
    const char* rest = nullptr;
    if (!MatchMountPoint(list.mountPoint, path, rest, (header.flags & kKobelFlagIgnoreCase) != 0)) {
        return ArchiveLookup::kNotBelow;
    }
    if ((header.flags & kKobelFlagAbsolutePaths) == 0) {
        while (*rest == '/') ++rest;
    }
    if (rest[0] == '\0' || (rest[0] == '/' && rest[1] == '\0')) return ArchiveLookup::kDirectory;
    entry = KobelArchive::FindByPath(header, toc, rest);
    if (entry != nullptr) return ArchiveLookup::kFile;
    if (FindDirectoryEntry(list, path, -1, nullptr) >= 0) return ArchiveLookup::kDirectory;
    return ArchiveLookup::kNone;
}

}  // namespace vesk2
