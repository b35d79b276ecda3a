// Calls that must fail with ArgumentError instead of reading out of bounds.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/img.h"
#include "core/imaging/mask.h"
#include "core/imaging/warp.h"
#include "imaging_test_support.h"

namespace selvano {
namespace {

// One failing call and its test name. The call is stored, not made, so that it throws inside the
// test body and not while the cases are being registered.
struct ErrorCase {
    std::string Name;
    std::function<void()> Call;
};

class ArgumentErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// A normal return fails the test, and so does an exception of an unrelated type.
TEST_P(ArgumentErrorTest, Throws) { EXPECT_THROW(GetParam().Call(), ArgumentError); }

// A 6 x 5 map one value short, and the full-size inputs that go with it.
const FloatMap kShort(29, 0.5f);
// 6 x 5 = 30 values, a correct length, so that in a call taking several maps only the short one
// can be at fault.
const FloatMap kFull(30, 0.5f);
const BoolMap kShortMask(29, 1);

// Gives each list entry the type ErrorCase, whatever lambda it carries.
ErrorCase Case(std::string name, std::function<void()> call) {
    return ErrorCase{std::move(name), std::move(call)};
}

// Calls with several inputs get one short map each, so every length is checked on its own.
// Downsample appears with two targets because 6 x 5 to 2 x 2 is a strong reduction and to 5 x 5 a
// mild one, and both must check the length. The names become part of the test names, so they must
// be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, ArgumentErrorTest,
    ::testing::Values(
        Case("ResizeMapZeroWidth", [] { Img::ResizeMap({}, 0, 5, 3, 3); }),
        Case("ResizeMapZeroHeight", [] { Img::ResizeMap({}, 5, 0, 3, 3); }),
        Case("ResizeMapShortMap", [] { Img::ResizeMap(kShort, 6, 5, 3, 3); }),
        Case("DownsampleZeroWidth", [] { Img::Downsample({}, 0, 5, 1, 1); }),
        Case("DownsampleZeroHeight", [] { Img::Downsample({}, 5, 0, 1, 1); }),
        Case("DownsampleShortMap", [] { Img::Downsample(kShort, 6, 5, 2, 2); }),
        Case("DownsampleShortMapBilinear", [] { Img::Downsample(kShort, 6, 5, 5, 5); }),
        Case("BoxShortMap", [] { Img::Box(kShort, 6, 5, 1); }),
        Case("BoxShortMapRadiusZero", [] { Img::Box(kShort, 6, 5, 0); }),
        Case("DilateShortMask", [] { Img::Dilate(kShortMask, 6, 5, 1); }),
        Case("ErodeShortMask", [] { Img::Erode(kShortMask, 6, 5, 1); }),
        Case("TrimapShortAlpha", [] { Img::Trimap(kShort, 6, 5, 1); }),
        Case("GuidedBandShortAlpha",
             [] { Img::GuidedBand(Rgb(6, 5), kShort, kFull, 1, {}, 0.01f, 0.0f); }),
        Case("GuidedBandShortTrimap",
             [] { Img::GuidedBand(Rgb(6, 5), kFull, kShort, 1, {}, 0.01f, 0.0f); }),
        Case("GuidedBandShortWeight",
             [] { Img::GuidedBand(Rgb(6, 5), kFull, kFull, 1, kShort, 0.01f, 0.0f); }),
        Case("BlurFusionShortAlpha",
             [] { Img::BlurFusion(Rgb(6, 5), Rgb(6, 5), Rgb(6, 5), kShort, 1); }),
        Case("SampleDefaultImage", [] { SourceImage().Sample(0, 0); }),
        Case("SampleZeroWidth",
             [] { SourceImage(0, 4, PixelVector<std::uint8_t>{}).Sample(0, 0); }),
        Case("SampleZeroHeight16",
             [] { SourceImage(4, 0, PixelVector<std::uint16_t>{}).Sample(1, 1); }),
        Case("WarpEmptySource",
             [] {
                 // The output is 4 x 4, so there are pixels to fill but no source pixel to take
                 // them from.
                 FloatMap v;
                 Warp::Apply(SourceImage(0, 0, PixelVector<std::uint8_t>{}), 4, 4, v,
                             Affine::Translate(0, 0));
             })),
    test::CaseName{});

}  // namespace
}  // namespace selvano
