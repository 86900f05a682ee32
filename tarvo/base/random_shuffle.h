// The library's one shuffle, over randomDraw(): for i = 1 .. n - 1, j is drawn uniformly from
// 0 .. i and entries i and j are exchanged. The draw is exact (no modulo bias): draws are
// combined 30 bits at a time until they cover i, and a value in the incomplete last stretch of
// the range is drawn again. Indices are 32-bit, so a list of any length the library holds is
// shuffled without a byte-sized counter wrapping.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "tarvo/base/random.h"

namespace tarvo {

// A value in [0, bound] drawn uniformly.
inline uint32_t randomUniformUpTo(uint32_t bound) {
    const uint64_t span = uint64_t{bound} + 1;
    for (;;) {
        uint64_t value = 0;
        uint64_t limit = 0;
        while (limit < bound) {
            value = (value << 30) | randomDraw();
            limit = (limit << 30) | kRandomMax;
        }
        if (value / span < limit / span || limit % span == bound) {
            return static_cast<uint32_t>(value % span);
        }
    }
}

template <typename T>
void randomShuffle(std::span<T> entries) {
    for (size_t i = 1; i < entries.size(); ++i) {
        const uint32_t j = randomUniformUpTo(static_cast<uint32_t>(i));
        std::swap(entries[i], entries[j]);
    }
}

}  // namespace tarvo
