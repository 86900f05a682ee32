/*
 * Runs the matcher's record and feature entry points on small sets with known distances. The
 * helpers build 128-float descriptors that, for equal bases, differ in entry 0 only, so an
 * expected distance is one squared difference over 128. A test sets k and the limits on a
 * DescriptorMatcher, passes model and query arrays, and reads the results from that same matcher:
 * pairCount and sortedPairs for records, featurePairCount and featurePairs for features. Codes
 * supplies binary codes a chosen number of bits apart for the forms that also apply hammingLimit.
 */
#include "tarvo/recognition/matching/descriptor_matcher.h"

#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// A record whose descriptor is `base` everywhere but entry 0, which is `first`.
KeypointRecord record(float base, float first = 0.0f) {
    KeypointRecord r;
    std::vector<float> d(128, base);
    d[0] = first;
    EXPECT_TRUE(keypointRecordSetDescriptor(r, d.data(), 128));
    return r;
}

// The same descriptor as a detected feature, placed at (x, 0).
DetectedFeature feature(float base, float first, float x) {
    DetectedFeature f;
    std::vector<float> d(128, base);
    d[0] = first;
    EXPECT_TRUE(f.setDescriptor(d.data(), 128));
    f.x = x;
    return f;
}

// The codes borrow slices of one zeroed block, so words must keep its storage while codes is in
// use; growing it would leave the borrowed pointers dangling.
struct Codes {
    explicit Codes(size_t n) : words(n * kCodeWords, 0), codes(n) {
        for (size_t i = 0; i < n; ++i) codes[i].borrow(words.data() + i * kCodeWords, kCodeWords);
    }
    // Code i differs from code 0 in its first `bits` bits.
    void differ(size_t i, int bits) {
        // Bits are set from the top of each word down: 65 bits fill words 0 and 1 and the highest
        // bit of word 2.
        for (int b = 0; b < bits; ++b) codes[i].words[b / 32] |= 1u << (31 - b % 32);
    }
    std::vector<uint32_t> words;
    std::vector<BinaryCode> codes;
};

TEST(DescriptorMatcher, KeepsTheKNearestBelowTheLimitSortedByDistance) {
    DescriptorMatcher m;
    m.k = 3;
    m.distanceLimit = 0.003f;
    // Query j differs from model 0 in entry 0 by 0.1 j: mean squared difference (0.1 j)^2 / 128.
    std::vector<KeypointRecord> model = {record(0.0f), record(0.5f)};
    std::vector<KeypointRecord> query;
    for (int j = 0; j < 5; ++j) query.push_back(record(0.0f, 0.1f * float(j)));
    query.push_back(record(0.5f, 0.05f));  // near model 1 only
    ASSERT_TRUE(matchRecords(m, model.data(), 2, query.data(), int32_t(query.size())));
    // Model 0 has five queries under the limit, the farthest at 0.16 / 128 = 0.00125, and k cuts
    // them to three. Model 1 adds the last query, while pairs across the two bases lie near 0.25,
    // far over the limit: 3 + 1 = 4.
    ASSERT_EQ(m.pairCount, 4);
    for (int32_t i = 1; i < m.pairCount; ++i) {
        EXPECT_LE(m.sortedPairs[size_t(i - 1)]->distance, m.sortedPairs[size_t(i)]->distance);
    }
    EXPECT_EQ(m.sortedPairs[0]->index, 0);
    EXPECT_FLOAT_EQ(m.sortedPairs[0]->distance, 0.0f);
    EXPECT_EQ(m.sortedPairs[0]->second.descriptor[0], 0.0f);
    int fromModel1 = 0;
    for (int32_t i = 0; i < m.pairCount; ++i) fromModel1 += m.sortedPairs[size_t(i)]->index == 1;
    EXPECT_EQ(fromModel1, 1);

    // Exactly at the limit is not kept.
    DescriptorMatcher exact;
    // Both 0.25 and 128 are powers of two, so the pair's distance equals this limit without
    // rounding and the case tells a strict comparison from an inclusive one.
    exact.distanceLimit = 0.25f / 128.0f;
    std::vector<KeypointRecord> one = {record(0.0f)}, half = {record(0.0f, 0.5f)};
    ASSERT_TRUE(matchRecords(exact, one.data(), 1, half.data(), 1));
    EXPECT_EQ(exact.pairCount, 0);
    ASSERT_TRUE(matchRecords(exact, one.data(), 1, nullptr, 0));
    EXPECT_EQ(exact.pairCount, 0);
}

