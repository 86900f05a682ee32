// Paths through stacks of overlays. The input is text, one command a line:
//   +T O DST>SRC   adds an overlay of type T (0-3) and order O (0-127); SRC lies in the scratch
//                  directory, DST is the path text as given
//   s PATH  stat, exists and size      d PATH  list the directory
//   f PATH  open and read the file     r PATH  resolve for reading and for writing
// Files are opened only where a path resolves into the scratch directory, so that no device or
// pipe of the host is touched. Every overlay is removed at the end of an input, and no handle
// may be left.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <qel/vesk2.h>

#include "vesk2/started_library.h"

namespace {

constexpr int64_t kDirectoryBuffer = 0x20000;
constexpr int kMostEntries = 64;
constexpr size_t kMostLines = 64;

// A small tree in the scratch directory for the overlays to lead into.
void layOutTree(const std::string& root) {
    for (const char* dir : {"/app", "/app/sub", "/patch", "/patch/sub", "/mods", "/save"}) {
        mkdir((root + dir).c_str(), 0755);
    }
    for (const char* file :
         {"/app/a.txt", "/app/sub/b", "/patch/a.txt", "/patch/sub/c", "/mods/m", "/save/slot"}) {
        std::ofstream(root + file) << file;
    }
}

bool insideScratch(const std::string& path) {
    char resolved[1024];
    if (qelVeskOverlayResolveSync(0, path.c_str(), resolved, sizeof resolved) != QEL_VESK_OK) {
        return false;
    }
    const std::string& root = fuzz::scratchDirectory();
    return std::strncmp(resolved, root.c_str(), root.size()) == 0 &&
           std::strstr(resolved, "/..") == nullptr;
}

void statPath(const std::string& path) {
    QelVeskStat stat{};
    qelVeskStatSync(nullptr, path.c_str(), &stat);
    qelVeskExistsSync(nullptr, path.c_str());
    qelVeskFileExistsSync(nullptr, path.c_str());
    qelVeskDirectoryExistsSync(nullptr, path.c_str());
    qelVeskFileGetSizeSync(nullptr, path.c_str());
}

void listPath(const std::string& path) {
    static std::vector<uint64_t> buffer(kDirectoryBuffer / 8);
    QelVeskDH dh = 0;
    if (qelVeskDHOpenSync(nullptr, &dh, path.c_str(), buffer.data(), kDirectoryBuffer) !=
        QEL_VESK_OK) {
        return;
    }
    QelVeskDirEntry entry;
    for (int i = 0; i < kMostEntries && qelVeskDHReadSync(nullptr, dh, &entry) == QEL_VESK_OK;
         ++i) {
        if (entry.fullPathLength >= sizeof(entry.fullPath) ||
            entry.offsetToName > entry.fullPathLength ||
            std::strlen(entry.fullPath) != entry.fullPathLength) {
            fuzz::fail("a directory entry outside its record", entry.fullPathLength);
        }
    }
    const QelVeskStatus closed = qelVeskDHCloseSync(nullptr, dh);
    if (closed != QEL_VESK_OK) fuzz::fail("closing a directory", closed);
}

void readPath(const std::string& path) {
    if (!insideScratch(path)) return;
    char buffer[256];
    const int64_t got = qelVeskFileReadSync(nullptr, path.c_str(), buffer, sizeof buffer, 0);
    if (got > int64_t(sizeof buffer)) fuzz::fail("a read returned more than it was asked", got);
    QelVeskFH fh = 0;
    QelVeskOpenParams params{};
    params.openFlags = QEL_VESK_O_READ;
    if (qelVeskFHOpenSync(nullptr, &fh, path.c_str(), &params) != QEL_VESK_OK) return;
    QelVeskStat stat{};
    qelVeskFHStatSync(nullptr, fh, &stat);
    qelVeskFHReadSync(nullptr, fh, buffer, sizeof buffer);
    const QelVeskStatus closed = qelVeskFHCloseSync(nullptr, fh);
    if (closed != QEL_VESK_OK) fuzz::fail("closing a file", closed);
}

void resolvePath(const std::string& path) {
    char resolved[1024];
    for (int32_t mode : {0, 1}) {
        if (qelVeskOverlayResolveSync(mode, path.c_str(), resolved, sizeof resolved) ==
                QEL_VESK_OK &&
            std::memchr(resolved, '\0', sizeof resolved) == nullptr) {
            fuzz::fail("a resolved path without its terminator", mode);
        }
    }
    char tiny[4];
    qelVeskOverlayResolveSync(0, path.c_str(), tiny, sizeof tiny);
    char normalized[64];
    qelVeskPathNormalize(normalized, path.c_str(), sizeof normalized);
}

bool addOverlay(std::string_view text, std::vector<int32_t>& ids) {
    // "T O DST>SRC"
    if (text.size() < 4 || text[1] != ' ') return false;
    const size_t space = text.find(' ', 2);
    const size_t arrow = text.find('>');
    if (space == std::string_view::npos || arrow == std::string_view::npos || arrow < space) {
        return false;
    }
    QelVeskOverlayRecord record{};
    record.type = uint8_t(text[0] - '0');
    record.order = int8_t(std::atoi(std::string(text.substr(2, space - 2)).c_str()));
    const std::string dst(text.substr(space + 1, arrow - space - 1));
    const std::string src = fuzz::scratchDirectory() + std::string(text.substr(arrow + 1));
    std::strncpy(record.dst, dst.c_str(), sizeof(record.dst) - 1);
    std::strncpy(record.src, src.c_str(), sizeof(record.src) - 1);
    int32_t id = 0;
    if (qelVeskOverlayAdd(&record, &id) == QEL_VESK_OK) ids.push_back(id);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    layOutTree(fuzz::scratchDirectory());
    // Relative paths stay in the scratch directory.
    if (chdir(fuzz::scratchDirectory().c_str()) != 0) fuzz::fail("chdir", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<int32_t> overlays;
    size_t lines = 0;
    for (size_t at = 0; at < text.size() && lines < kMostLines; ++lines) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 2) continue;
        // Paths end at a NUL, as C strings do.
        const std::string path(line.substr(2).substr(0, line.substr(2).find('\0')));
        switch (line[0]) {
            case '+': addOverlay(line.substr(1), overlays); break;
            case 's': statPath(path); break;
            case 'd': listPath(path); break;
            case 'f': readPath(path); break;
            case 'r': resolvePath(path); break;
            default: break;
        }
    }
    for (int32_t id : overlays) {
        const QelVeskStatus removed = qelVeskOverlayRemove(id);
        if (removed != QEL_VESK_OK) fuzz::fail("qelVeskOverlayRemove", removed);
    }
    fuzz::expectNoHandles("an input");
    return 0;
}
