#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/compose/composer.h"
#include "core/imaging/img.h"
#include "core/imaging/par.h"
#include "core/specs/spec_db.h"
#include "tests/compose/synthetic_master.h"

namespace selvano {
namespace {

using test::SyntheticMaster;

const SpecDb& Db() {
    static const SpecDb db = SpecDb::LoadEmbedded();
    return db;
}

struct Px3 {
    int R, G, B;
    bool operator==(const Px3&) const = default;
};

Px3 At(const Bitmap& b, int x, int y) {
    const std::uint8_t* p = b.Row(y) + static_cast<std::size_t>(x) * 4;
    return {p[0], p[1], p[2]};
}

bool IsSkin(Px3 p) { return p.R > 170 && p.B < 170 && p.G > 100; }
bool IsDark(Px3 p) { return p.R < 80 && p.G < 80 && p.B < 80; }

// Crown and chin rows of the skin run on the photo's centre column.
std::pair<int, int> SkinRun(const Bitmap& b) {
    const int x = b.Width / 2;
    int first = -1;
    int last = -1;
    for (int y = 0; y < b.Height; ++y) {
        if (IsSkin(At(b, x, y))) {
            if (first < 0) first = y;
            last = y;
        }
    }
    return {first, last + 1};
}

// Middle row of the dark eye band on the column through one eye.
double EyeRow(const Bitmap& b, int x) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < b.Height; ++y) {
        if (IsDark(At(b, x, y))) {
            sum += y + 0.5;
            ++n;
        }
    }
    return n ? sum / n : -1;
}

// Shoulders may fill the lower corners of a tall head.
void ExpectCorners(const Bitmap& b, Px3 colour, bool lower = true) {
    for (auto [x, y] : {std::pair{0, 0}, {b.Width - 1, 0}, {0, b.Height - 1}, {b.Width - 1, b.Height - 1}}) {
        if (y > 0 && !lower) continue;
        EXPECT_EQ(At(b, x, y), colour) << x << "," << y;
    }
}

TEST(Composer, TurkishBiometricPhotoMeetsItsSpecification) {
    const PhotoSpec& spec = Db().Get("tr-biometric");
    SyntheticMaster m;
    const ComposeResult r = Composer::Compose(m.Build(), m.Geometry(), spec);

    ASSERT_EQ(r.Image.Width, 591);
    ASSERT_EQ(r.Image.Height, 709);
    EXPECT_EQ(r.Dpi, 300);
    EXPECT_EQ(r.EffectiveDpi, 300);
    EXPECT_EQ(r.Background, "#FFFFFF");
    ExpectCorners(r.Image, {255, 255, 255});

    // The head measured on the pixels, not only the reported figure.
    const double pxPerMm = 591 / 50.0;
    const auto [crown, chin] = SkinRun(r.Image);
    const double headMm = (chin - crown) / pxPerMm;
    EXPECT_NEAR(r.HeadMm, 34.0, 1e-9);
    EXPECT_NEAR(headMm, r.HeadMm, 0.2);
    EXPECT_TRUE(spec.HeadHeightMm->Contains(headMm, 0.2)) << headMm;
    // No eye line in this specification: 38% of the free height above the crown.
    EXPECT_NEAR(crown, (709 - 34 * pxPerMm) * 0.38, 1.5);

    const std::vector<std::uint8_t> jpeg = Composer::EncodeJpeg(r.Image, r.Dpi, 95);
    ASSERT_GT(jpeg.size(), 18u);
    EXPECT_EQ(jpeg[13], 1);  // dots per inch
    EXPECT_EQ((jpeg[14] << 8) | jpeg[15], 300);
    EXPECT_EQ((jpeg[16] << 8) | jpeg[17], 300);
}

