#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analyze_test_support.h"
#include "core/analyze/face_landmarker.h"
#include "core/analyze/yunet_detector.h"
#include "core/base/errors.h"
#include "core/imaging/img.h"
#include "core/imaging/par.h"

namespace selvano {
namespace {

Rgb Filled(int w, int h, float v) {
    Rgb img(w, h);
    std::fill(img.R.begin(), img.R.end(), v);
    std::fill(img.G.begin(), img.G.end(), v);
    std::fill(img.B.begin(), img.B.end(), v);
    return img;
}

TEST(YuNetPrepare, FitsTheImageTopLeft) {
    struct Case {
        int W, H;
        float Scale;
        int TW, TH;
    };
    for (Case c : {Case{1280, 960, 0.5f, 640, 480}, {320, 240, 2.0f, 640, 480}, {100, 2000, 0.32f, 32, 640},
                   {1, 5000, 0.128f, 1, 640}}) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
        // A mid grey with a darker left half, so no stretch applies.
        Rgb img = Filled(c.W, c.H, 0.6f);
        YuNetDetector::Input in = YuNetDetector::Prepare(img);
        EXPECT_FLOAT_EQ(in.Scale, c.Scale);
        EXPECT_EQ(in.Width, c.TW);
        EXPECT_EQ(in.Height, c.TH);
        ASSERT_EQ(in.Tensor.size(), 3u * 640 * 640);
        const std::size_t plane = 640 * 640;
        for (int ch = 0; ch < 3; ++ch) {
            const float* p = in.Tensor.data() + ch * plane;
            // Uniform: no stretch, value * 255 inside the picture, 0 outside.
            EXPECT_NEAR(p[(c.TH - 1) * 640 + c.TW - 1], 0.6f * 255, 1e-3);
            if (c.TH < 640) {
                EXPECT_EQ(p[c.TH * 640], 0.0f);
            }
            if (c.TW < 640) {
                EXPECT_EQ(p[c.TW], 0.0f);
            }
            EXPECT_EQ(p[640 * 640 - 1], c.TW == 640 && c.TH == 640 ? p[0] : 0.0f);
        }
    }
}

TEST(YuNetPrepare, ChannelsAreBgrAndStretched) {
    // Mean ramp from bin 40 to bin 200 stretches to the full range.
    Rgb img(161, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 161; ++x) {
            float v = (40 + x + 0.5f) / 255.0f;
            std::size_t i = y * 161 + x;
            img.R[i] = v + 0.001f;
            img.G[i] = v;
            img.B[i] = v - 0.001f;
        }
    auto [low, high] = YuNetDetector::Levels(img.R, img.G, img.B);
    EXPECT_FLOAT_EQ(low, 40 / 255.0f);
    EXPECT_FLOAT_EQ(high, 200 / 255.0f);

    Rgb red = Filled(64, 64, 0.0f);
    std::fill(red.R.begin(), red.R.end(), 0.9f);
    YuNetDetector::Input in = YuNetDetector::Prepare(red);
    // Mean of (0.9, 0, 0) is a flat image: no stretch, gain 255.
    EXPECT_FLOAT_EQ(in.Tensor[0], 0.0f);                      // blue
    EXPECT_FLOAT_EQ(in.Tensor[640 * 640], 0.0f);              // green
    EXPECT_NEAR(in.Tensor[2 * 640 * 640], 0.9f * 255, 1e-3);  // red
}

// Reference: each plane through Img::ResizeMap, Levels of the result, then
// the stretch written into the top-left corner of a zero tensor.
std::vector<float> ReferenceTensor(const Rgb& img, int pw, int ph) {
    FloatMap r = Img::ResizeMap(img.R, img.Width, img.Height, pw, ph);
    FloatMap g = Img::ResizeMap(img.G, img.Width, img.Height, pw, ph);
    FloatMap b = Img::ResizeMap(img.B, img.Width, img.Height, pw, ph);
    auto [low, high] = YuNetDetector::Levels(r, g, b);
    float gain = 255.0f / std::max(0.001f, high - low);
    std::vector<float> t(3 * 640 * 640, 0.0f);
    const FloatMap* planes[3] = {&b, &g, &r};
    for (int ch = 0; ch < 3; ++ch)
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                t[ch * 640 * 640 + y * 640 + x] =
                    std::clamp(((*planes[ch])[y * pw + x] - low) * gain, 0.0f, 255.0f);
    return t;
}

// Prepare on 1 and 4 workers gives the reference tensor bit for bit.
void ExpectReferenceTensor(const Rgb& img) {
    for (int threads : {1, 4}) {
        Par::Threads = threads;
        YuNetDetector::Input in = YuNetDetector::Prepare(img);
        Par::Threads = 1;
        std::vector<float> want = ReferenceTensor(img, in.Width, in.Height);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), in.Tensor.begin(), in.Tensor.end()))
            << threads << " threads";
    }
}

