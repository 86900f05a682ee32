/*
 * Creates a uniquely named directory under the system's temporary path, deletes the tree on
 * destruction, and wraps POSIX calls for files, modes and resource limits. Setup steps abort on
 * failure, while the readers report a missing path in their return value. Cleanup ignores errors.
 */
#include "support/vesk2/scratch_dir.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vesk2test {
namespace {

[[noreturn]] void Stop(const char* what, const std::string& path) {
    std::fprintf(stderr, "%s failed: %s\n", what, path.c_str());
    std::abort();
}

}  // namespace

ScratchDir::ScratchDir() {
    const std::string pattern = (std::filesystem::temp_directory_path() / "vesk2-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()) == nullptr) Stop("mkdtemp", pattern);
    m_path = text.data();
}

ScratchDir::~ScratchDir() {
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
    // FTW_PHYS removes a symbolic link itself and leaves its target alone.
    nftw(
        m_path.c_str(),
        [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string& path, const std::string& contents) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Stop("open for writing", path);
    if (write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
        Stop("write", path);
    }
    close(fd);
}

std::string ReadFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    std::string contents;
    char block[4096];
    for (ssize_t n; (n = read(fd, block, sizeof(block))) > 0;) contents.append(block, n);
    close(fd);
    return contents;
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    // Real modes are masked to 12 bits, so ~0u cannot be mistaken for one.
    if (stat(path.c_str(), &st) != 0) return ~0u;
    return st.st_mode & 07777;
}

ScopedLimit::ScopedLimit(int resource, rlim_t soft) : m_resource(resource) {
    getrlimit(resource, &m_saved);
    rlimit lowered = m_saved;
    // Only the soft limit moves; with the hard one kept, an unprivileged process can raise it
    // back.
    lowered.rlim_cur = soft;
    if (setrlimit(resource, &lowered) != 0) Stop("setrlimit", std::to_string(resource));
}

ScopedLimit::~ScopedLimit() {
    setrlimit(m_resource, &m_saved);
}

}  // namespace vesk2test
