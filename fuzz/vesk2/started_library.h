// The library as the vesk2 fuzzers run it: started once for the process over storage areas of
// the test support, with a scratch directory for the files an input is written to.
#pragma once

#include <cstdint>
#include <string>

namespace fuzz {

// Starts the library on first use; the scratch directory lives until the process ends.
const std::string& scratchDirectory();

// Fails the run unless every file and directory handle has been given back.
void expectNoHandles(const char* after);

[[noreturn]] void fail(const char* what, int64_t value);

}  // namespace fuzz
