// The retoucher works on windows around the face and its features; these
// cases hold it to the full-size form bit for bit, on a real portrait and on
// generated faces that take each path (exact luma sums or not, face cut by
// the border, single effects).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

#include "core/import/importer.h"
#include "core/imaging/par.h"
#include "core/retouch/retoucher.h"
#include "retouch_reference.h"
#include "retouch_test_support.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;

// The two texture sources are generated at 900 x 1100; Photo is loaded from disk and its case is
// skipped when the file is absent.
enum class Source { Texture, TextureWithBlacks, Photo };

struct WindowCase {
    std::string Name;
    Source From = Source::Texture;
    // Centre and half-sizes of the face in pixels. They shape both the mesh and the subject mask,
    // and the face may reach past the image border.
    float Cx = 0, Cy = 0, A = 0, B = 0;
    RetouchParams Params;
    // Shoulders down to the bottom edge; without them the subject ends
    // inside the frame.
    bool Body = true;
};

// Gradients, ripples and grain in 0.05 .. 0.95; with blacks, the pupils and
// a stripe through the face hold exact zeros and values far below 2^-16.
Rgb Texture(int w, int h, bool blacks, const Landmarks& lm) {
    // The image starts as grain alone; the loop reads a pixel's grain and replaces it with the
    // finished value.
    Rgb img = test::Noise(w, h, -0.04f, 0.04f, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            // The base stays within 0.2 .. 0.8. With the channel offsets and the grain, red ends
            // at most at 0.92 and blue at least at 0.10, so the clamps below are just a bound.
            const float base = 0.3f + 0.4f * static_cast<float>(x) / w +
                               0.1f * static_cast<float>(std::sin(x * 0.05) * std::cos(y * 0.07));
            img.R[i] = std::clamp(base + 0.08f + img.R[i], 0.05f, 0.95f);
            img.G[i] = std::clamp(base + img.G[i], 0.05f, 0.95f);
            img.B[i] = std::clamp(base - 0.06f + img.B[i], 0.05f, 0.95f);
        }
    if (blacks) {
        for (int k : {468, 473})
            for (int dy = -6; dy <= 6; ++dy)
                for (int dx = -6; dx <= 6; ++dx) {
                    const std::size_t i = static_cast<std::size_t>(lm.Y[k] + dy) * w + static_cast<std::size_t>(lm.X[k] + dx);
                    // A checkerboard of exact zeros and 1e-9. The remainder of a negative odd sum
                    // is -1, so comparing with 0 gives the right parity on both sides of the
                    // centre.
                    img.R[i] = img.G[i] = img.B[i] = (dx + dy) % 2 == 0 ? 0.0f : 1e-9f;
                }
        const int y = static_cast<int>(lm.Y[0]);
        // Lowers green alone across the full row, so luma there still comes from red and blue.
        for (int x = 0; x < w; ++x) img.G[static_cast<std::size_t>(y) * w + x] = 3e-8f;
    }
    return img;
}

// A soft head-and-shoulders subject around the face, or the head alone.
FloatMap Subject(int w, int h, float cx, float cy, float a, float b, bool body) {
    FloatMap alpha(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float dx = (x - cx) / (1.4f * a), dy = (y - cy) / (1.3f * b);
            // 1 at the centre, 0 on an ellipse with half-axes 1.4a and 1.3b, negative outside it.
            const float head = 1 - std::sqrt(dx * dx + dy * dy);
            // The band begins below the chin and is 2.5a wide to either side. The value -1 can
            // never win against 0 after clamping, so it means no shoulders.
            const float below = body && y > cy + b ? 1 - std::abs(x - cx) / (2.5f * a) : -1;
            // The factor 12 makes the mask full once the value passes 1/12. For a = 200 the side
            // of the head has a half-width of 280 pixels, and its soft edge takes up the outer 23.
            alpha[static_cast<std::size_t>(y) * w + x] = std::clamp(std::max(head, below) * 12, 0.0f, 1.0f);
        }
    return alpha;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.Name; }

class RetouchWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(RetouchWindows, EqualTheFullSizeForm) {
    const WindowCase& c = GetParam();
    Rgb image;
    if (c.From == Source::Photo) {
        const fs::path photo = fs::path(SELVANO_SHARED_DATA) / "photos" / "maxfe_neutral.jpeg";
        if (!fs::exists(photo)) GTEST_SKIP() << "shared photo absent: " << photo;
        image = Importer::Load(photo.string()).Image.Downscale(4096);
    }
    const int w = c.From == Source::Photo ? image.Width : 900;
    const int h = c.From == Source::Photo ? image.Height : 1100;
    // The mesh comes from the case's numbers for the photo too; no landmarks are detected.
    const Landmarks lm = test::FaceMesh(c.Cx, c.Cy, c.A, c.B);
    // Comes after the mesh, because the black patches are placed at its landmarks.
    if (c.From != Source::Photo) image = Texture(w, h, c.From == Source::TextureWithBlacks, lm);
    const FloatMap alpha = Subject(w, h, c.Cx, c.Cy, c.A, c.B, c.Body);

    Rgb expected = image;
    // Look first, then the face effects, the same order as the retoucher calls below. No case sets
    // a spot list, which the reference does not handle.
    test::reference::ApplyLook(expected, alpha, lm, c.Params);
    test::reference::ApplyRoi(expected, lm, c.Params);
    // The thread count is global state. It is raised so that the windowed code runs in parallel
    // while compared, and put back for the tests that follow.
    Par::Threads = 4;
    Rgb actual = image;
    Retoucher::ApplyLook(actual, alpha, lm, c.Params);
    Retoucher::ApplyRoi(actual, lm, c.Params);
    Par::Threads = 1;

    std::size_t changed = 0, differ = 0;
    for (std::size_t i = 0; i < image.R.size(); ++i) {
        changed += expected.R[i] != image.R[i] || expected.G[i] != image.G[i] || expected.B[i] != image.B[i];
        differ += expected.R[i] != actual.R[i] || expected.G[i] != actual.G[i] || expected.B[i] != actual.B[i];
    }
    // Guards against an empty comparison: two untouched images would also agree.
    EXPECT_GT(changed, 10000u);
    EXPECT_EQ(differ, 0u);
}

RetouchParams Only(double clarity, double skinEven, double contrast) {
    RetouchParams p = RetouchParams::None();
    p.Clarity = clarity;
    p.SkinEven = skinEven;
    p.Contrast = contrast;
    p.SkinSmooth = 0.3;
    p.EyeSharpen = 2.5;
    p.LipSharpen = 2.5;
    p.BrowSharpen = 2.5;
    return p;
}

// Empty braces stand for default parameters. The top-left face spans x from -80 to 320, the
// bottom-right one 620 to 1020 in a width of 900. SmallFace has its irises 32 pixels apart, where
// several radii fall to their lower bounds: 0.012 * 32 rounds to 0 and becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetouchWindows,
    ::testing::Values(WindowCase{"Photo", Source::Photo, 480, 470, 170, 220, {}},
                      WindowCase{"Texture", Source::Texture, 450, 520, 200, 260, {}},
                      WindowCase{"TextureWithBlacks", Source::TextureWithBlacks, 450, 520, 200, 260, {}},
                      WindowCase{"FaceCutByTheTopLeft", Source::Texture, 120, 150, 200, 260, {}},
                      WindowCase{"FaceCutByTheBottomRight", Source::TextureWithBlacks, 820, 1000, 200, 260, {}},
                      WindowCase{"SmallFace", Source::Texture, 450, 300, 40, 52, {}},
                      WindowCase{"HeadInsideTheFrame", Source::TextureWithBlacks, 400, 450, 150, 190, {}, false},
                      WindowCase{"ClarityOnly", Source::Texture, 450, 520, 200, 260, Only(0.6, 0, 0)},
                      WindowCase{"SkinEvenOnly", Source::Texture, 450, 520, 200, 260, Only(0, 0.5, 0)}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace selvano
