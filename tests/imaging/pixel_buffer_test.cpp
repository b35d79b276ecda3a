// Large buffers come from their own mappings or the block cache and are first
// touched by the row workers; every path must still hand out zeroed, usable
// storage.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

TEST_P(PixelBufferTest, ReusedBlocksStartZeroed) {
    Par::Threads = GetParam();
    PixelBlocks::ReleaseCached();
    const std::size_t n = std::size_t{3} << 20;  // 12 MiB of floats
    const float* first = nullptr;
    {
        PixelVector<float> v(n, 7.0f);
        first = v.data();
    }
    EXPECT_GE(PixelBlocks::CachedBytes(), n * sizeof(float));
    // The same size gets the dirty block back, a smaller one its front.
    for (std::size_t m : {n, n / 2}) {
        PixelVector<float> v(m);
        EXPECT_EQ(v.data(), first) << m;
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; })) << m;
        std::fill(v.begin(), v.end(), 3.0f);
    }
    PixelBlocks::ReleaseCached();
    EXPECT_EQ(PixelBlocks::CachedBytes(), 0u);
    PixelVector<float> fresh(n);
    EXPECT_TRUE(std::all_of(fresh.begin(), fresh.end(), [](float x) { return x == 0.0f; }));
}

TEST(PixelBlocksTest, CacheStaysUnderItsCap) {
    PixelBlocks::ReleaseCached();
    const std::size_t block = std::size_t{64} << 20;
    // Untouched blocks: nothing is faulted in.
    PixelAllocator<std::uint8_t> alloc;
    std::vector<std::uint8_t*> held;
    for (std::size_t total = 0; total <= 2 * PixelBlocks::kCacheCap; total += block)
        held.push_back(alloc.allocate(block));
    for (std::uint8_t* p : held) alloc.deallocate(p, block);
    EXPECT_LE(PixelBlocks::CachedBytes(), PixelBlocks::kCacheCap);
    EXPECT_GT(PixelBlocks::CachedBytes(), 0u);
    PixelBlocks::ReleaseCached();
    EXPECT_EQ(PixelBlocks::CachedBytes(), 0u);
}

TEST(PixelBlocksTest, CacheNeverHoldsPagesBesideAFreshMap) {
    PixelBlocks::ReleaseCached();
    PixelAllocator<std::uint8_t> alloc;
    const std::size_t small = std::size_t{4} << 20;
    alloc.deallocate(alloc.allocate(small), small);
    EXPECT_EQ(PixelBlocks::CachedBytes(), small);
    // Too large for any cached block: the cache is emptied before mapping.
    std::uint8_t* large = alloc.allocate(4 * small);
    EXPECT_EQ(PixelBlocks::CachedBytes(), 0u);
    alloc.deallocate(large, 4 * small);
    EXPECT_EQ(PixelBlocks::CachedBytes(), 4 * small);
    PixelBlocks::ReleaseCached();
}

// A miss gives back only as much as it maps, smallest blocks first, and a
// large cached block is neither cut up nor given back for a small image.
TEST(PixelBlocksTest, AMissGivesBackWhatItMapsAndSmallImagesLeaveLargeBlocks) {
    PixelBlocks::ReleaseCached();
    PixelAllocator<std::uint8_t> alloc;
    const std::size_t mib = std::size_t{1} << 20;
    std::vector<std::pair<std::uint8_t*, std::size_t>> held;
    for (std::size_t size : {4 * mib, 8 * mib, 8 * mib, 8 * mib, 64 * mib}) held.emplace_back(alloc.allocate(size), size);
    std::uint8_t* large = held.back().first;
    for (auto [p, size] : held) alloc.deallocate(p, size);
    ASSERT_EQ(PixelBlocks::CachedBytes(), 92 * mib);

    // No block of 20 MiB to 40 MiB: the 4 MiB and two 8 MiB blocks go.
    std::uint8_t* mid = alloc.allocate(20 * mib);
    EXPECT_EQ(PixelBlocks::CachedBytes(), 72 * mib);
    // 6 MiB comes from an 8 MiB block, not from the front of the 64 MiB one.
    std::uint8_t* small = alloc.allocate(6 * mib);
    EXPECT_NE(small, large);
    EXPECT_EQ(PixelBlocks::CachedBytes(), 66 * mib);
    // 12 MiB fits no block: the 2 MiB left of an 8 MiB one goes, the 64 MiB one stays.
    std::uint8_t* display = alloc.allocate(12 * mib);
    EXPECT_EQ(PixelBlocks::CachedBytes(), 64 * mib);
    std::uint8_t* again = alloc.allocate(64 * mib);
    EXPECT_EQ(again, large);
    for (auto [p, size] : {std::pair{mid, 20 * mib}, {small, 6 * mib}, {display, 12 * mib}, {again, 64 * mib}})
        alloc.deallocate(p, size);
    PixelBlocks::ReleaseCached();
}

// The flags of the mapping that holds address p, from /proc/self/smaps.
std::string VmFlagsAt(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0, to = 0;
        // Only a mapping's first line starts with two hex numbers and a dash.
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2) inside = from <= at && at < to;
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return {};
}

// A display image of 2000 x 1333 needs 10.2 MiB of a 12 MiB block: huge
// pages are asked for only over the whole 2 MiB pages it fills, so its last
// page never brings in the rest of 2 MiB.
TEST(PixelBlocksTest, OnlyPagesTheImageFillsAreHuge) {
    PixelBlocks::ReleaseCached();
    const std::size_t bytes = std::size_t{2000} * 1333 * 4;
    PixelVector<std::uint8_t> image(bytes);
    EXPECT_NE(VmFlagsAt(image.data()).find(" hg"), std::string::npos) << VmFlagsAt(image.data());
    EXPECT_EQ(VmFlagsAt(image.data() + bytes - 1).find(" hg"), std::string::npos) << VmFlagsAt(image.data() + bytes - 1);
}

TEST(PixelBlocksTest, BlocksFreedAfterReleaseGoBackUntilTheNextAllocation) {
    PixelBlocks::ReleaseCached();
    PixelAllocator<std::uint8_t> alloc;
    const std::size_t size = std::size_t{8} << 20;
    std::uint8_t* kept = alloc.allocate(size);
    PixelBlocks::ReleaseCached();
    alloc.deallocate(kept, size);
    EXPECT_EQ(PixelBlocks::CachedBytes(), 0u);
    alloc.deallocate(alloc.allocate(size), size);
    EXPECT_EQ(PixelBlocks::CachedBytes(), size);
    PixelBlocks::ReleaseCached();
}

TEST(PixelBlocksTest, ConcurrentAllocationsNeverShareABlock) {
    PixelBlocks::ReleaseCached();
    std::vector<std::thread> threads;
    std::atomic<bool> ok{true};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &ok] {
            for (int i = 0; i < 12; ++i) {
                const std::size_t n = (std::size_t{1} << 19) * static_cast<std::size_t>(1 + (t + i) % 5);
                PixelVector<float> v(n);
                const float mark = static_cast<float>(t * 1000 + i);
                if (!std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; })) ok = false;
                std::fill(v.begin(), v.end(), mark);
                if (!std::all_of(v.begin(), v.end(), [mark](float x) { return x == mark; })) ok = false;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_TRUE(ok);
    PixelBlocks::ReleaseCached();
}

INSTANTIATE_TEST_SUITE_P(Budgets, PixelBufferTest, ::testing::Values(1, 8),
                         [](const auto& info) { return "Threads" + std::to_string(info.param); });

}  // namespace
}  // namespace selvano
