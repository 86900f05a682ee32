// Sorting and binary search over arrays of fixed-size elements, for archive tables and cache
// blocks. QSort is not stable: which of two equal elements comes first is decided by its
// partition steps, and stored archive orders depend on them, so it must not be replaced by
// another sort.
#pragma once

#include <cstdint>

namespace vesk2 {

using CompareFunction = int (*)(const void* a, const void* b);

// Quicksort with a median-of-three pivot and an explicit stack of ranges, smaller part
// first. Fewer than two elements are left untouched without a comparison.
void QSort(void* base, uint64_t count, uint64_t size, CompareFunction compare);

// The element for which compare(element, key) is 0, or null. The element is the first
// argument of the comparison, the key the second.
void* BSearch(const void* key, const void* base, int64_t count, int64_t size,
              CompareFunction compare);

}  // namespace vesk2
