/*
 * Turns float descriptors into packed bit codes and, offline, learns which comparisons make good
 * bits. Both encoders hand a one-bit test to packBits, which owns the bit order. Both learners
 * build a samples by candidates matrix of 0/1 bytes, rank the candidates by variance and leave the
 * greedy choice to chooseUncorrelated, then turn the chosen column numbers into index pairs or
 * into indices with thresholds. Their buffers stay in the caller's BinaryCodeWork after the call,
 * while the output arrays are written only on success.
 */
#include "tarvo/recognition/matching/binary_code.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace tarvo {

// The first eight and last four pairs were chosen from recognition descriptors; the pairs
// between are distinct pseudo-random pairs that pass most true matches at the Hamming limit.
const int32_t kPairTests[2 * kPairTestCount] = {
#include "tarvo/recognition/matching/pair_tests.inc"
};

void BinaryCodeWork::release() {
    *this = BinaryCodeWork{};
}

namespace {

// bitOf(k) is called once per test in rising k and each result is shifted in from the right, so
// the first test of a full word ends in its top bit. A last word with fewer tests is not shifted
// up: 40 tests fill two words, and tests 32 to 39 sit in the low 8 bits of the second.
template <typename BitOf>
void packBits(int32_t tests, uint32_t* out, BitOf bitOf) {
    const int32_t words = (tests + 31) / 32;
    for (int32_t w = 0; w < words; ++w) {
        uint32_t word = 0;
        const int32_t end = std::min(32 * w + 32, tests);
        for (int32_t k = 32 * w; k < end; ++k) word = (word << 1) | (bitOf(k) ? 1u : 0u);
        out[w] = word;
    }
}

struct Candidate {
    int32_t index;
    float variance;
};

// Mean and variance of a 0/1 column, as sums over the samples divided by their number.
float bitVariance(const uint8_t* column, int32_t stride, int32_t n) {
    float sum = 0.0f, squares = 0.0f;
    for (int32_t s = 0; s < n; ++s) {
        const float bit = column[size_t(s) * size_t(stride)];
        sum += bit;
        squares += bit * bit;
    }
    // For 0/1 values this is p - p * p: three ones in four samples give 0.75 - 0.5625 = 0.1875,
    // and an even split gives the largest value, 0.25.
    const float mean = sum / float(n);
    return squares / float(n) - mean * mean;
}

// The greedy selection shared by both learners. `bits` holds one row per sample and one byte per
// candidate; the chosen candidates' positions go to `chosen` in order of choice.
bool chooseUncorrelated(BinaryCodeWork& work, const uint8_t* bits, int32_t samples,
                        int32_t candidates, int32_t wanted, std::span<Candidate> order,
                        int32_t* chosen) {
    if (wanted > candidates) return false;
    work.chosenBits = AllocArray<uint8_t>(size_t(wanted) * size_t(samples));
    // take uses chosenRows both as the next free row and as the count, so it has to restart from
    // zero when the work object is reused.
    work.chosenRows = 0;
    work.chosenRowLength = samples;
    AllocArray<uint8_t> taken{size_t(candidates)};

    auto take = [&](int32_t candidate) {
        uint8_t* row = work.chosenBits.data() + size_t(work.chosenRows) * size_t(samples);
        for (int32_t s = 0; s < samples; ++s) {
            row[s] = bits[size_t(s) * size_t(candidates) + size_t(candidate)];
        }
        chosen[work.chosenRows++] = candidate;
        taken[size_t(candidate)] = 1;
    };

    AllocArray<uint8_t> column{size_t(samples)};
    // The first candidate has nothing to be compared with and is taken outright. This needs at
    // least one candidate and wanted >= 1, which both learners ensure.
    take(order[0].index);
    // Beyond a limit of 1 every candidate passes (an undefined correlation never exceeds it),
    // so the passes end once there are enough candidates.
    for (float limit = 0.01f; work.chosenRows < wanted; limit *= 2.0f) {
        // Each pass rescans from the highest variance, and a candidate is also tested against
        // those taken earlier in the same pass. The limits run 0.01, 0.02, 0.04 and so on up to
        // 1.28, so at most eight passes are made.
        for (const Candidate& c : order) {
            if (work.chosenRows == wanted) break;
            if (taken[size_t(c.index)]) continue;
            for (int32_t s = 0; s < samples; ++s) {
                column[size_t(s)] = bits[size_t(s) * size_t(candidates) + size_t(c.index)];
            }
            bool passes = true;
            for (int32_t r = 0; r < work.chosenRows && passes; ++r) {
                const float rho = pearsonCorrelation(
                    column.data(), work.chosenBits.data() + size_t(r) * size_t(samples), samples);
                // The absolute value makes an inverted copy of a chosen column (rho = -1) count as
                // just as redundant as an exact copy.
                if (std::fabs(rho) > limit) passes = false;
            }
            if (passes) take(c.index);
        }
    }
    return true;
}

void sortByVariance(std::span<Candidate> order) {
    std::sort(order.begin(), order.end(),
              [](const Candidate& a, const Candidate& b) { return a.variance > b.variance; });
}

}  // namespace

