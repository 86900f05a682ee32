// Collects what the library prints, through its print hook, for the life of the object.
#pragma once

#include <cstdarg>
#include <string>

#include <qel/vesk2.h>

namespace vesk2test {

class PrintCapture {
public:
    // Installs the hook in the library's own copy of the parameters (where every line is
    // looked up) and in `params` when given, so that a start keeps it.
    explicit PrintCapture(QelVeskParams* params = nullptr);
    ~PrintCapture();
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

    // Everything printed so far; clears the record.
    std::string take();
};

}  // namespace vesk2test