TEST(YuNetPrepare, MatchesPlaneResizeBitForBit) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dim(0.1f, 0.6f);
    for (auto [w, h] : {std::pair{1000, 700}, {300, 200}, {97, 1500}, {640, 640}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Rgb img(w, h);
        for (auto* p : {&img.R, &img.G, &img.B})
            for (float& v : *p) v = dim(rng);  // dim: the stretch applies
        ExpectReferenceTensor(img);
    }
}

// One tensor refilled with pictures of other sizes, stretched or not, holds
// exactly what a fresh one would: no stale picture left in the margins.
TEST(YuNetPrepare, ReusedTensorMatchesFresh) {
    struct Case {
        int W, H;
        float Low, High;  // pixel values: a full range is not stretched, a dark one from 0
    };
    std::mt19937 rng(11);
    std::vector<Rgb> images;
    for (Case c : {Case{640, 640, -0.1f, 1.1f}, {97, 1500, 0.1f, 0.6f}, {1000, 700, 0.0f, 1.0f},
                   {1500, 97, 0.2f, 0.5f}, {300, 200, -0.1f, 1.1f}, {800, 640, -0.2f, 0.6f},
                   {640, 640, 0.1f, 0.6f}}) {
        std::uniform_real_distribution<float> value(c.Low, c.High);
        Rgb img(c.W, c.H);
        for (auto* p : {&img.R, &img.G, &img.B})
            for (float& v : *p) v = value(rng);
        images.push_back(std::move(img));
    }
    // Values no photo has still bin and stretch alike.
    for (std::size_t i = 0; i < 64; ++i) {
        images[0].R[i * 4099] = std::numeric_limits<float>::quiet_NaN();
        images[0].G[i * 3001] = std::numeric_limits<float>::infinity();
        images[0].B[i * 2003] = -0.0f;
    }
    // Equal bits, or NaN in both.
    auto same = [](const float* a, const float* b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (std::memcmp(a + i, b + i, sizeof(float)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i])))
                return false;
        return true;
    };
    for (int threads : {1, 4}) {
        YuNetDetector::Input reused;
        for (const Rgb& img : images) {
            SCOPED_TRACE(std::to_string(img.Width) + "x" + std::to_string(img.Height) + ", " +
                         std::to_string(threads) + " threads");
            Par::Threads = threads;
            YuNetDetector::Prepare(img, reused);
            Par::Threads = 1;
            YuNetDetector::Input fresh = YuNetDetector::Prepare(img);
            EXPECT_EQ(reused.Scale, fresh.Scale);
            EXPECT_EQ(reused.Width, fresh.Width);
            EXPECT_EQ(reused.Height, fresh.Height);
            std::vector<float> want = ReferenceTensor(img, fresh.Width, fresh.Height);
            ASSERT_EQ(reused.Tensor.size(), want.size());
            EXPECT_TRUE(same(reused.Tensor.data(), want.data(), want.size()));
            EXPECT_TRUE(same(fresh.Tensor.data(), want.data(), want.size()));
        }
    }
}

