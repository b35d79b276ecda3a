#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/imaging/img.h"
#include "core/matte/matting.h"
#include "matte_test_support.h"

namespace selvano {
namespace {

using Spans = std::vector<std::pair<int, int>>;

TEST(HairSpans, Positions) {
    EXPECT_EQ(Matting::Spans(0, 1000, 640, 64), (Spans{{0, 640}, {360, 1000}}));
    EXPECT_EQ(Matting::Spans(100, 1500, 640, 64), (Spans{{100, 740}, {480, 1120}, {860, 1500}}));
    EXPECT_EQ(Matting::Spans(30, 670, 640, 64), (Spans{{30, 670}}));
    EXPECT_EQ(Matting::Spans(0, 200, 640, 64), (Spans{{0, 200}}));
    // A step of 2.5 puts the middle span at 2: halves round to even.
    EXPECT_EQ(Matting::Spans(0, 15, 10, 7), (Spans{{0, 10}, {2, 12}, {5, 15}}));
}

// Maps of one size: trimap all band, weight all head, a smooth alpha; cells
// listed as (column, row) get a single-pixel checkerboard (variation 64).
struct HairMaps {
    int W, H;
    FloatMap Trimap, Alpha, Weight;

    HairMaps(int w, int h, std::vector<std::pair<int, int>> cells, int c = 32)
        : W(w), H(h), Trimap(static_cast<std::size_t>(w) * h, 0.5f),
          Alpha(static_cast<std::size_t>(w) * h, 0.5f), Weight(static_cast<std::size_t>(w) * h, 1.0f) {
        for (auto [col, row] : cells)
            for (int y = row * c; y < (row + 1) * c && y < h; ++y)
                for (int x = col * c; x < (col + 1) * c && x < w; ++x)
                    Alpha[static_cast<std::size_t>(y) * w + x] = (x + y) % 2 ? 1.0f : 0.0f;
    }

