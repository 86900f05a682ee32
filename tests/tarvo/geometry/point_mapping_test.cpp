// The four-wide point mapping and inlier count against their plain loops, bit for bit.
#include "tarvo/geometry/homography/point_mapping.h"

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Points of mixed magnitudes; every seventh sits on the line where the homography's w is 0, and
// one in eleven is NaN, so that the four-wide form meets unmappable points at every lane.
struct PointSet {
    std::vector<float> H;
    std::vector<float> src;
};

PointSet makePoints(std::mt19937& rng, int32_t n) {
    std::uniform_real_distribution<float> coordinate(-900.0f, 1900.0f);
    std::uniform_real_distribution<float> entry(-2.0f, 2.0f);
    std::uniform_real_distribution<float> perspective(-1e-3f, 1e-3f);
    PointSet set;
    set.H = {entry(rng),       entry(rng), coordinate(rng),
             entry(rng),       entry(rng), coordinate(rng),
             perspective(rng), 0.0f,       1.0f};
    // w = H6·x + H8 is exactly 0 at x = -H8 / H6 when H6 is a power of two.
    set.H[6] = 1.0f / 1024.0f;
    set.H[8] = -0.5f;
    for (int32_t i = 0; i < n; ++i) {
        float x = coordinate(rng), y = coordinate(rng);
        if (i % 7 == 3) x = 512.0f;
        if (i % 11 == 5) y = std::numeric_limits<float>::quiet_NaN();
        if (i % 13 == 6) x *= 1e-4f;
        set.src.push_back(x);
        set.src.push_back(y);
    }
    return set;
}

TEST(PointMapping, FourWideMappingEqualsThePlainLoopBitForBit) {
    std::mt19937 rng(5);
    for (int32_t n = 0; n <= 41; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            const PointSet set = makePoints(rng, n);
            std::vector<float> fast(2 * size_t(n) + 1, 7.0f), plain(2 * size_t(n) + 1, 7.0f);
            const bool fastAll = mapPointsThrough(set.H.data(), set.src.data(), n, fast.data());
            const bool plainAll =
                mapPointsThroughPlain(set.H.data(), set.src.data(), n, plain.data());
            ASSERT_EQ(fastAll, plainAll) << n;
            ASSERT_EQ(0, std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)))
                << "n " << n << " trial " << trial;
        }
    }
}

TEST(PointMapping, FourWideInlierCountEqualsThePlainLoop) {
    std::mt19937 rng(9);
    std::normal_distribution<float> error(0.0f, 2.5f);
    for (int32_t n = 0; n <= 41; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            const PointSet set = makePoints(rng, n);
            std::vector<float> projected(2 * size_t(n));
            mapPointsThroughPlain(set.H.data(), set.src.data(), n, projected.data());
            std::vector<float> dst(projected);
            for (float& v : dst) v += error(rng);
            // Pairs exactly on the threshold: 2² + 0² is not below 4.
            if (n > 2) {
                dst[2] = projected[2] + 2.0f;
                dst[3] = projected[3];
            }
            std::vector<int32_t> fast(size_t(n) + 1, 9), plain(size_t(n) + 1, 9);
            const int32_t fastCount =
                countInliers(dst.data(), projected.data(), n, 4.0f, fast.data());
            const int32_t plainCount =
                countInliersPlain(dst.data(), projected.data(), n, 4.0f, plain.data());
            ASSERT_EQ(fastCount, plainCount) << n;
            ASSERT_EQ(fast, plain) << "n " << n << " trial " << trial;
        }
    }
}

}  // namespace
}  // namespace tarvo
