/*
 * Runs RawRender on small synthetic 16-bit RGB buffers and checks it in two ways: by properties
 * such as neutral greys and kept channel proportions, and by rebuilding its result pixel by pixel
 * from the public steps. The buffer form of Apply rewrites its argument, so a test that still
 * needs the input copies it first. Lin takes stored values back to linear light, where gains and
 * proportions can be compared directly. The curve tests at the end use CurveLut and Curve alone,
 * without an image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/imaging/srgb.h"
#include "core/import/raw_render.h"

namespace selvano::test {
namespace {

// Samples are interleaved, three per pixel with no row padding. The cast comes first so that the
// product is computed in size_t and not in int.
PixelVector<std::uint16_t> Flat(int w, int h, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    PixelVector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
    }
    return px;
}

DngRenderTags Exposure(double ev) {
    DngRenderTags t;
    t.BaselineExposure = ev;
    return t;
}

// The table is built on the first call and kept for the later ones. The index is unchecked, so the
// table needs an entry for each 16-bit value.
float Lin(std::uint16_t v) {
    static const std::vector<float> lin = RawRender::BuildLin16();
    return lin[v];
}

TEST(RawRenderInfo, ReportsWhatWasApplied) {
    struct Case {
        const char* Name;
        std::optional<DngRenderTags> Tags;
        RawRenderInfo Expected;
    };
    DngRenderTags curve = Exposure(0);
    // The curve is a flat list of x, y pairs: here (0, 0), (0.5, 0.7) and (1, 1).
    curve.ToneCurve = std::vector<float>{0, 0, 0.5f, 0.7f, 1, 1};
    DngRenderTags gain = Exposure(0);
    // One map point with two table entries, both a gain of 1: the map brightens nothing, yet its
    // use must still be reported.
    gain.GainMap = GainTableMap{1, 1, 1, 1, 0, 0, 2, {0.25f, 0.5f, 0.25f, 0, 0}, {1, 1}};
    // The reported exposure has three decimals, with ties going to the even digit. 0.0015 is 1.5
    // thousandths and becomes 0.002; 0.0025 is 2.5 thousandths and also becomes 0.002, where
    // rounding half up would give 0.003.
    const Case cases[] = {
        {"no tags", std::nullopt, {0, "selvano-base", false}},
        {"exposure only", Exposure(0.5), {0.5, "selvano-base", false}},
        {"dng curve", curve, {0, "dng-profile", false}},
        {"gain map", gain, {0, "selvano-base", true}},
        {"rounded down", Exposure(0.33349), {0.333, "selvano-base", false}},
        {"half up to even", Exposure(0.0015), {0.002, "selvano-base", false}},
        {"half down to even", Exposure(0.0025), {0.002, "selvano-base", false}},
    };
    for (const Case& c : cases) {
        auto px = Flat(4, 4, 1000, 2000, 3000);
        EXPECT_EQ(RawRender::Apply(px, 4, 4, c.Tags, 0), c.Expected) << c.Name;
    }
}

TEST(RawRenderPixels, BlackWhiteAndGreyStayNeutral) {
    auto black = Flat(2, 2, 0, 0, 0);
    RawRender::Apply(black, 2, 2, std::nullopt, 0);
    EXPECT_EQ(black, Flat(2, 2, 0, 0, 0));

    auto white = Flat(2, 2, 65535, 65535, 65535);
    RawRender::Apply(white, 2, 2, std::nullopt, 0);
    EXPECT_EQ(white, Flat(2, 2, 65535, 65535, 65535));

    // Includes the neighbours of both ends, 1 and 65534. The channels must match exactly, since a
    // difference of even one step would tint a grey.
    for (std::uint16_t v : {1, 300, 9000, 30000, 50000, 65534}) {
        for (const auto& tags : {std::optional<DngRenderTags>{}, std::optional<DngRenderTags>{Exposure(0.7)}}) {
            auto grey = Flat(1, 1, v, v, v);
            RawRender::Apply(grey, 1, 1, tags, 0);
            EXPECT_EQ(grey[0], grey[1]) << v;
            EXPECT_EQ(grey[1], grey[2]) << v;
        }
    }
}

TEST(RawRenderPixels, MiddleChannelKeepsItsProportion) {
    // Every channel order of one colour: hue is kept whichever channel leads.
    const std::uint16_t v[3] = {60000, 30000, 10000};
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& o : orders) {
        // o[k] picks the level for channel k, and index 0 is the largest. With o = {2, 0, 1} the
        // pixel is (10000, 60000, 30000), so green leads.
        const std::uint16_t r = v[o[0]], g = v[o[1]], b = v[o[2]];
        auto px = Flat(1, 1, r, g, b);
        RawRender::Apply(px, 1, 1, std::nullopt, 0);
        // The middle channel's place between the lowest (0) and the highest (1) in linear light.
        // It does not depend on the channel order, so one value serves all six cases.
        const float before = (Lin(30000) - Lin(10000)) / (Lin(60000) - Lin(10000));
        float out[3] = {Lin(px[0]), Lin(px[1]), Lin(px[2])};
        const float lo = std::min({out[0], out[1], out[2]});
        const float hi = std::max({out[0], out[1], out[2]});
        // Taking both extremes from the sum leaves the middle value without sorting.
        const float mid = out[0] + out[1] + out[2] - lo - hi;
        EXPECT_NEAR((mid - lo) / (hi - lo), before, 2e-3) << r << " " << g << " " << b;
        // The order of the channels survives.
        EXPECT_EQ(px[o[0] == 0 ? 0 : o[1] == 0 ? 1 : 2], std::max({px[0], px[1], px[2]}));
    }
}

TEST(RawRenderPixels, ExposureBrightensThroughTheCurve) {
    auto plain = Flat(1, 1, 20000, 20000, 20000);
    auto brighter = plain;
    RawRender::Apply(plain, 1, 1, std::nullopt, 0);
    RawRender::Apply(brighter, 1, 1, Exposure(0.5), 0);
    EXPECT_GT(brighter[0], plain[0]);
    // The same as the base curve at sqrt(2) times the linear value.
    const RawRender::Lut lut = RawRender::CurveLut(RawRender::BaseCurve());
    const float expected = RawRender::Curve(lut, Lin(20000) * std::sqrt(2.0f));
    // The tolerance allows for the stored result having been rounded to 16 bits before Lin reads
    // it back.
    EXPECT_NEAR(Lin(brighter[0]), expected, 2e-4);
}

TEST(RawRenderPixels, EightBitImageRefused) {
    // The 8-bit buffer has four bytes per pixel (2 * 2 * 4 = 16), while the 16-bit one below has
    // three samples per pixel.
    const SourceImage eight(2, 2, PixelVector<std::uint8_t>(16, 0));
    try {
        RawRender::Apply(eight, std::nullopt, 0);
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "RawRender needs a 16-bit decode");
    }
    const SourceImage sixteen(2, 2, Flat(2, 2, 100, 200, 300));
    const auto [rendered, info] = RawRender::Apply(sixteen, std::nullopt, 0);
    EXPECT_EQ(rendered.Width(), 2);
    EXPECT_EQ(sixteen.Rgb16()[0], 100) << "the source image is left alone";
    EXPECT_EQ(info.ToneCurve, "selvano-base");
}

// The gain map lies on the sensor; a turned decode looks it up turned back.
// On a square flat image each flip's top-left pixel must read the same map
// corner as one corner of the unturned image.
TEST(RawRenderGainMap, FlipOrientsTheLookup) {
    // Each map point has two equal table entries, so the gain depends on position alone and not on
    // the pixel's brightness.
    GainTableMap m{2, 2, 1, 1, 0, 0, 2, {1, 0, 0, 0, 0}, {}};
    // Corners: top-left 1, top-right 2, bottom-left 3, bottom-right 4 (flat in input).
    m.Table = {1, 1, 2, 2, 3, 3, 4, 4};
    DngRenderTags tags;
    tags.GainMap = m;
    // A power of two keeps the pixel centres exact: 1 - 0.5/64 is precisely 63.5/64. A turned
    // lookup therefore hits the same map position as the matching corner, and the checks below can
    // ask for equality.
    const int n = 64;
    auto render = [&](int flip) {
        auto px = Flat(n, n, 4000, 4000, 4000);
        RawRender::Apply(px, n, n, tags, flip);
        return px;
    };
    auto at = [&](const PixelVector<std::uint16_t>& px, int x, int y) { return px[(static_cast<std::size_t>(y) * n + x) * 3]; };
    const auto plain = render(0);
    // First shows that the four corners really differ, in the order 1, 2, 3, 4. Without this the
    // equalities below could hold for a wrong turn as well.
    EXPECT_LT(at(plain, 0, 0), at(plain, n - 1, 0));
    EXPECT_LT(at(plain, n - 1, 0), at(plain, 0, n - 1));
    EXPECT_LT(at(plain, 0, n - 1), at(plain, n - 1, n - 1));

    EXPECT_EQ(at(render(6), 0, 0), at(plain, 0, n - 1)) << "flip 6: map bottom-left";
    EXPECT_EQ(at(render(3), 0, 0), at(plain, n - 1, n - 1)) << "flip 3: map bottom-right";
    EXPECT_EQ(at(render(5), 0, 0), at(plain, n - 1, 0)) << "flip 5: map top-right";
    EXPECT_EQ(at(render(1), 0, 0), at(plain, 0, 0)) << "other values: unturned";
}

// The whole render equals its per-pixel definition built from the public
// steps: linearise, exposure times the gain at the turned map position,
// tone, Srgb::ToSrgb, round.
TEST(RawRenderPixels, EqualsThePerPixelDefinition) {
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    // Unequal sides make a mix-up of width and height visible in the turned cases.
    const int w = 37, h = 23;
    PixelVector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 3);
    for (auto& v : px) v = static_cast<std::uint16_t>(rng());
    // The first twelve samples form four pixels of pure full red (65535, 0, 0).
    for (int i = 0; i < 12; ++i) px[static_cast<std::size_t>(i)] = i % 3 == 0 ? 65535 : 0;  // extremes too
    DngRenderTags tags = Exposure(0.4);
    const RawRender::Lut lut = RawRender::CurveLut(RawRender::BaseCurve());
    for (bool withGain : {false, true}) {
        tags.GainMap.reset();
        if (withGain)
            tags.GainMap = GainTableMap{3, 2, 0.4, 0.7, 0.1, 0.2, 3, {0.3f, 0.4f, 0.2f, 0.05f, 0.05f},
                                        {1, 1.1f, 1.3f, 0.8f, 1, 1.2f, 1.4f, 1, 0.9f, 1, 1, 1, 0.7f, 1.5f, 2, 1, 1, 1}};
        for (int flip : {0, 3, 5, 6}) {
            auto rendered = px;
            RawRender::Apply(rendered, w, h, tags, flip);
            // The comparison below is exact, so precision matters here: the factor is computed in
            // double, narrowed once, and then combined with the map gain before it touches a
            // channel.
            const float f = static_cast<float>(std::exp2(0.4));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
                    float r = Lin(px[i]), g = Lin(px[i + 1]), b = Lin(px[i + 2]);
                    float gain = f;
                    if (withGain) {
                        // Positions are taken at pixel centres: x = 0 of 37 gives 0.5/37, about
                        // 0.0135, and not 0.
                        const double u = (x + 0.5) / w, v = (y + 0.5) / h;
                        // Turns the image position back to the sensor's. For flip 6 the top-left
                        // pixel has u = 0.0135 and v = 0.0217, giving mh = 0.0217 and mv = 0.9865:
                        // the map's bottom-left corner.
                        const double mh = flip == 3 ? 1 - u : flip == 5 ? 1 - v : flip == 6 ? v : u;
                        const double mv = flip == 3 ? 1 - v : flip == 5 ? u : flip == 6 ? 1 - u : v;
                        // The map's brightness input is the linear pixel before exposure and gain,
                        // so this has to come before the three multiplications.
                        gain *= tags.GainMap->Gain(mh, mv, tags.GainMap->Weighted(r, g, b));
                    }
                    r *= gain;
                    g *= gain;
                    b *= gain;
                    RawRender::ToneRgb(lut, r, g, b);
                    const float c[3] = {r, g, b};
                    for (int k = 0; k < 3; ++k) {
                        // Adding 0.5 before the truncating cast rounds to nearest. A channel at
                        // 1.0 gives 65535.5 and is stored as 65535, so it does not wrap.
                        const auto expected = static_cast<std::uint16_t>(Srgb::ToSrgb(c[k]) * 65535.0f + 0.5f);
                        ASSERT_EQ(rendered[i + static_cast<std::size_t>(k)], expected)
                            << "gain " << withGain << " flip " << flip << " at " << x << "," << y << " channel " << k;
                    }
                }
            }
        }
    }
}

TEST(RawRenderRows, ParallelEqualsSerial) {
    std::mt19937 rng(7);
    // 211 rows do not divide evenly among four threads, so uneven shares are covered as well.
    PixelVector<std::uint16_t> src(static_cast<std::size_t>(97) * 211 * 3);
    for (auto& v : src) v = static_cast<std::uint16_t>(rng());
    DngRenderTags tags = Exposure(0.3);
    tags.GainMap = GainTableMap{2, 3, 0.5, 0.4, 0.1, 0.1, 3, {0.2f, 0.5f, 0.2f, 0.05f, 0.05f},
                                {1, 1.2f, 1.5f, 0.9f, 1, 1.1f, 1, 1, 1, 1.3f, 1.1f, 1, 0.8f, 1, 1.2f, 1, 1, 1}};
    auto serial = src;
    auto parallel = src;
    // The thread count is shared with other code in the process. It is put back before the
    // comparison, so a mismatch cannot leave it changed.
    const int saved = Par::Threads.load();
    Par::Threads = 1;
    RawRender::Apply(serial, 97, 211, tags, 6);
    Par::Threads = 4;
    RawRender::Apply(parallel, 97, 211, tags, 6);
    Par::Threads = saved;
    EXPECT_EQ(serial, parallel);
}

TEST(RawRenderCurve, LutPassesThroughThePointsAndNeverFalls) {
    const RawRender::Lut lut = RawRender::CurveLut(RawRender::BaseCurve());
    // 4096 steps plus an entry for x = 1 itself. This is an ASSERT because the checks below index
    // up to 4096.
    ASSERT_EQ(lut.size(), 4097u);
    const auto pts = RawRender::BaseCurve();
    for (std::size_t i = 0; i < pts.size(); i += 2) {
        EXPECT_NEAR(RawRender::Curve(lut, pts[i]), pts[i + 1], 2e-3) << "x " << pts[i];
    }
    for (std::size_t k = 1; k < lut.size(); ++k) ASSERT_GE(lut[k], lut[k - 1]) << k;
    // Inputs outside the range are clamped: negatives and NaN give 0, and values above 1 give the
    // last entry.
    EXPECT_EQ(RawRender::Curve(lut, -0.5f), 0.0f);
    EXPECT_EQ(RawRender::Curve(lut, std::nanf("")), 0.0f);
    EXPECT_EQ(RawRender::Curve(lut, 3.0f), lut[4096]);

    const float line[] = {0, 0, 1, 1};
    const RawRender::Lut identity = RawRender::CurveLut(line);
    for (int k : {0, 1, 1000, 2048, 4095, 4096}) EXPECT_FLOAT_EQ(identity[static_cast<std::size_t>(k)], k / 4096.0f);

    // A curve that starts late holds its first y before its first point.
    const float late[] = {0.5f, 0.2f, 1, 1};
    EXPECT_FLOAT_EQ(RawRender::CurveLut(late)[100], 0.2f);
    // A flat step keeps flat tangents: no overshoot above the plateau.
    const float step[] = {0, 0, 0.4f, 0.5f, 0.6f, 0.5f, 1, 1};
    const RawRender::Lut s = RawRender::CurveLut(step);
    // The plateau runs from x = 0.4 to 0.6. 0.4 * 4096 = 1638.4 and 0.6 * 4096 = 2457.6, so 1639
    // and 2457 are the first and last entries inside it.
    for (int k = 1639; k <= 2457; ++k) EXPECT_NEAR(s[static_cast<std::size_t>(k)], 0.5f, 1e-6) << k;
}

}  // namespace
}  // namespace selvano::test