    std::vector<Matting::Box> Boxes(const MatteOptions& o, std::int64_t& pixels) const {
        return Matting::HairBoxes(Trimap, Alpha, Weight, W, H, o, pixels);
    }
    double Frizz(float face) const { return Matting::HairFrizz(Trimap, Alpha, Weight, W, H, MatteOptions{}, face); }
};

TEST(HairFrizz, CountsOnlyBandPixelsOfTheHead) {
    HairMaps smooth(320, 320, {});
    EXPECT_EQ(smooth.Frizz(320), 0);
    std::int64_t pixels = -1;
    EXPECT_TRUE(smooth.Boxes(MatteOptions{}, pixels).empty());
    EXPECT_EQ(pixels, 0);

    // One ragged cell: every pixel adds 2, except 0.5 each toward its smooth
    // right and lower neighbours: (32 * 31.5 * 2) / 32 = 63.
    HairMaps one(320, 320, {{3, 3}});
    EXPECT_NEAR(one.Frizz(64), 31.5, 1e-9);  // 63 / (64 / 32)
    EXPECT_NEAR(one.Frizz(10), 63, 1e-9);    // divided by at least 1
    HairMaps outside = one;
    for (std::size_t i = 0; i < outside.Weight.size(); ++i) outside.Weight[i] = 0.5f;
    EXPECT_EQ(outside.Frizz(10), 0);
    HairMaps sure = one;
    for (std::size_t i = 0; i < sure.Trimap.size(); ++i) sure.Trimap[i] = 1;
    EXPECT_EQ(sure.Frizz(10), 0);
}

struct MergeCase {
    const char* Name;
    std::vector<std::pair<int, int>> Cells;
    std::vector<Matting::Box> Want;
};

class HairMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(HairMerge, Boxes) {
    HairMaps maps(640, 320, GetParam().Cells);
    std::int64_t pixels = 0;
    EXPECT_EQ(maps.Boxes(MatteOptions{}, pixels), GetParam().Want);
}

// A single cell at column c gives the box (32c - 32, ..., 32c + 64) with its margins.
INSTANTIATE_TEST_SUITE_P(
    Regions, HairMerge,
    ::testing::Values(
        MergeCase{"DiagonalCellsAreOneRegion", {{3, 3}, {4, 4}}, {{64, 64, 192, 192}}},
        MergeCase{"GapOf32Merges", {{3, 3}, {7, 3}}, {{64, 64, 288, 160}}},
        MergeCase{"GapOf64StaysApart", {{3, 3}, {8, 3}}, {{64, 64, 160, 160}, {224, 64, 320, 160}}},
        MergeCase{"CompactUnionMerges", {{2, 3}, {3, 3}, {8, 3}, {9, 3}}, {{32, 64, 352, 160}}},
        MergeCase{"BorderCellIsClipped", {{0, 0}}, {{0, 0, 64, 64}}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(HairBoxes, BudgetAndTileCount) {
    // Four separate single cells: four 96 x 96 candidates of equal density.
    HairMaps four(640, 320, {{1, 1}, {6, 1}, {11, 1}, {16, 1}});
    std::int64_t pixels = 0;
    EXPECT_EQ(four.Boxes(MatteOptions{}, pixels).size(), 3u);
    EXPECT_EQ(pixels, 4 * 96 * 96);
    MatteOptions tight;
    tight.HairPlusMaxPixels = 2 * 96 * 96 + 10;
    EXPECT_EQ(four.Boxes(tight, pixels).size(), 2u);

    // A dense 2 x 2 block comes first but is over budget; the small one is taken.
    HairMaps mixed(640, 320, {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {15, 1}});
    EXPECT_EQ(mixed.Boxes(MatteOptions{}, pixels),
              (std::vector<Matting::Box>{{0, 0, 128, 128}, {448, 0, 544, 96}}));
    MatteOptions small;
    small.HairPlusMaxPixels = 10000;
    EXPECT_EQ(mixed.Boxes(small, pixels), (std::vector<Matting::Box>{{448, 0, 544, 96}}));
}

TEST(HairPlus, BlendsTheModelIntoTheBandOnly) {
    auto pool = test::MattePool({{"vitmatte-s", "vitmatte_red.onnx"}});
    Matting matting(*pool);
    HairMaps maps(320, 320, {{4, 4}});
    // Outside the band and below the head nothing may change.
    for (int x = 0; x < 320; ++x) maps.Trimap[static_cast<std::size_t>(150) * 320 + x] = 1;
    for (int y = 200; y < 320; ++y)
        for (int x = 0; x < 320; ++x) maps.Weight[static_cast<std::size_t>(y) * 320 + x] = 0;
    const HairMaps before = maps;
    const Rgb image = test::Flat(320, 320, 0.25f, 0.5f, 0.5f);
    Matting::HairResult r = matting.HairPlus(image, maps.Alpha, maps.Trimap, maps.Weight, MatteOptions{});
    EXPECT_EQ(r.Tiles, 1);
    EXPECT_EQ(r.TilePixels, 96 * 96);
    EXPECT_EQ(maps.Trimap, before.Trimap);
    EXPECT_EQ(maps.Alpha, before.Alpha);
    auto at = [&](int x, int y) { return r.Alpha[static_cast<std::size_t>(y) * 320 + x]; };
    // Tile (96, 96)-(192, 192): full weight 32 pixels in from every side.
    EXPECT_NEAR(at(144, 144), 0.25f, 1e-6);
    // On the ramp: weight 1 / 32 from the left edge.
    const float old = before.Alpha[static_cast<std::size_t>(140) * 320 + 96];
    EXPECT_NEAR(at(96, 140), old + (0.25f - old) / 32, 1e-6);
    EXPECT_EQ(at(150, 150), before.Alpha[static_cast<std::size_t>(150) * 320 + 150]);
    EXPECT_EQ(at(50, 50), 0.5f);
}

TEST(HairPlus, NoTileOpensNoModel) {
    auto pool = test::MattePool({});
    HairMaps smooth(200, 200, {});
    Matting::HairResult r = Matting(*pool).HairPlus(test::Flat(200, 200, 0, 0, 0), smooth.Alpha,
                                                    smooth.Trimap, smooth.Weight, MatteOptions{});
    EXPECT_EQ(r.Tiles, 0);
    EXPECT_EQ(r.TilePixels, 0);
    EXPECT_EQ(r.Alpha, smooth.Alpha);
}

TEST(HairPlus, LargeMattingSizeWorksReduced) {
    // 1280 x 1600 works at 960 x 1200; the tile is found there.
    auto pool = test::MattePool({{"vitmatte-s", "vitmatte_red.onnx"}});
    HairMaps maps(1280, 1600, {});
    for (int y = 400; y < 520; ++y)
        for (int x = 400; x < 560; ++x)
            maps.Alpha[static_cast<std::size_t>(y) * 1280 + x] = (x / 4 + y / 4) % 2 ? 1.0f : 0.0f;
    Matting::HairResult r = Matting(*pool).HairPlus(test::Flat(1280, 1600, 0.25f, 0, 0), maps.Alpha,
                                                    maps.Trimap, maps.Weight, MatteOptions{});
    ASSERT_EQ(r.Tiles, 1);
    ASSERT_EQ(r.Alpha.size(), maps.Alpha.size());
    EXPECT_NEAR(r.Alpha[static_cast<std::size_t>(460) * 1280 + 480], 0.25f, 1e-3);
    // Far from the tile the alpha is the given one.
    EXPECT_EQ(r.Alpha[static_cast<std::size_t>(1500) * 1280 + 100], 0.5f);
}

TEST(HairPlus, TooManyTilePixelsShrinkOnceToTheFloor) {
    // A ragged band of 1200 x 600 at 1280 x 1600: at 960 x 1200 its tiles
    // far exceed the budget, so the stage retries at 900 / 1600 (720 x 900)
    // and keeps what it finds there.
    auto pool = test::MattePool({{"vitmatte-s", "vitmatte_red.onnx"}});
    HairMaps maps(1280, 1600, {});
    for (int y = 40; y < 640; ++y)
        for (int x = 40; x < 1240; ++x)
            maps.Alpha[static_cast<std::size_t>(y) * 1280 + x] = (x / 4 + y / 4) % 2 ? 1.0f : 0.0f;
    Matting::HairResult r = Matting(*pool).HairPlus(test::Flat(1280, 1600, 0.25f, 0, 0), maps.Alpha,
                                                    maps.Trimap, maps.Weight, MatteOptions{});

    std::int64_t first = 0;
    auto at = [&](int w, int h) {
        FloatMap t = Img::ResizeMap(maps.Trimap, 1280, 1600, w, h);
        for (float& v : t) v = v > 0.95f ? 1.0f : (v < 0.05f ? 0.0f : 0.5f);
        FloatMap a = Img::ResizeMap(maps.Alpha, 1280, 1600, w, h);
        FloatMap g = Img::ResizeMap(maps.Weight, 1280, 1600, w, h);
        std::int64_t pixels = 0;
        auto boxes = Matting::HairBoxes(t, a, g, w, h, MatteOptions{}, pixels);
        if (w == 960) first = pixels;
        std::int64_t selected = 0;
        for (const auto& b : boxes) selected += b.Area();
        return std::pair{static_cast<int>(boxes.size()), selected};
    };
    const auto firstTry = at(960, 1200);
    EXPECT_GT(first, 409600);
    auto [tiles, pixels] = at(720, 900);
    EXPECT_NE(firstTry.second, pixels);
    ASSERT_GT(tiles, 0);
    EXPECT_EQ(r.Tiles, tiles);
    EXPECT_EQ(r.TilePixels, pixels);
    EXPECT_LE(r.TilePixels, 409600);
}

}  // namespace
}  // namespace selvano
