#include <gtest/gtest.h>

#include "core/print/preview_mark.h"

namespace selvano {
namespace {

Bitmap Grey(int w, int h, ColorType color) {
    Bitmap b(w, h, color, AlphaType::Opaque);
    for (std::size_t i = 0; i < b.Pixels.size(); ++i) b.Pixels[i] = i % 4 == 3 ? 255 : 200;
    return b;
}

// The mark turns the middle of the photo red in either byte order, leaves
// the corners and the size alone, and keeps the photo opaque.
TEST(PreviewMark, RedAcrossTheMiddleOnly) {
    for (ColorType color : {ColorType::Rgba8888, ColorType::Bgra8888}) {
        SCOPED_TRACE(color == ColorType::Rgba8888 ? "rgba" : "bgra");
        const Bitmap photo = Grey(413, 531, color);
        const Bitmap marked = PreviewMark::Apply(photo);
        ASSERT_EQ(marked.Width, photo.Width);
        ASSERT_EQ(marked.Height, photo.Height);
        EXPECT_EQ(marked.Color, color);
        const int red = color == ColorType::Rgba8888 ? 0 : 2;
        const int blue = 2 - red;
        int reddish = 0;
        for (int y = 0; y < marked.Height; ++y) {
            for (int x = 0; x < marked.Width; ++x) {
                const std::uint8_t* p = marked.Row(y) + 4 * x;
                EXPECT_EQ(p[3], 255);
                reddish += p[red] > p[blue] + 60;
            }
        }
        // A clear share of the photo carries the mark.
        EXPECT_GT(reddish, marked.Width * marked.Height / 20);
        for (auto [x, y] : {std::pair{0, 0}, {412, 0}, {0, 530}, {412, 530}}) {
            const std::uint8_t* p = marked.Row(y) + 4 * x;
            EXPECT_EQ(p[0], 200);
            EXPECT_EQ(p[1], 200);
            EXPECT_EQ(p[2], 200);
        }
    }
    EXPECT_THROW(PreviewMark::Apply(Bitmap()), std::exception);
}

}  // namespace
}  // namespace selvano
