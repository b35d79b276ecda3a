#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/imaging/affine.h"
#include "core/imaging/source_image.h"
#include "core/imaging/warp.h"

namespace selvano {
namespace {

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
        const SourceImage part = src.BoxReduceWindow(n, 10, 7, 40, 30);
        ASSERT_EQ(part.Width(), whole.Width());
        ASSERT_EQ(part.Height(), whole.Height());
        const int c = src.Channels();
        for (int y = 0; y < whole.Height(); ++y)
            for (int x = 0; x < whole.Width(); ++x) {
                const bool inside = x >= 10 && x < 40 && y >= 7 && y < 30;
                const std::size_t i = (static_cast<std::size_t>(y) * whole.Width() + x) * c;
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
            const Rgb want = Warp::Apply(src.BoxReduce(n), 32, 32, v2,
                                         c.Transform.Then(Affine{1.0 / n, 0, 0, 0, 1.0 / n, 0}));
            EXPECT_EQ(got, want) << c.Name << " depth " << src.BitDepth();
            EXPECT_EQ(v1, v2) << c.Name;
        }
    }
}

}  // namespace
}  // namespace selvano
