// Large buffers come from their own mappings and are first touched by the row
// workers; both paths must still hand out zeroed, usable storage.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/imaging/par.h"
#include "core/imaging/pixel_buffer.h"

namespace selvano {
namespace {

class PixelBufferTest : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { Par::Threads = 1; }
};

TEST_P(PixelBufferTest, SmallAndLargeBuffersStartZeroedAndHoldValues) {
    Par::Threads = GetParam();
    // 1 KiB, just under and over the 2 MiB threshold, and a camera-size plane.
    for (std::size_t n : {std::size_t{256}, (std::size_t{2} << 20) / 4 - 1, (std::size_t{2} << 20) / 4 + 1,
                          std::size_t{6000} * 4000}) {
        PixelVector<float> v(n);
        ASSERT_EQ(v.size(), n);
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; })) << n;
        v.front() = 1.5f;
        v.back() = 2.5f;
        PixelVector<float> copy = v;
        EXPECT_EQ(copy.front(), 1.5f);
        EXPECT_EQ(copy.back(), 2.5f);
    }
}

TEST_P(PixelBufferTest, GrowingAcrossTheThresholdKeepsContents) {
    Par::Threads = GetParam();
    PixelVector<std::uint8_t> v;
    for (int i = 0; i < 3 << 20; ++i) v.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0; i < 3 << 20; i += 4099) ASSERT_EQ(v[i], static_cast<std::uint8_t>(i));
}

INSTANTIATE_TEST_SUITE_P(Budgets, PixelBufferTest, ::testing::Values(1, 8),
                         [](const auto& info) { return "Threads" + std::to_string(info.param); });

}  // namespace
}  // namespace selvano