TEST(Composer, EyeLinePlacedInsideTheRangeOnThePixels) {
    const PhotoSpec& spec = Db().Get("us-passport-visa");
    SyntheticMaster m;
    ComposeOptions o;
    o.Dpi = 300;  // the printed form, 600 x 600 at 300 dpi
    const ComposeResult r = Composer::Compose(m.Build(), m.Geometry(), spec, o);
    ASSERT_EQ(r.Image.Width, 600);
    const double pxPerMm = 600 / 50.8;
    EXPECT_NEAR(r.EyeFromBottomMm, 31.5, 1e-9);

    // The eye sits 0.4 of the head's half width (190 px) off the centre.
    const int eyeColumn = static_cast<int>(300 + 190 * 0.4 * r.ScaleFromMaster);
    const double eyeMm = (600 - EyeRow(r.Image, eyeColumn)) / pxPerMm;
    EXPECT_NEAR(eyeMm, 31.5, 0.2);
    EXPECT_TRUE(spec.EyeLineFromBottomMm->Contains(eyeMm, 0.2));
    const auto [crown, chin] = SkinRun(r.Image);
    EXPECT_TRUE(spec.HeadHeightMm->Contains((chin - crown) / pxPerMm, 0.2));
}

TEST(Composer, OneEyeBoundIsTheTargetAndTheCrownNeverAboveRowOne) {
    SyntheticMaster m;
    const ComposeResult r = Composer::Compose(m.Build(), m.Geometry(), Db().Get("in-visa"));
    EXPECT_NEAR(r.EyeFromBottomMm, 28.6, 1e-9);

    PhotoSpec high = Db().Get("us-passport-visa");
    high.EyeLineFromBottomMm = MmRange{50, std::nullopt};
    const ComposeResult top = Composer::Compose(m.Build(), m.Geometry(), high);
    // The crown lands on row 1, so the eye line sits lower than asked.
    const double pxPerMm = top.Image.Width / 50.8;
    const double crownRow = top.Image.Height - top.EyeFromBottomMm * pxPerMm - (m.EyeY - m.CrownY) * top.ScaleFromMaster;
    EXPECT_NEAR(crownRow, 1.0, 1e-6);
}

TEST(Composer, DigitalSizeReportsTheResolutionItReallyHas) {
    SyntheticMaster m;
    const ComposeResult r = Composer::Compose(m.Build(), m.Geometry(), Db().Get("sa-visa"));
    EXPECT_EQ(r.Image.Width, 200);
    EXPECT_EQ(r.Image.Height, 200);
    // 200 pixels across 51 mm.
    EXPECT_EQ(r.Dpi, 100);
    EXPECT_EQ(r.EffectiveDpi, 100);
    EXPECT_TRUE(r.AtPixelSize);

    ComposeOptions o;
    o.Dpi = 300;
    const ComposeResult printed = Composer::Compose(m.Build(), m.Geometry(), Db().Get("sa-visa"), o);
    EXPECT_EQ(printed.Image.Width, 602);
    EXPECT_EQ(printed.Dpi, 300);
    EXPECT_FALSE(printed.AtPixelSize);
}

// The photo-to-master transform puts the photo's centre column on the head's
// axis and its eye row on the master's eye line, at the composition's scale.
TEST(Composer, PhotoPointsMapBackToTheMaster) {
    SyntheticMaster m;
    const GeometryInfo g = m.Geometry();
    const PhotoSpec& spec = Db().Get("tr-biometric");
    const ComposeResult r = Composer::Compose(m.Build(), g, spec);
    const double pxPerMm = r.Image.Width / spec.Size.W;
    const PointD eye = r.MasterFromPhoto.Apply(r.Image.Width / 2.0, r.Image.Height - r.EyeFromBottomMm * pxPerMm);
    EXPECT_NEAR(eye.X, (g.EyeMid[0] + g.Chin[0]) / 2, 1e-6);
    EXPECT_NEAR(eye.Y, g.EyeMid[1], 1e-6);
    EXPECT_NEAR(r.MasterFromPhoto.Scale(), 1 / r.ScaleFromMaster, 1e-12);
}

