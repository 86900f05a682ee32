// The distinct lines of captured standard output, for tests of what a failure names.
#pragma once

#include <set>
#include <sstream>
#include <string>

namespace fixture {

inline std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

}  // namespace fixture
