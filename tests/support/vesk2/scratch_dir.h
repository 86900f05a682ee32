// A fresh directory for one test, removed with everything in it afterwards, and small functions
// to lay out and inspect files with plain POSIX calls. Nothing here needs the test framework, so
// that the fuzzers share it: a step that cannot be done stops the process with a message.
#pragma once

#include <sys/resource.h>

#include <string>

namespace vesk2test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, const std::string& contents);
// The file's bytes, or "<missing>" when it cannot be opened.
std::string ReadFile(const std::string& path);
// Permission bits of a path (after the umask that was in force when it was made).
unsigned ModeOf(const std::string& path);

// Lowers a resource limit for a scope and restores it.
class ScopedLimit {
public:
    ScopedLimit(int resource, rlim_t soft);
    ~ScopedLimit();
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    int m_resource;
    rlimit m_saved{};
};

}  // namespace vesk2test