TEST(Composer, SmallHeadIsEnlargedAndLosesEffectiveResolution) {
    SyntheticMaster m;
    m.W = 300;
    m.H = 400;
    m.CrownY = 60;
    m.ChinY = 260;  // 200 px head for a 402 px target
    m.EyeY = 160;
    const ComposeResult r = Composer::Compose(m.Build(), m.Geometry(), Db().Get("tr-biometric"));
    EXPECT_GT(r.ScaleFromMaster, 1);
    EXPECT_NEAR(r.EffectiveDpi, 300 / r.ScaleFromMaster, 1e-9);
    EXPECT_LT(r.EffectiveDpi, r.Dpi);
}

TEST(Composer, BelowTheSourceFrameShowsTheBackground) {
    SyntheticMaster m;
    m.H = 800;  // the master ends 150 px under the chin
    GeometryInfo g = m.Geometry();
    g.SourceBottomY = m.H;
    ComposeOptions o;
    o.Background = "#1a2b3c";
    const ComposeResult r = Composer::Compose(m.Build(), g, Db().Get("tr-biometric"), o);
    EXPECT_EQ(r.Background, "#1A2B3C");
    EXPECT_GT(r.UncoveredBottomFrac, 0.05);
    const int rows = static_cast<int>(std::lround(r.UncoveredBottomFrac * r.Image.Height));
    // Below the master's edge (and past the half-pixel fade) only background.
    for (int y = r.Image.Height - rows + 2; y < r.Image.Height; ++y) {
        EXPECT_EQ(At(r.Image, r.Image.Width / 2, y), (Px3{0x1A, 0x2B, 0x3C})) << y;
    }
    ExpectCorners(r.Image, {0x1A, 0x2B, 0x3C});
    // Without a source bottom nothing counts as uncovered.
    EXPECT_EQ(Composer::Compose(m.Build(), m.Geometry(), Db().Get("tr-biometric")).UncoveredBottomFrac, 0);
}

TEST(Composer, FirstSpecificationColourIsTheDefaultFill) {
    SyntheticMaster m;
    const ComposeResult r = Composer::Compose(m.Build(), m.Geometry(), Db().Get("uk-passport"));
    EXPECT_EQ(r.Background, "#F0F0F0");
    ExpectCorners(r.Image, {0xF0, 0xF0, 0xF0}, false);
}

TEST(Composer, StrongReductionStaysCloseToDirectSampling) {
    // A head of 1500 px for a ~400 px target goes through the area reduction.
    SyntheticMaster big;
    big.W = 2000;
    big.H = 2600;
    big.CrownY = 300;
    big.ChinY = 1800;
    big.EyeY = 1050;
    const ComposeResult r = Composer::Compose(big.Build(), big.Geometry(), Db().Get("tr-biometric"));
    EXPECT_LT(r.ScaleFromMaster, 0.66);
    const auto [crown, chin] = SkinRun(r.Image);
    EXPECT_NEAR((chin - crown) / (591 / 50.0), 34.0, 0.3);
    ExpectCorners(r.Image, {255, 255, 255});
}

int MaxDiff(const Bitmap& a, const Bitmap& b) {
    int m = 0;
    for (std::size_t i = 0; i < a.Pixels.size(); ++i) m = std::max(m, std::abs(a.Pixels[i] - b.Pixels[i]));
    return m;
}