bool computeBinaryCode(BinaryCodeWork*, const float* d, int32_t tests, const int32_t* pairs,
                       uint32_t* out) {
    packBits(tests, out, [&](int32_t k) { return !(d[pairs[2 * k + 1]] > d[pairs[2 * k]]); });
    return true;
}

// A value equal to its threshold gives 1, which agrees with the mean <= value bits that
// learnThresholdTests selects on.
bool computeBinaryCodeThreshold(BinaryCodeWork*, const float* d, int32_t tests,
                                const int32_t* indices, const float* thresholds, uint32_t* out) {
    packBits(tests, out, [&](int32_t k) { return !(thresholds[k] > d[indices[k]]); });
    return true;
}

float pearsonCorrelation(const uint8_t* a, const uint8_t* b, int32_t n) {
    float ma = 0.0f, mb = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        ma += float(a[i]);
        mb += float(b[i]);
    }
    ma /= float(n);
    mb /= float(n);
    float cov = 0.0f, va = 0.0f, vb = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float da = float(a[i]) - ma, db = float(b[i]) - mb;
        cov += da * db;
        va += da * da;
        vb += db * db;
    }
    // The 1 / n factors of covariance and deviations cancel and are left out. For a = 1,1,0,0 and
    // b = 1,0,0,0 the sums are cov = 0.5, va = 1 and vb = 0.75, giving about 0.577. A constant
    // column makes this 0 / 0.
    return cov / (std::sqrt(va) * std::sqrt(vb));
}

