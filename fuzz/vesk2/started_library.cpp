/*
 * Starts the library and its scratch directory once per process, and turns a failed check into a
 * message on stderr and an abort, which libFuzzer reports as a crash.
 */
#include "vesk2/started_library.h"

#include <cstdio>
#include <cstdlib>

#include <qel/vesk2.h>

#include "support/vesk2/library.h"

namespace fuzz {

const std::string& scratchDirectory() {
    // Both are left to the end of the process: libFuzzer leaves by exit().
    static vesk2test::Library* library = [] {
        vesk2test::LibraryOptions options;
        options.ioThreadCount = 2;
        auto* started = new vesk2test::Library(options);
        if (started->status() != QEL_VESK_OK) fail("qelVeskInitialize", started->status());
        return started;
    }();
    // Reached only after the library has started, because function statics are initialised in the
    // order control meets them.
    static vesk2test::ScratchDir* dir = new vesk2test::ScratchDir();
    (void)library;
    return dir->path();
}

void expectNoHandles(const char* after) {
    const uint32_t files = qelVeskGetAllFHs(nullptr, 0);
    const uint32_t dirs = qelVeskGetAllDHs(nullptr, 0);
    if (files != 0 || dirs != 0) {
        std::fprintf(stderr, "after %s: %u file and %u directory handles left\n", after, files,
                     dirs);
        std::abort();
    }
}

void fail(const char* what, int64_t value) {
    // A negative value is sign-extended to 64 bits, so -1 prints as 0xFFFFFFFFFFFFFFFF.
    std::fprintf(stderr, "fuzz check failed: %s (0x%llX)\n", what,
                 static_cast<unsigned long long>(value));
    std::abort();
}

}  // namespace fuzz