// The same person with a transparent border around the master. A master of
// 1000 px is cut to the same window either way, so the photo must not change
// by a single bit; one of 600 px is used whole while its padded copy is cut,
// which moves the sampling points by whole pixels (single-precision
// coordinates then round apart by at most one level).
TEST(Composer, WindowOffsetsLeaveThePhotoUnchanged) {
    for (int width : {1000, 600}) {
        SyntheticMaster m;
        m.W = width;
        m.H = 800;
        const MasterImage plain = m.Build();
        GeometryInfo g = m.Geometry();
        g.SourceBottomY = m.H;

        const int pad = 37;
        const int w = m.W + 2 * pad;
        const int h = m.H + 2 * pad;
        Rgb rgb(w, h);
        FloatMap alpha(static_cast<std::size_t>(w) * h, 0.0f);
        for (int y = 0; y < m.H; ++y) {
            for (int x = 0; x < m.W; ++x) {
                const std::size_t s = static_cast<std::size_t>(y) * m.W + x;
                const std::size_t d = static_cast<std::size_t>(y + pad) * w + x + pad;
                rgb.R[d] = plain.Rgb().R[s];
                rgb.G[d] = plain.Rgb().G[s];
                rgb.B[d] = plain.Rgb().B[s];
                alpha[d] = plain.Alpha()[s];
            }
        }
        const MasterImage padded(std::move(rgb), std::move(alpha));
        GeometryInfo shifted = g;
        for (auto* p : {&shifted.Crown, &shifted.Chin, &shifted.EyeMid}) {
            (*p)[0] += pad;
            (*p)[1] += pad;
        }
        *shifted.SourceBottomY += pad;

        for (const char* id : {"tr-biometric", "us-passport-visa"}) {
            const ComposeResult a = Composer::Compose(plain, g, Db().Get(id));
            const ComposeResult b = Composer::Compose(padded, shifted, Db().Get(id));
            ASSERT_EQ(a.Image.Pixels.size(), b.Image.Pixels.size());
            EXPECT_LE(MaxDiff(a.Image, b.Image), width == 1000 ? 0 : 1) << id << " " << width;
            EXPECT_EQ(a.UncoveredBottomFrac, b.UncoveredBottomFrac) << id;
            EXPECT_GT(a.UncoveredBottomFrac, 0) << id;
        }
    }
}

// Compose as its steps read, one after the other with default options: cut
// the window, premultiply, reduce with Img::ResizeRgbAlpha, sample every
// pixel with Composer::Sample, fill, sharpen.
Bitmap StepByStep(const MasterImage& master, const GeometryInfo& g, const PhotoSpec& spec) {
    const bool digital = spec.Digital && spec.Digital->WPx.value_or(0) > 0;
    const auto [W, H] = digital ? spec.PixelSize() : spec.PixelSize(spec.DpiOrDefault());
    const double pxPerMm = W / spec.Size.W;
    const double targetHeadPx = spec.TargetHeadMm() * pxPerMm;
    double crownY = g.Crown[1];
    const double eyeY = g.EyeMid[1];
    double cx = (g.EyeMid[0] + g.Chin[0]) / 2;
    const double s = targetHeadPx / std::max(1.0, g.Chin[1] - crownY);
    double top = (H - targetHeadPx) * 0.38;
    if (const auto& eye = spec.EyeLineFromBottomMm; eye && (eye->Min || eye->Max)) {
        const double eyeMm = eye->Min && eye->Max ? (*eye->Min + *eye->Max) / 2 : eye->Min ? *eye->Min : *eye->Max;
        top = std::max(1.0, H - eyeMm * pxPerMm - (eyeY - crownY) * s);
    }
    MasterImage m = master;
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - W * 0.5 / s)) - 4);
    const int x1 = std::min(master.Width(), static_cast<int>(std::ceil(cx + W * 0.5 / s)) + 4);
    const int y0 = std::max(0, static_cast<int>(std::floor(crownY - top / s)) - 4);
    const int y1 = std::min(master.Height(), static_cast<int>(std::ceil((H - top) / s + crownY)) + 4);
    if (x1 - x0 < master.Width() || y1 - y0 < master.Height()) {
        m = Composer::Crop(master, x0, y0, x1, y1);
        cx -= x0;
        crownY -= y0;
    }
    Rgb sampled = Composer::Premultiply(m);
    FloatMap alpha = m.Alpha();
    double prescale = 1;
    if (s < 0.66) {
        const double k = std::min(1.0, s * 1.3);
        const int w2 = std::max(1, static_cast<int>(std::nearbyint(k * m.Width())));
        const int h2 = std::max(1, static_cast<int>(std::nearbyint(k * m.Height())));
        prescale = static_cast<double>(w2) / m.Width();
        Rgb reduced;
        FloatMap reducedAlpha;
        Img::ResizeRgbAlpha(sampled, alpha, w2, h2, reduced, reducedAlpha);
        sampled = std::move(reduced);
        alpha = std::move(reducedAlpha);
    }
    const auto bg = Composer::ParseHex(spec.Background && spec.Background->Colors && !spec.Background->Colors->empty()
                                           ? spec.Background->Colors->front()
                                           : "#FFFFFF");
    Rgb photo(W, H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double mx = (cx + (x + 0.5 - W * 0.5) / s) * prescale;
            const double my = ((y + 0.5 - top) / s + crownY) * prescale;
            const auto p = Composer::Sample(sampled, alpha, static_cast<float>(mx), static_cast<float>(my));
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            photo.R[i] = bg[0] * (1 - p[3]) + p[0];
            photo.G[i] = bg[1] * (1 - p[3]) + p[1];
            photo.B[i] = bg[2] * (1 - p[3]) + p[2];
        }
    }
    Composer::Sharpen(photo, 0.25);
    return photo.ToBitmap();
}

