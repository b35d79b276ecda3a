/*
 * Checks that shortcuts in the warp leave no trace in its output. One test compares a windowed box
 * reduction with the whole one, another compares a strongly reduced small crop with a warp of the
 * fully reduced source, and the last holds Warp::Apply against the plain loop in reference::Warp.
 * Seeded noise images in 8 and 16 bits feed all of them, so a pixel taken from the wrong place is
 * very likely to show.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/imaging/affine.h"
#include "core/imaging/par.h"
#include "core/imaging/source_image.h"
#include "core/imaging/warp.h"
#include "tests/imaging/warp_reference.h"

namespace selvano {
namespace {

// The fixed seed makes runs repeatable. The fourth channel is noise as well, not a constant opaque
// value.
SourceImage Noise8(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    PixelVector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (auto& v : px) v = static_cast<std::uint8_t>(rng());
    return SourceImage(w, h, std::move(px));
}

SourceImage Noise16(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    PixelVector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 3);
    for (auto& v : px) v = static_cast<std::uint16_t>(rng());
    return SourceImage(w, h, std::move(px));
}

TEST(BoxReduceWindow, EqualsWholeReductionInsideBlackOutside) {
    for (const SourceImage& src : {Noise8(203, 151, 1), Noise16(203, 151, 2)}) {
        const int n = 3;
        const SourceImage whole = src.BoxReduce(n);
        // The window is given as left, top, right, bottom in reduced pixels, with right and bottom
        // exclusive: columns 10 to 39 and rows 7 to 29.
        const SourceImage part = src.BoxReduceWindow(n, 10, 7, 40, 30);
        // The windowed result keeps the full reduced size, so one index addresses the same pixel
        // in both images.
        ASSERT_EQ(part.Width(), whole.Width());
        ASSERT_EQ(part.Height(), whole.Height());
        const int c = src.Channels();
        for (int y = 0; y < whole.Height(); ++y)
            for (int x = 0; x < whole.Width(); ++x) {
                const bool inside = x >= 10 && x < 40 && y >= 7 && y < 30;
                const std::size_t i = (static_cast<std::size_t>(y) * whole.Width() + x) * c;
                // Only the three colour channels are compared; the fourth of an 8-bit image is
                // left out.
                for (int k = 0; k < 3; ++k) {
                    const int got = c == 4 ? part.Rgba8()[i + k] : part.Rgb16()[i + k];
                    const int want = !inside ? 0 : c == 4 ? whole.Rgba8()[i + k] : whole.Rgb16()[i + k];
                    ASSERT_EQ(got, want) << x << "," << y;
                }
            }
    }
}

// A strong reduction of a small crop reduces only around the crop; the
// result must equal the warp of the whole reduction bit for bit, also where
// the crop runs off the image.
TEST(WarpWindow, SmallCropEqualsWarpOfWholeReduction) {
    struct Case {
        const char* Name;
        Affine Transform;  // output to source
    };
    // The crop is 32x32. At scale 6 it spans 192 source pixels, so from (560, 380) it reaches
    // (752, 572), past the 640x420 source.
    const std::vector<Case> cases{
        {"centre_turned", Affine::Translate(-16, -16).Then(Affine::RotateScale(25, 5.3)).Then(Affine::Translate(300, 200))},
        {"off_the_left_top", Affine::Translate(-16, -16).Then(Affine::RotateScale(-10, 4.2)).Then(Affine::Translate(20, 15))},
        {"off_the_right_bottom", Affine::RotateScale(0, 6).Then(Affine::Translate(560, 380))},
        {"outside", Affine::RotateScale(0, 3).Then(Affine::Translate(900, 900))},
    };
    for (const SourceImage& src : {Noise8(640, 420, 3), Noise16(640, 420, 4)}) {
        for (const Case& c : cases) {
            const int n = static_cast<int>(c.Transform.Scale());
            FloatMap v1, v2;
            const Rgb got = Warp::Apply(src, 32, 32, v1, c.Transform);
            // The extra 1/n maps source coordinates onto the reduced image. For scale 5.3, n is 5
            // and 1.06 remains, which is below 2, so this second call does not reduce again.
            const Rgb want = Warp::Apply(src.BoxReduce(n), 32, 32, v2,
                                         c.Transform.Then(Affine{1.0 / n, 0, 0, 0, 1.0 / n, 0}));
            EXPECT_EQ(got, want) << c.Name << " depth " << src.BitDepth();
            EXPECT_EQ(v1, v2) << c.Name;
        }
    }
}

// Compares bytes because == would treat NaN as unequal to itself and +0 as equal to -0. The size
// check comes first so that memcmp stays within both buffers.
bool SameBits(const PixelVector<float>& a, const PixelVector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Four pixels at a time, split over workers, planes made side by side: the
// result must still be the one-pixel warp's, bit for bit, for every kind of
// walk (reduced or not, turned, mirrored, off the image, odd row lengths).
TEST(WarpReference, EqualsOnePixelWarpBitForBit) {
    struct Case {
        const char* Name;
        Affine Transform;  // output to source
        int W, H;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No width is a multiple of four, so each row ends in a partial group: 203 leaves 3 pixels,
    // 1030 leaves 2, 257 leaves 1. In the NaN case the reference's range test is false everywhere,
    // which makes its validity 0 throughout.
    const std::vector<Case> cases{
        {"shifted", Affine::Translate(3.25, -1.5), 203, 157},
        {"master_like", Affine::Translate(-600, -720).Then(Affine::RotateScale(3, 2.42)).Then(Affine::Translate(1000, 700)), 1030, 1019},
        {"turned_enlarged", Affine::Translate(-100, -90).Then(Affine::RotateScale(-25, 0.7)).Then(Affine::Translate(400, 260)), 257, 181},
        {"mirrored", Affine{-1.3, 0.2, 1900, 0.1, 1.3, -40}, 1501, 99},
        {"strong_reduction", Affine::RotateScale(10, 7.6).Then(Affine::Translate(150, -300)), 259, 211},
        {"far_away", Affine::Translate(1e12, -1e12), 67, 65},
        {"not_a_number", Affine{nan, 0, 0, 0, 1, 0}, 70, 66},
    };
    const int saved = Par::Threads;
    for (int threads : {1, 4}) {
        Par::Threads = threads;
        for (const SourceImage& src : {Noise8(2000, 1400, 5), Noise16(1003, 701, 6)}) {
            for (const Case& c : cases) {
                FloatMap v1, v2;
                const Rgb got = Warp::Apply(src, c.W, c.H, v1, c.Transform);
                const Rgb want = reference::Warp(src, c.W, c.H, v2, c.Transform);
                const std::string what = std::string(c.Name) + " depth " + std::to_string(src.BitDepth()) +
                                         " threads " + std::to_string(threads);
                // EXPECT rather than ASSERT keeps the loops going; an early return would skip
                // restoring the thread budget below.
                EXPECT_TRUE(SameBits(got.R, want.R) && SameBits(got.G, want.G) && SameBits(got.B, want.B)) << what;
                EXPECT_TRUE(SameBits(v1, v2)) << what;
            }
        }
    }
    Par::Threads = saved;
}

}  // namespace
}  // namespace selvano