// A picture is left unstretched only when both its dark and bright tails
// hold at least 0.5 % of the pixels, or it is nearly flat; one pixel fewer on
// either side stretches it. At 640 x 640 the resample keeps the values, so the counts are exact.
TEST(YuNetPrepare, TailCountsDecideTheStretchExactly) {
    struct Case {
        int Dark, Bright;
        bool Stretched;
        // Bins of the dark and the bright pixels.
        float DarkBin = 10, BrightBin = 240;
    };
    const int tail = 640 * 640 / 200;
    for (Case c : {Case{tail - 1, tail, true}, {tail, tail, false}, {tail, tail - 1, true},
                   {tail + 1, 3 * tail, false},
                   {0, 0, false},  // flat: the full histogram keeps it as it is
                   // The tails' edges: bins 19 and 226 count, 20 and 225 do not.
                   {tail, tail, false, 19, 226}, {tail, tail, true, 20, 226}, {tail, tail, true, 19, 225}}) {
        SCOPED_TRACE(std::to_string(c.Dark) + " dark in bin " + std::to_string(c.DarkBin) + ", " +
                     std::to_string(c.Bright) + " bright in bin " + std::to_string(c.BrightBin));
        Rgb img = Filled(640, 640, 128 / 255.0f);
        for (auto* p : {&img.R, &img.G, &img.B}) {
            // Half way into the bin, so the channel sum lands in it.
            std::fill(p->begin(), p->begin() + c.Dark, (c.DarkBin + 0.5f) / 255.0f);
            std::fill(p->end() - c.Bright, p->end(), (c.BrightBin + 0.5f) / 255.0f);
        }
        EXPECT_EQ(YuNetDetector::Levels(img.R, img.G, img.B) != std::make_pair(0.0f, 1.0f), c.Stretched);
        ExpectReferenceTensor(img);
    }
}

TEST(YuNetPrepare, RejectsEmptyOrShortImages) {
    EXPECT_THROW(YuNetDetector::Prepare(Rgb()), ArgumentError);
    Rgb shortPlanes;
    shortPlanes.Width = 10;
    shortPlanes.Height = 10;
    shortPlanes.R.resize(100);
    shortPlanes.G.resize(100);
    shortPlanes.B.resize(99);
    EXPECT_THROW(YuNetDetector::Prepare(shortPlanes), ArgumentError);
}

TEST(YuNetLevels, FlatAndFullRangeAreNotStretched) {
    std::vector<float> grey(1000, 0.5f);
    EXPECT_EQ(YuNetDetector::Levels(grey, grey, grey), std::make_pair(0.0f, 1.0f));
    std::vector<float> full(256);
    for (int i = 0; i < 256; ++i) full[i] = i / 255.0f;
    EXPECT_EQ(YuNetDetector::Levels(full, full, full), std::make_pair(0.0f, 1.0f));
    std::vector<float> empty;
    EXPECT_EQ(YuNetDetector::Levels(empty, empty, empty), std::make_pair(0.0f, 1.0f));
}

// Outputs with every cell empty except the given ones on the stride-16 grid.
struct Cell {
    int Row, Col;
    float Cls, Obj;
    std::array<float, 4> Box;
};

YuNetDetector::Outputs Grid(const std::vector<Cell>& cells) {
    YuNetDetector::Outputs out;
    for (int s : {8, 16, 32}) {
        std::size_t n = (640 / s) * (640 / s);
        std::vector<float> cls(n), obj(n), bbox(4 * n), kps(10 * n);
        if (s == 16)
            for (const Cell& c : cells) {
                std::size_t i = c.Row * 40 + c.Col;
                cls[i] = c.Cls;
                obj[i] = c.Obj;
                std::copy(c.Box.begin(), c.Box.end(), bbox.begin() + 4 * i);
                for (int k = 0; k < 10; ++k) kps[10 * i + k] = 0.1f * k;
            }
        std::string sfx = std::to_string(s);
        out.emplace_back("cls_" + sfx, cls);
        out.emplace_back("obj_" + sfx, obj);
        out.emplace_back("bbox_" + sfx, bbox);
        out.emplace_back("kps_" + sfx, kps);
    }
    return out;
}