struct StepCase {
    const char* Name;
    int W, H;
    double CrownY, ChinY;
};

class ComposeStepsTest : public ::testing::TestWithParam<StepCase> {};

// The composition reads the master straight where it can (the area
// reduction premultiplies the window as it goes, the sampling taps are laid
// out once per column): the photo must equal the step-by-step one bit for
// bit, serial and parallel, whichever path the head size takes.
TEST_P(ComposeStepsTest, EqualsTheStepsOneAfterTheOther) {
    const StepCase& c = GetParam();
    SyntheticMaster m;
    m.W = c.W;
    m.H = c.H;
    m.CrownY = c.CrownY;
    m.ChinY = c.ChinY;
    m.EyeY = (c.CrownY + c.ChinY) / 2;
    m.Noise = 0.08f;
    const MasterImage master = m.Build();
    const GeometryInfo g = m.Geometry();
    const int threads = Par::Threads;
    for (const char* id : {"tr-biometric", "us-passport-visa"}) {
        const Bitmap want = StepByStep(master, g, Db().Get(id));
        for (int workers : {1, 4}) {
            Par::Threads = workers;
            const ComposeResult r = Composer::Compose(master, g, Db().Get(id));
            Par::Threads = threads;
            ASSERT_EQ(r.Image.Width, want.Width) << id;
            ASSERT_EQ(r.Image.Height, want.Height) << id;
            EXPECT_TRUE(r.Image.Pixels == want.Pixels) << id << " with " << workers << " workers, max diff "
                                                       << MaxDiff(r.Image, want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Composer, ComposeStepsTest,
    ::testing::Values(StepCase{"AreaReductionOfAWindow", 2000, 2600, 270, 1170},
                      StepCase{"AreaReductionOfTheWholeMaster", 1200, 1400, 200, 1100},
                      StepCase{"MildReductionResamples", 1400, 1800, 300, 968},
                      StepCase{"NoReduction", 1000, 1300, 150, 650},
                      StepCase{"Enlargement", 500, 700, 150, 330}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.Name); });

TEST(Composer, CropPremultiplyAndEdgeSampling) {
    Rgb rgb(3, 2);
    FloatMap alpha(6);
    for (int i = 0; i < 6; ++i) {
        rgb.R[i] = 0.1f * i;
        rgb.G[i] = 1;
        rgb.B[i] = 0.5f;
        alpha[i] = i % 2 ? 0.5f : 1.0f;
    }
    const MasterImage m(std::move(rgb), std::move(alpha));
    const MasterImage c = Composer::Crop(m, 1, 1, 3, 2);
    ASSERT_EQ(c.Width(), 2);
    ASSERT_EQ(c.Height(), 1);
    EXPECT_EQ(c.Rgb().R[0], m.Rgb().R[4]);
    EXPECT_EQ(c.Alpha()[1], m.Alpha()[5]);
    EXPECT_THROW(Composer::Crop(m, 0, 0, 4, 2), ArgumentError);

    const Rgb p = Composer::Premultiply(m);
    EXPECT_EQ(p.R[3], m.Rgb().R[3] * 0.5f);
    EXPECT_EQ(p.G[2], 1.0f);

    // A pixel centre gives the pixel; half a pixel outside the edge fades to
    // half; a whole pixel outside is transparent black.
    const auto centre = Composer::Sample(p, m.Alpha(), 0.5f, 0.5f);
    EXPECT_EQ(centre[3], 1.0f);
    EXPECT_EQ(centre[1], 1.0f);
    EXPECT_FLOAT_EQ(Composer::Sample(p, m.Alpha(), 0.0f, 0.5f)[3], 0.5f);
    EXPECT_EQ(Composer::Sample(p, m.Alpha(), -0.5f, 0.5f)[3], 0.0f);
    EXPECT_EQ(Composer::Sample(p, m.Alpha(), 1e20f, 0.5f)[3], 0.0f);
}

TEST(Composer, GeometryWithoutPointsIsRefused) {
    SyntheticMaster m;
    GeometryInfo g = m.Geometry();
    g.Crown = {500};
    EXPECT_THROW(Composer::Compose(m.Build(), g, Db().Get("tr-biometric")), ArgumentError);
}

struct HexCase {
    const char* Name;
    const char* Text;
    bool Ok;
    int R, G, B;
};

class ParseHexTest : public testing::TestWithParam<HexCase> {};

TEST_P(ParseHexTest, Parses) {
    const HexCase& c = GetParam();
    if (!c.Ok) {
        try {
            Composer::ParseHex(c.Text);
            FAIL() << "no failure";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("renk #RRGGBB olmalı: ") + c.Text);
        }
        return;
    }
    const auto v = Composer::ParseHex(c.Text);
    EXPECT_EQ(v[0], c.R / 255.0f);
    EXPECT_EQ(v[1], c.G / 255.0f);
    EXPECT_EQ(v[2], c.B / 255.0f);
}

INSTANTIATE_TEST_SUITE_P(Composer, ParseHexTest,
                         testing::Values(HexCase{"OneHash", "#1A2B3C", true, 0x1A, 0x2B, 0x3C},
                                         HexCase{"NoHash", "1a2b3c", true, 0x1A, 0x2B, 0x3C},
                                         HexCase{"ManyHashes", "###FFfFff", true, 255, 255, 255},
                                         HexCase{"Blanks", "# ABCD ", true, 0, 0xAB, 0xCD},
                                         HexCase{"ThreeDigits", "#FFF", false, 0, 0, 0},
                                         HexCase{"Empty", "", false, 0, 0, 0},
                                         HexCase{"NotHex", "#GG0000", false, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A noisy photo whose quality-95 JPEG is well over a few hundred KB.
Bitmap NoisyPhoto() {
    SyntheticMaster m;
    m.Noise = 0.6f;
    ComposeOptions o;
    o.OutputSharpen = 0;
    return Composer::Compose(m.Build(), m.Geometry(), Db().Get("us-passport-visa"), o).Image;
}

TEST(Composer, SizeLimitedSpecificationFitsItsLimit) {
    const PhotoSpec& spec = Db().Get("us-passport-visa");
    // Head at about the photo's own scale, so the texture is not averaged away.
    SyntheticMaster m;
    m.W = 700;
    m.H = 1000;
    m.ChinY = 505;
    m.EyeY = 330;
    m.Noise = 1.0f;
    m.OpaqueBackdrop = true;
    const ComposeResult r = Composer::Compose(m.Build(), m.Geometry(), spec);
    ASSERT_EQ(r.Image.Width, 600);
    const std::int64_t limit = static_cast<std::int64_t>(*spec.Digital->MaxKb) * 1024;
    const auto first = Composer::EncodeJpeg(r.Image, r.Dpi, 95);
    const auto fitted = Composer::EncodeJpeg(r.Image, r.Dpi, 95, spec.Digital->MaxKb);
    EXPECT_GT(static_cast<std::int64_t>(first.size()), limit) << "the fixture must need the loop";
    EXPECT_LE(static_cast<std::int64_t>(fitted.size()), limit);
}

TEST(Composer, QualityStepsEndAtFortyAndNoLimitEncodesOnce) {
    const Bitmap photo = NoisyPhoto();
    EXPECT_EQ(Composer::EncodeJpeg(photo, 300, 95, 0), Composer::EncodeJpeg(photo, 300, 40));
    EXPECT_EQ(Composer::EncodeJpeg(photo, 300, 95, 100000), Composer::EncodeJpeg(photo, 300, 95));
    // Start quality below the floor: one encoding only.
    EXPECT_EQ(Composer::EncodeJpeg(photo, 300, 30, 0), Composer::EncodeJpeg(photo, 300, 30));
}

TEST(Composer, JpegIsBaseline420WithoutExifOrIcc) {
    const Bitmap photo = NoisyPhoto();
    const auto jpeg = Composer::EncodeJpeg(photo, 600, 90);
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = -1, cs = -1;
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs), 0);
    tjDestroy(tj);
    EXPECT_EQ(w, photo.Width);
    EXPECT_EQ(sub, TJSAMP_420);
    EXPECT_EQ((jpeg[14] << 8) | jpeg[15], 600);
    // Walk the marker segments up to the scan.
    bool baseline = false;
    for (std::size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
        const int marker = jpeg[i + 1];
        EXPECT_NE(marker, 0xE1) << "EXIF";
        EXPECT_NE(marker, 0xE2) << "ICC";
        if (marker == 0xC0) baseline = true;
        EXPECT_NE(marker, 0xC2) << "progressive";
        if (marker == 0xDA) break;
        i += 2 + static_cast<std::size_t>((jpeg[i + 2] << 8) | jpeg[i + 3]);
    }
    EXPECT_TRUE(baseline);
}

}  // namespace
}  // namespace selvano

