/*
 * Sorts and searches raw arrays through a caller's comparison, addressing elements as base + index
 * * size. QSort partitions one range at a time in place and keeps the pending ranges on a fixed
 * local stack, so it neither recurses nor allocates. BSearch needs the array in ascending order
 * under the comparison it is given.
 */
#include "vesk2/platform/sort.h"

#include <cstring>

#include "vesk2/platform/trap.h"

namespace vesk2 {
namespace {

constexpr int kStackRanges = 50;
constexpr uint64_t kBlock = 64;

struct Range {
    int64_t lo;
    int64_t hi;
};

// Two distinct elements of one array never overlap.
void SwapElements(uint8_t* a, uint8_t* b, uint64_t size) {
    // Whole blocks go through the buffer and the rest byte by byte: a size of 100 is one block and
    // 36 single bytes.
    uint8_t block[kBlock];
    uint64_t i = 0;
    for (; i + kBlock <= size; i += kBlock) {
        std::memcpy(block, a + i, kBlock);
        std::memcpy(a + i, b + i, kBlock);
        std::memcpy(b + i, block, kBlock);
    }
    for (; i < size; ++i) {
        const uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

}  // namespace

void QSort(void* base, uint64_t count, uint64_t size, CompareFunction compare) {
    if (count < 2) return;
    auto* bytes = static_cast<uint8_t*>(base);
    auto at = [&](int64_t index) { return bytes + static_cast<uint64_t>(index) * size; };

    Range stack[kStackRanges];
    int depth = 1;
    stack[0] = {0, static_cast<int64_t>(count - 1)};
    while (depth > 0) {
        const int64_t lo = stack[depth - 1].lo;
        const int64_t hi = stack[depth - 1].hi;

        int64_t pivot = lo;
        // The threshold is in bytes, not elements: with 4-byte elements a pair (4) takes lo as its
        // pivot, while three elements (8) take the median.
        if (static_cast<uint64_t>(hi - lo) * size >= 6) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (compare(at(lo), at(mid)) < 0) {
                pivot =
                    compare(at(mid), at(hi)) < 0 ? mid : (compare(at(hi), at(lo)) < 0 ? lo : hi);
            } else {
                pivot =
                    compare(at(lo), at(hi)) < 0 ? lo : (compare(at(hi), at(mid)) < 0 ? mid : hi);
            }
        }

        // Signed indices: j may step below the first element of the array.
        int64_t i = lo;
        int64_t j = hi;
        do {
            while (compare(at(i), at(pivot)) < 0) ++i;
            while (compare(at(j), at(pivot)) > 0) --j;
            // Both scans stop on elements equal to the pivot, so equal elements are swapped too
            // and can change order.
            if (j < i) break;
            if (i < j) {
                SwapElements(at(i), at(j), size);
                // The pivot is compared in place, so its index must follow the element when a swap
                // moves it; otherwise the scans would go on against a different value.
                if (pivot == i) {
                    pivot = j;
                } else if (pivot == j) {
                    pivot = i;
                }
            }
            ++i;
            --j;
        } while (j >= i);

        --depth;
        // This push reuses the slot just popped, so only the second one needs the depth check.
        if (lo < j) stack[depth++] = {lo, j};
        if (i < hi) {
            HoxTrapUnless(depth < kStackRanges);
            stack[depth++] = {i, hi};
            // The smaller part must end on top: with {0, 1} and {3, 9}, {3, 9} moves underneath.
            // Finishing the smaller part first keeps the depth logarithmic in the count.
            if (lo < j && (j - lo) < (hi - i)) {
                const Range larger = stack[depth - 1];
                stack[depth - 1] = stack[depth - 2];
                stack[depth - 2] = larger;
            }
        }
    }
}

void* BSearch(const void* key, const void* base, int64_t count, int64_t size,
              CompareFunction compare) {
    if (compare == nullptr || base == nullptr || count < 1 || size == 0) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(base);
    int64_t lo = 0;
    int64_t hi = count;
    for (;;) {
        // The search range is lo up to but not including hi. With four elements the first probe is
        // 1; if that is below the key, lo becomes 2 and the next probe is (2 + 4 - 1) / 2 = 2.
        // Among duplicates, the first one probed is returned.
        const int64_t mid = (lo + hi - 1) / 2;
        const uint8_t* element = bytes + mid * size;
        const int r = compare(element, key);
        if (r == 0) return const_cast<uint8_t*>(element);
        if (r < 0) {
            lo = mid + 1;
            if (lo >= hi) return nullptr;
        } else {
            hi = mid;
            if (hi <= lo) return nullptr;
        }
    }
}

}  // namespace vesk2