TEST(YuNetDecode, BoxesKeypointsAndScale) {
    auto faces = YuNetDetector::Decode(Grid({{10, 20, 0.81f, 1.0f, {0.5f, 0.25f, std::log(4.0f), std::log(5.0f)}},
                                             {30, 30, 1.5f, 0.25f, {0, 0, 0, 0}},   // clamped: sqrt(0.25)
                                             {2, 2, 0.3f, 0.3f, {0, 0, 0, 0}}}),    // below 0.6
                                       0.5f, 0.6f, 0.3f);
    ASSERT_EQ(faces.size(), 1u) << "0.5 and 0.3 are under the threshold";
    const Face& f = faces[0];
    // Centre (328, 164), 64 x 80 tensor pixels, twice that in the image.
    EXPECT_NEAR(f.Score, 0.9f, 1e-6);
    EXPECT_NEAR(f.X, (328 - 32) * 2, 1e-3);
    EXPECT_NEAR(f.Y, (164 - 40) * 2, 1e-3);
    EXPECT_NEAR(f.W, 128, 1e-3);
    EXPECT_NEAR(f.H, 160, 1e-3);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(f.Kps[2 * k], (20 + 0.1f * 2 * k) * 16 * 2, 1e-3);
        EXPECT_NEAR(f.Kps[2 * k + 1], (10 + 0.1f * (2 * k + 1)) * 16 * 2, 1e-3);
    }
}

// The smallest class score whose face score, with objectness 1, reaches the
// threshold is kept; the float below it is not.
TEST(YuNetDecode, ScoreThresholdIsExact) {
    for (float t : {0.6f, 0.5f, 0.3f, 0.999f, 1e-20f}) {
        SCOPED_TRACE(t);
        float p = t * t;
        while (std::sqrt(p) < t) p = std::nextafter(p, 2.0f);
        while (p > 0 && std::sqrt(std::nextafter(p, 0.0f)) >= t) p = std::nextafter(p, 0.0f);
        auto at = YuNetDetector::Decode(Grid({{10, 10, p, 1.0f, {0, 0, 0, 0}}}), 1.0f, t, 0.3f);
        ASSERT_EQ(at.size(), 1u);
        EXPECT_GE(at[0].Score, t);
        EXPECT_TRUE(YuNetDetector::Decode(Grid({{10, 10, std::nextafter(p, 0.0f), 1.0f, {0, 0, 0, 0}}}), 1.0f, t, 0.3f)
                        .empty());
    }
    // A threshold of 0 keeps every cell, NaN none.
    EXPECT_EQ(YuNetDetector::Decode(Grid({}), 1.0f, 0.0f, 2.0f).size(), 8400u);
    EXPECT_TRUE(YuNetDetector::Decode(Grid({{10, 10, 1, 1, {0, 0, 0, 0}}}), 1.0f, std::nanf(""), 0.3f).empty());
}