namespace selvano {
namespace {

// Rows from the top of the first one whose centre column is not background.
int FirstSubjectRow(const Bitmap& b) {
    for (int y = 0; y < b.Height; ++y)
        if (!(At(b, b.Width / 2, y) == Px3{255, 255, 255})) return y;
    return -1;
}

// Hair standing above the crown is brought inside the photo by moving the
// head down, as far as the specification leaves room, at the same head
// height; what still runs off the top edge is measured.
TEST(Composer, HairAboveTheCrownIsKeptInsideWhenThereIsRoom) {
    struct Row {
        const char* Name;
        const char* Spec;
        double BunPx;
        bool ClippedBySource;
        // Expected crown row: -1 for the plain placement.
        double CrownRow;
        bool TouchesTop;
    };
    const double freeTr = 709 - 34 * (591 / 50.0);
    const Row rows[] = {
        {"short hair keeps the plain placement", "tr-biometric", 100, false, -1, false},
        {"a bun moves the head down", "tr-biometric", 150, false, 150 * 34 * (591 / 50.0) / 500 + 0.02 * 709, false},
        {"a tall bun stops where the head is centred", "tr-biometric", 300, false, freeTr * 0.5, true},
        {"a head the source cuts stays", "tr-biometric", 300, true, -1, true},
        {"the eye line moves down to its lower bound", "us-passport-visa", 400, false, -2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const PhotoSpec& spec = Db().Get(row.Spec);
        // Room above the head in the master for the tallest bun.
        SyntheticMaster m;
        m.H = 1600;
        m.CrownY = 450;
        m.ChinY = 950;
        m.EyeY = 700;
        SyntheticMaster plainMaster = m;
        m.BunPx = row.BunPx;
        GeometryInfo g = m.Geometry();
        g.HeadClippedTop = row.ClippedBySource;
        const ComposeResult plain = Composer::Compose(plainMaster.Build(), plainMaster.Geometry(), spec);
        const ComposeResult r = Composer::Compose(m.Build(), g, spec);
        EXPECT_NEAR(r.HeadMm, plain.HeadMm, 1e-9);
        const double pxPerMm = r.Image.Width / spec.Size.W;
        const double crownRow =
            r.Image.Height - r.EyeFromBottomMm * pxPerMm - (m.EyeY - m.CrownY) * r.ScaleFromMaster;
        const double plainCrownRow =
            r.Image.Height - plain.EyeFromBottomMm * pxPerMm - (m.EyeY - m.CrownY) * plain.ScaleFromMaster;
        if (row.CrownRow == -1) {
            EXPECT_NEAR(crownRow, plainCrownRow, 1e-9);
        } else if (row.CrownRow == -2) {
            EXPECT_NEAR(r.EyeFromBottomMm, *spec.EyeLineFromBottomMm->Min, 1e-9);
        } else {
            EXPECT_NEAR(crownRow, row.CrownRow, 1e-6);
        }
        // On the pixels: the bun's first row, and the top row's share.
        if (row.TouchesTop) {
            EXPECT_EQ(FirstSubjectRow(r.Image), 0);
            EXPECT_NEAR(r.TopEdgeSubjectFrac, 0.4 * 190 * r.ScaleFromMaster / r.Image.Width, 0.01);
        } else {
            EXPECT_GT(FirstSubjectRow(r.Image), 0);
            EXPECT_EQ(r.TopEdgeSubjectFrac, 0);
        }
    }
}

// Hair cut by the master's own top row is never moved down under a band of
// background: the head keeps its plain placement, and where the master's
// top edge falls inside the photo the straight cut is measured.
TEST(Composer, HairCutByTheMastersTopStaysAndIsMeasured) {
    struct Row {
        const char* Name;
        double CrownY, ChinY, EyeY;
        bool RunsOffTheTop;
    };
    const Row rows[] = {
        {"the master's top lies above the photo", 450, 950, 700, true},
        {"the master's top lies inside the photo", 60, 560, 310, false},
    };
    const PhotoSpec& spec = Db().Get("tr-biometric");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        SyntheticMaster m;
        m.H = 1600;
        m.CrownY = row.CrownY;
        m.ChinY = row.ChinY;
        m.EyeY = row.EyeY;
        const SyntheticMaster plainMaster = m;
        m.BunPx = row.CrownY + 50;  // the bun runs past row 0
        const ComposeResult plain = Composer::Compose(plainMaster.Build(), plainMaster.Geometry(), spec);
        const ComposeResult r = Composer::Compose(m.Build(), m.Geometry(), spec);
        EXPECT_NEAR(r.EyeFromBottomMm, plain.EyeFromBottomMm, 1e-9);
        const double bunShare = 0.4 * 190 * r.ScaleFromMaster / r.Image.Width;
        if (row.RunsOffTheTop) {
            EXPECT_EQ(FirstSubjectRow(r.Image), 0);
            EXPECT_NEAR(r.TopEdgeSubjectFrac, bunShare, 0.01);
            EXPECT_EQ(r.TopCutSubjectFrac, 0);
        } else {
            // Background above the bun's straight top, at the master's edge.
            const int edge = FirstSubjectRow(r.Image);
            const double masterTop = r.Image.Height - r.EyeFromBottomMm * (r.Image.Width / spec.Size.W) -
                                     row.EyeY * r.ScaleFromMaster;
            EXPECT_NEAR(edge, masterTop, 1.5);
            EXPECT_EQ(r.TopEdgeSubjectFrac, 0);
            EXPECT_NEAR(r.TopCutSubjectFrac, bunShare, 0.01);
        }
    }
    // A whole bun below the master's top is not a cut.
    SyntheticMaster whole;
    whole.H = 1600;
    whole.CrownY = 200;
    whole.ChinY = 700;
    whole.EyeY = 450;
    whole.BunPx = 150;
    EXPECT_EQ(Composer::Compose(whole.Build(), whole.Geometry(), spec).TopCutSubjectFrac, 0);
}

}  // namespace
}  // namespace selvano
