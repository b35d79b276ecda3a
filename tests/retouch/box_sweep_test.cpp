// The retoucher's multi-plane box sweep must give Img::Box's means bit for
// bit on every plane, also when only a top-left part is asked for, and must
// ask for no input beyond what that part reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/img.h"
#include "core/imaging/par.h"
#include "core/retouch/box_sweep.h"

namespace selvano {
namespace {

// W, H and R are the map's size and the box radius. RowsTo and ColsTo are exclusive ends of the
// top-left part that is asked for.
struct SweepCase {
    std::string Name;
    int W = 0, H = 0, R = 0;
    int RowsTo = 0, ColsTo = 0;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// place of the raw bytes of the struct.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.Name; }

// Values spread over many binades with exact zeros, so that running sums
// round and their order shows.
FloatMap Plane(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> scale(0, 40);
    FloatMap map(static_cast<std::size_t>(w) * h);
    for (float& v : map) {
        // A draw of 0, one in 41, gives an exact zero; the others scale the value by 2^-1 down to
        // 2^-40.
        const int s = scale(rng);
        v = s == 0 ? 0.0f : unit(rng) * std::ldexp(1.0f, -s);
    }
    return map;
}

// Runs the sweep on K planes, notes the furthest row and column it requests, then compares its
// output with Img::Box run on each plane alone. Each plane has its own seed, so mixed-up planes
// show as differences.
template <int K>
void ExpectSweepEqualsBox(const SweepCase& c) {
    std::vector<FloatMap> planes;
    for (int k = 0; k < K; ++k) planes.push_back(Plane(c.W, c.H, 11 + k));
    const std::size_t n = static_cast<std::size_t>(c.W) * c.H;
    // The inputs are never negative, so no mean can be -1 and a cell that still holds it was not
    // written.
    std::vector<FloatMap> got(K, FloatMap(n, -1.0f));
    FloatMap across(K * n);
    std::atomic<int> maxRow{-1}, maxCols{0};
    // The callbacks may run on several threads, which is why the two maxima are atomic. The writes
    // to got have no lock and rely on emitted ranges not overlapping.
    Par::Threads = 4;
    retouch::BoxSweep<K>(
        [&](int y, int cols, float* buf) {
            // Raises the maximum without losing another thread's update: a failed exchange reloads
            // old, and the loop ends once the stored value is at least y.
            for (int old = maxRow.load(); y > old && !maxRow.compare_exchange_weak(old, y);) {
            }
            for (int old = maxCols.load(); cols > old && !maxCols.compare_exchange_weak(old, cols);) {
            }
            // Input is interleaved, with the planes of one pixel side by side at a stride of
            // PaddedPlanes<K>, which may exceed K.
            for (int x = 0; x < cols; ++x)
                for (int k = 0; k < K; ++k)
                    buf[x * retouch::PaddedPlanes<K> + k] = planes[k][static_cast<std::size_t>(y) * c.W + x];
        },
        c.W, c.H, c.R, across,
        [&](int i, int c0, int c1, const float* means) {
            // Output is planar: for columns 10 to 14, m is 4 and plane 1 starts at means[4].
            const int m = c1 - c0;
            for (int k = 0; k < K; ++k)
                std::copy_n(means + static_cast<std::size_t>(k) * m, m,
                            got[k].data() + static_cast<std::size_t>(i) * c.W + c0);
        },
        c.RowsTo, c.ColsTo);
    Par::Threads = 1;

    const int rowsTo = std::min(c.RowsTo, c.H), colsTo = std::min(c.ColsTo, c.W);
    // For TopLeftPart the bounds are 120 + 9 = 129 rows and 77 + 9 = 86 columns, so row 128 is the
    // last that may be requested. Near the far edges the map's own size is the limit.
    EXPECT_LT(maxRow.load(), std::min(c.H, rowsTo + c.R));
    EXPECT_LE(maxCols.load(), std::min(c.W, colsTo + c.R));
    for (int k = 0; k < K; ++k) {
        const FloatMap want = Img::Box(planes[k], c.W, c.H, c.R);
        // Mismatches are counted so that a broken plane gives one message, not thousands.
        // Comparing bits also tells 0.0 from -0.0.
        std::size_t differ = 0, outside = 0;
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * c.W + x;
                if (y < rowsTo && x < colsTo)
                    differ += std::bit_cast<std::uint32_t>(got[k][i]) != std::bit_cast<std::uint32_t>(want[i]);
                else
                    outside += got[k][i] != -1.0f;
            }
        EXPECT_EQ(differ, 0u) << "plane " << k;
        EXPECT_EQ(outside, 0u) << "plane " << k;
    }
}

// The scratch a part needs is its columns times its rows and the radius
// below them; one float less is refused before anything is emitted.
TEST(BoxSweep, ShortScratchIsRejected) {
    const FloatMap plane = Plane(200, 150, 3);
    // Two planes of 60 columns and 49 rows need 5880 floats, so 5879 must be refused.
    FloatMap scratch(2 * 60 * (40 + 9));
    int emitted = 0;
    auto rows = [&](int y, int cols, float* buf) {
        for (int x = 0; x < cols; ++x) buf[2 * x] = buf[2 * x + 1] = plane[static_cast<std::size_t>(y) * 200 + x];
    };
    auto emit = [&](int, int, int, const float*) { ++emitted; };
    EXPECT_NO_THROW(retouch::BoxSweep<2>(rows, 200, 150, 9, scratch, emit, 40, 60));
    EXPECT_GT(emitted, 0);
    // Reset after the good run, so the final zero covers both rejected calls, the short scratch
    // and the negative radius.
    emitted = 0;
    EXPECT_THROW(retouch::BoxSweep<2>(rows, 200, 150, 9, std::span<float>(scratch).first(scratch.size() - 1), emit,
                                      40, 60),
                 ArgumentError);
    EXPECT_THROW(retouch::BoxSweep<2>(rows, 200, 150, -1, scratch, emit, 40, 60), ArgumentError);
    EXPECT_EQ(emitted, 0);
}

// Each case runs with one, two and three planes, since the plane count is a template argument and
// cannot be a test parameter.
class BoxSweepCases : public ::testing::TestWithParam<SweepCase> {};

TEST_P(BoxSweepCases, OnePlaneEqualsImgBox) { ExpectSweepEqualsBox<1>(GetParam()); }
TEST_P(BoxSweepCases, TwoPlanesEqualImgBox) { ExpectSweepEqualsBox<2>(GetParam()); }
TEST_P(BoxSweepCases, ThreePlanesEqualImgBox) { ExpectSweepEqualsBox<3>(GetParam()); }

// The size is given as width then height, but the part as rows then columns, so Whole ends in 257,
// 301. The names become part of the test names and must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxSweepCases,
    ::testing::Values(SweepCase{"Whole", 301, 257, 9, 257, 301},
                      SweepCase{"TopLeftPart", 301, 257, 9, 120, 77},
                      SweepCase{"PartNearTheFarEdges", 301, 257, 9, 250, 296},
                      SweepCase{"RadiusBeyondTheMap", 97, 83, 150, 40, 50},
                      SweepCase{"RadiusZero", 130, 90, 0, 70, 100},
                      SweepCase{"RadiusOne", 211, 173, 1, 173, 211},
                      SweepCase{"OneRow", 300, 1, 5, 1, 300},
                      SweepCase{"OneColumn", 1, 300, 5, 300, 1},
                      SweepCase{"RowsOddToTheRowGroups", 157, 131, 4, 131, 157}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace selvano
