// Allocation of the recognition pipeline's large blocks. A failure is named on standard output
// as "OUT_OF_MEMORY at <number>", with a fixed number for each block, and reported as false
// instead of thrown, so that loads and detections fail through their own results.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

template <typename T>
bool allocateNamed(AllocArray<T>& out, uint64_t n, int number) {
    try {
        out = AllocArray<T>(n);
        return true;
    } catch (const std::bad_alloc&) {
        std::printf("OUT_OF_MEMORY at %d\n", number);
        return false;
    }
}

}  // namespace tarvo