bool learnPairTests(BinaryCodeWork* work, const float* const* samples, int32_t sampleCount,
                    int32_t dimension, int32_t wanted, int32_t* outPairs) {
    if (work == nullptr || sampleCount < 1 || dimension < 1 || wanted < 1 || samples == nullptr ||
        outPairs == nullptr) {
        return false;
    }
    // One candidate per unordered pair: dimension 4 gives 6 and 128 gives 8128. Dimension 1 gives
    // none, so the next test rejects it.
    const int32_t candidates = dimension * (dimension - 1) / 2;
    if (wanted > candidates) return false;
    try {
        AllocArray<int32_t> pairOf(size_t(candidates) * 2);
        // k numbers the pairs as (0,1), (0,2) and so on with a < b. The same number later names a
        // bit column, and pairOf leads back from it to the two indices.
        for (int32_t a = 0, k = 0; a < dimension; ++a) {
            for (int32_t b = a + 1; b < dimension; ++b, ++k) {
                pairOf[2 * k] = a;
                pairOf[2 * k + 1] = b;
            }
        }
        work->sampleBits = AllocArray<uint8_t>(size_t(sampleCount) * size_t(candidates));
        work->sampleRows = sampleCount;
        work->sampleRowLength = candidates;
        for (int32_t s = 0; s < sampleCount; ++s) {
            uint8_t* row = work->sampleBits.data() + size_t(s) * size_t(candidates);
            for (int32_t k = 0; k < candidates; ++k) {
                row[k] = samples[s][pairOf[2 * k + 1]] <= samples[s][pairOf[2 * k]];
            }
        }
        AllocArray<Candidate> order{size_t(candidates)};
        for (int32_t k = 0; k < candidates; ++k) {
            // Column k starts at byte k of the first row and repeats every `candidates` bytes,
            // hence the stride.
            order[size_t(k)] = {k,
                                bitVariance(work->sampleBits.data() + k, candidates, sampleCount)};
        }
        sortByVariance({order.data(), order.size()});
        work->chosenPairs = AllocArray<int32_t>(size_t(wanted) * 2);
        work->pairSamples = sampleCount;
        work->pairWanted = wanted;
        AllocArray<int32_t> chosen{size_t(wanted)};
        if (!chooseUncorrelated(*work, work->sampleBits.data(), sampleCount, candidates, wanted,
                                {order.data(), order.size()}, chosen.data())) {
            return false;
        }
        for (int32_t i = 0; i < wanted; ++i) {
            work->chosenPairs[2 * i] = pairOf[2 * chosen[size_t(i)]];
            work->chosenPairs[2 * i + 1] = pairOf[2 * chosen[size_t(i)] + 1];
        }
        std::copy(work->chosenPairs.begin(), work->chosenPairs.end(), outPairs);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool learnThresholdTests(BinaryCodeWork* work, const float* const* samples, int32_t sampleCount,
                         int32_t dimension, int32_t wanted, int32_t* outIndices,
                         float* outThresholds) {
    if (work == nullptr || sampleCount < 1 || dimension < 1 || wanted < 1 || samples == nullptr ||
        outIndices == nullptr || outThresholds == nullptr) {
        return false;
    }
    if (wanted > dimension) return false;
    try {
        AllocArray<float> mean{size_t(dimension)};
        AllocArray<Candidate> order{size_t(dimension)};
        for (int32_t i = 0; i < dimension; ++i) {
            // The ranking here uses the variance of the raw entry, not of its bit, and the mean
            // doubles as the threshold. Samples 1, 3, 5 give mean 3, variance 35/3 - 9 (about
            // 2.67) and bits 0, 1, 1.
            float sum = 0.0f, squares = 0.0f;
            for (int32_t s = 0; s < sampleCount; ++s) {
                sum += samples[s][i];
                squares += samples[s][i] * samples[s][i];
            }
            mean[size_t(i)] = sum / float(sampleCount);
            order[size_t(i)] = {i,
                                squares / float(sampleCount) - mean[size_t(i)] * mean[size_t(i)]};
        }
        sortByVariance({order.data(), order.size()});
        work->sampleBits = AllocArray<uint8_t>(size_t(sampleCount) * size_t(dimension));
        work->sampleRows = sampleCount;
        work->sampleRowLength = dimension;
        for (int32_t s = 0; s < sampleCount; ++s) {
            for (int32_t i = 0; i < dimension; ++i) {
                work->sampleBits[size_t(s) * size_t(dimension) + size_t(i)] =
                    mean[size_t(i)] <= samples[s][i];
            }
        }
        work->chosenIndices = AllocArray<int32_t>(size_t(wanted));
        work->chosenThresholds = AllocArray<float>(size_t(wanted));
        work->chosenCapacity = wanted;
        work->thresholdSamples = sampleCount;
        work->thresholdWanted = wanted;
        // Column i is descriptor entry i here, so the chosen columns are already the final indices
        // and need no mapping back.
        if (!chooseUncorrelated(*work, work->sampleBits.data(), sampleCount, dimension, wanted,
                                {order.data(), order.size()}, work->chosenIndices.data())) {
            return false;
        }
        for (int32_t i = 0; i < wanted; ++i) {
            const int32_t d = work->chosenIndices[size_t(i)];
            work->chosenThresholds[size_t(i)] = mean[size_t(d)];
            outIndices[i] = d;
            outThresholds[i] = mean[size_t(d)];
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace tarvo