TEST(YuNetDecode, OverlapSuppressionIsStrict) {
    // Two equal boxes one cell apart (IoU about 0.6) and a third far away.
    std::vector<Cell> cells{{10, 10, 1.0f, 1.0f, {0, 0, std::log(4.0f), std::log(4.0f)}},
                            {10, 11, 0.81f, 1.0f, {0, 0, std::log(4.0f), std::log(4.0f)}},
                            {30, 30, 0.64f, 1.0f, {0, 0, 0, 0}}};
    auto all = YuNetDetector::Decode(Grid(cells), 1.0f, 0.6f, 2.0f);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_FLOAT_EQ(all[1].Score, 0.9f);
    float iou = YuNetDetector::IoU(all[0], all[1]);
    EXPECT_NEAR(iou, 0.6f, 1e-5);

    // Exactly at the threshold the weaker one goes; just above it stays.
    auto kept = YuNetDetector::Decode(Grid(cells), 1.0f, 0.6f, iou);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_FLOAT_EQ(kept[0].Score, 1.0f);
    EXPECT_FLOAT_EQ(kept[1].Score, 0.8f);
    EXPECT_EQ(YuNetDetector::Decode(Grid(cells), 1.0f, 0.6f, std::nextafter(iou, 1.0f)).size(), 3u);
    EXPECT_NEAR(YuNetDetector::IoU(all[0], Face{1000, 1000, 5, 5, 1, {}}), 0.0f, 1e-9);
}

TEST(YuNetDecode, MissingOrShortOutputs) {
    auto out = Grid({});
    out.erase(out.begin() + 2);  // bbox_8
    EXPECT_THROW(YuNetDetector::Decode(out, 1, 0.6f, 0.3f), KeyNotFoundError);
    out = Grid({});
    out[7].second.resize(10);  // kps_16
    EXPECT_THROW(YuNetDetector::Decode(out, 1, 0.6f, 0.3f), InvalidDataError);
}

TEST(YuNetDetect, RunsTheContractModel) {
    auto pool = test::ContractPool({{"yunet", "yunet_one.onnx"}});
    YuNetDetector detector(*pool);
    // 1280 x 960: scale 0.5, so the cell's tensor box doubles.
    auto faces = detector.Detect(Filled(1280, 960, 0.5f), 0.6f, 0.3f);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_NEAR(faces[0].X, 592, 1e-3);
    EXPECT_NEAR(faces[0].Y, 248, 1e-3);
    EXPECT_NEAR(faces[0].W, 128, 1e-3);
    EXPECT_NEAR(faces[0].Kps[0], 608, 1e-3);
    EXPECT_NEAR(faces[0].Kps[3], 288, 1e-3);
    EXPECT_TRUE(detector.Detect(Filled(64, 64, 0.5f), 0.95f, 0.3f).empty());

    auto broken = test::ContractPool({{"yunet", "yunet_no_kps.onnx"}});
    EXPECT_THROW(YuNetDetector(*broken).Detect(Filled(64, 64, 0.5f), 0.6f, 0.3f), KeyNotFoundError);
    auto missing = test::ContractPool({{"yunet", "nowhere/yunet.onnx"}});
    EXPECT_THROW(YuNetDetector(*missing).Detect(Filled(64, 64, 0.5f), 0.6f, 0.3f), ModelMissingError);
}

// The detector and the landmarker keep nothing between calls: calls from
// several threads at once, with the row loop parallel too, give the results
// of a lone call.
TEST(YuNetDetect, ConcurrentCallsAgree) {
    auto pool = test::ContractPool({{"yunet", "yunet_one.onnx"}, {"face-landmarker", "lm_logit.onnx"}});
    YuNetDetector detector(*pool);
    FaceLandmarker landmarker(*pool);
    Rgb image = Filled(1280, 960, 0.5f);
    PixelVector<std::uint8_t> px(std::size_t(400) * 300 * 4, 90);
    SourceImage source(400, 300, std::move(px));
    Face face{150, 100, 100, 120, 0.9f, {170, 140, 230, 145, 200, 170, 180, 200, 220, 200}};
    const std::vector<Face> faces = detector.Detect(image, 0.6f, 0.3f);
    const Landmarks marks = landmarker.Run(source, face, 2);

    Par::Threads = 4;
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 6; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            bool same = true;
            for (int k = 0; k < 3; ++k)
                same = same && detector.Detect(image, 0.6f, 0.3f) == faces && landmarker.Run(source, face, 2) == marks;
            return same;
        }));
    for (auto& r : results) EXPECT_TRUE(r.get());
    Par::Threads = 1;
}

}  // namespace
}  // namespace selvano
