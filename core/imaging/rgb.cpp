#include "core/imaging/rgb.h"

#include "core/base/errors.h"
#include "core/imaging/img.h"
#include "core/imaging/par.h"

namespace selvano {

Rgb::Rgb(int width, int height) : Width(width), Height(height) {
    if (width < 0 || height < 0) throw ArgumentError("negative image size");
    std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (n < (std::size_t{1} << 18)) {
        for (PixelVector<float>* p : {&R, &G, &B}) p->assign(n, 0.0f);
        return;
    }
    Img::Zeroed({&R, &G, &B}, n);
}

std::uint8_t Rgb::B8(float v) {
    float t = v * 255.0f + 0.5f;
    if (!(t >= 1.0f)) return 0;  // NaN, negatives and anything truncating to 0
    if (t >= 255.0f) return 255;
    return static_cast<std::uint8_t>(static_cast<int>(t));
}

Bitmap Rgb::ToBitmap() const {
    Bitmap bmp(Width, Height, ColorType::Rgba8888, AlphaType::Opaque);
    Par::Rows(Height, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            std::uint8_t* out = bmp.Row(y);
            std::size_t i = static_cast<std::size_t>(y) * Width;
            for (int x = 0; x < Width; ++x, ++i, out += 4) {
                out[0] = B8(R[i]);
                out[1] = B8(G[i]);
                out[2] = B8(B[i]);
                out[3] = 255;
            }
        }
    });
    return bmp;
}

}  // namespace selvano