TEST(DescriptorMatcher, CodesFurtherApartThanTheLimitAreNotCompared) {
    DescriptorMatcher m;
    m.k = 3;
    m.hammingLimit = 64;
    std::vector<KeypointRecord> model = {record(0.2f)};
    std::vector<KeypointRecord> query = {record(0.2f), record(0.2f), record(0.2f)};
    Codes modelCodes(1), queryCodes(3);
    // The descriptors are equal, so only the codes can drop a query: 64 differing bits sit on the
    // limit and pass, 65 do not.
    queryCodes.differ(1, 64);
    queryCodes.differ(2, 65);
    ASSERT_TRUE(matchDescriptors(m, model.data(), modelCodes.codes.data(), 1, query.data(),
                                 queryCodes.codes.data(), 3));
    ASSERT_EQ(m.pairCount, 2);
    EXPECT_NE(m.sortedPairs[0]->second.descriptor, query[2].descriptor);
}

TEST(DescriptorMatcher, FeatureFormsKeepTheSameMatchesAsCopiedPairs) {
    // Model 0 has five passing queries (only three are kept), model 1 one.
    std::vector<DetectedFeature> model = {feature(0.0f, 0.0f, 100.0f), feature(0.5f, 0.0f, 101.0f)};
    std::vector<DetectedFeature> query;
    // Entry 0 falls from 0.4 to 0 as j rises, so query 4 is nearest to model 0. x equals the
    // query's index, which lets the checks below look up the query a pair came from.
    for (int j = 0; j < 5; ++j) query.push_back(feature(0.0f, 0.1f * float(4 - j), float(j)));
    // This lies 0.0225 / 128, about 0.00018, from model 1. Model 0's best is 0, or 0.01 / 128 once
    // query 4 is ruled out, so model 0 comes first in both forms.
    query.push_back(feature(0.5f, 0.15f, 5.0f));
    Codes modelCodes(2), queryCodes(6);
    queryCodes.differ(4, 65);  // the nearest query of model 0 fails the code test

    struct Form {
        bool coded;
        int32_t pairs;
        float nearestQueryX;
    };
    for (const Form form : {Form{false, 4, 4.0f}, Form{true, 4, 3.0f}}) {
        DescriptorMatcher m;
        m.k = 3;
        m.distanceLimit = 0.003f;
        m.hammingLimit = 64;
        ASSERT_TRUE(form.coded ? matchFeaturesCoded(m, model.data(), modelCodes.codes.data(), 2,
                                                    query.data(), queryCodes.codes.data(), 6)
                               : matchFeatures(m, model.data(), 2, query.data(), 6));
        ASSERT_EQ(m.featurePairCount, form.pairs) << form.coded;
        for (int32_t i = 1; i < m.featurePairCount; ++i) {
            EXPECT_LE(m.featurePairs[size_t(i - 1)].distance, m.featurePairs[size_t(i)].distance);
        }
        const FeaturePair& best = m.featurePairs[0];
        EXPECT_EQ(best.index, 0);
        EXPECT_EQ(best.first.x, 100.0f);
        EXPECT_EQ(best.second.x, form.nearestQueryX) << form.coded;
        // The pair holds copies, not the caller's storage.
        ASSERT_EQ(best.second.descriptorLength, 128u);
        EXPECT_NE(best.second.descriptor, query[size_t(form.nearestQueryX)].descriptor);
        EXPECT_EQ(best.second.descriptor[0], query[size_t(form.nearestQueryX)].descriptor[0]);
        int fromModel1 = 0;
        for (int32_t i = 0; i < m.featurePairCount; ++i) {
            fromModel1 += m.featurePairs[size_t(i)].index == 1;
        }
        EXPECT_EQ(fromModel1, 1);
        // A later call replaces the results; an empty model gives none.
        ASSERT_TRUE(matchFeatures(m, model.data(), 0, query.data(), 6));
        EXPECT_EQ(m.featurePairCount, 0);
    }
}

}  // namespace
}  // namespace tarvo
