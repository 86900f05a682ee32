/*
 * Checks QSort against std::sort and a hand-worked order, and BSearch against a small table of
 * even numbers. The comparators for Wide and Tagged pass their keys on to CompareInts, so every
 * comparison QSort makes here raises the one counter gComparisons. A test that reads the counter
 * has to zero it first, since earlier tests in the process leave it raised. BSearch gets a
 * comparator of its own, which counts nothing.
 */
#include "vesk2/platform/sort.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk2 {
namespace {

int gComparisons = 0;

int CompareInts(const void* a, const void* b) {
    ++gComparisons;
    const int x = *static_cast<const int*>(a);
    const int y = *static_cast<const int*>(b);
    // Compares rather than subtracts, since x - y would overflow for keys far apart, such as
    // INT_MIN and 1.
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A record wider than one 64-byte swap block, keyed by its first int.
struct Wide {
    int key;
    // With 4-byte ints a record is 164 bytes: two full 64-byte blocks and a tail of 36.
    int payload[40];
};

int CompareWide(const void* a, const void* b) {
    return CompareInts(&static_cast<const Wide*>(a)->key, &static_cast<const Wide*>(b)->key);
}

TEST(QSort, SortsEveryShapeOfInput) {
    std::mt19937 random(7);
    for (const int count : {2, 3, 5, 17, 100, 1000, 4096}) {
        // Range 2 leaves just the keys 0 and 1, so long inputs are nearly all duplicates; range
        // 1000000 makes most keys distinct.
        for (const int range : {2, 1000000}) {
            std::vector<int> values(count);
            for (int& v : values) v = static_cast<int>(random() % range);
            const std::vector<int> shapes[] = {
                values,
                [&] {
                    auto v = values;
                    std::sort(v.begin(), v.end());
                    return v;
                }(),
                [&] {
                    auto v = values;
                    std::sort(v.rbegin(), v.rend());
                    return v;
                }(),
                std::vector<int>(count, 5),
            };
            for (std::vector<int> shape : shapes) {
                std::vector<int> expected = shape;
                std::sort(expected.begin(), expected.end());
                QSort(shape.data(), shape.size(), sizeof(int), CompareInts);
                ASSERT_EQ(shape, expected) << count << " " << range;
            }
        }
    }
}

TEST(QSort, MovesWideRecordsWhole) {
    std::vector<Wide> records(300);
    for (size_t i = 0; i < records.size(); ++i) {
        // 7919 and 301 share no factor, so the 300 keys are distinct and scattered: 0, 93, 186,
        // 279, 71 and so on.
        records[i].key = static_cast<int>((i * 7919) % 301);
        for (int& p : records[i].payload) p = records[i].key * 3;
    }
    QSort(records.data(), records.size(), sizeof(Wide), CompareWide);
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(records[i - 1].key, records[i].key);
        }
        for (int p : records[i].payload) ASSERT_EQ(p, records[i].key * 3);
    }
}

struct Tagged {
    int key;
    char tag;
};

int CompareTagged(const void* a, const void* b) {
    return CompareInts(&static_cast<const Tagged*>(a)->key, &static_cast<const Tagged*>(b)->key);
}

// Traced by hand through the partition steps: the last element is the median-of-three pivot,
// the first swap moves d to the front, and the right part then swaps c and a. A stable sort
// would give b d a c; stored archive orders depend on this one.
TEST(QSort, OrdersEqualKeysByItsPartitionSteps) {
    Tagged elements[] = {{1, 'a'}, {0, 'b'}, {1, 'c'}, {0, 'd'}};
    // The tags run abcd, then dbca after the first swap and dbac after the second.
    QSort(elements, 4, sizeof(Tagged), CompareTagged);
    std::string tags;
    for (const Tagged& e : elements) tags += e.tag;
    EXPECT_EQ(tags, "dbac");
}

TEST(QSort, LeavesFewerThanTwoElementsUncompared) {
    int one = 3;
    gComparisons = 0;
    QSort(&one, 1, sizeof(int), CompareInts);
    QSort(nullptr, 0, sizeof(int), CompareInts);
    EXPECT_EQ(gComparisons, 0);
}

int CompareElementToKey(const void* element, const void* key) {
    // The element is the first argument: a swapped order would search the wrong way.
    return *static_cast<const int*>(element) - *static_cast<const int*>(key) * 2;
}

TEST(BSearch, FindsByElementKeyComparison) {
    const int table[] = {2, 4, 6, 8, 10, 12, 14};
    // The comparator looks for twice the key: key 3 finds 6, while keys 0 and 8 want 0 and 16,
    // just outside the table on either side.
    for (int key = 0; key <= 8; ++key) {
        const void* found = BSearch(&key, table, 7, sizeof(int), CompareElementToKey);
        if (key >= 1 && key <= 7) {
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(*static_cast<const int*>(found), key * 2);
        } else {
            EXPECT_EQ(found, nullptr) << key;
        }
    }
    const int key = 1;
    // Key 1 would match table[0], so each null result below comes from the one argument that was
    // changed.
    EXPECT_EQ(BSearch(&key, table, 0, sizeof(int), CompareElementToKey), nullptr);
    EXPECT_EQ(BSearch(&key, table, -1, sizeof(int), CompareElementToKey), nullptr);
    EXPECT_EQ(BSearch(&key, table, 7, 0, CompareElementToKey), nullptr);
    EXPECT_EQ(BSearch(&key, nullptr, 7, sizeof(int), CompareElementToKey), nullptr);
    EXPECT_EQ(BSearch(&key, table, 7, sizeof(int), nullptr), nullptr);
}

}  // namespace
}  // namespace vesk2
