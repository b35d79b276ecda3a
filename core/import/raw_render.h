#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/imaging/source_image.h"
#include "core/import/dng_tags.h"

namespace selvano {

// What the raw rendering did to one decode.
struct RawRenderInfo {
    double ExposureEv = 0;  // rounded to 3 decimals, halves to even
    std::string ToneCurve;  // "dng-profile" or "selvano-base"
    bool GainTableMap = false;

    bool operator==(const RawRenderInfo&) const = default;
};

// The look of a raw decode: linearise, DNG exposure and gain table map, a
// hue-preserving tone curve (the DNG's own or the base curve), back to sRGB.
//
// Thread-safe; the static tables are built on first use (about 1 ms). Rows
// run on Par::Rows.
struct RawRender {
    static constexpr int LutSize = 4097;
    using Lut = std::vector<float>;

    // Renders 16-bit sRGB-encoded RGB samples (width * height * 3) in place.
    // flip is the decode's RawInfo::Flip and only orients the gain map.
    static RawRenderInfo Apply(std::span<std::uint16_t> rgb16, int width, int height,
                               const std::optional<DngRenderTags>& tags, int flip);
    // The same on a decoded image, which is immutable: returns the rendered
    // copy. Throws ArgumentError "RawRender needs a 16-bit decode" for an
    // 8-bit image.
    static std::pair<SourceImage, RawRenderInfo> Apply(const SourceImage& image,
                                                       const std::optional<DngRenderTags>& tags, int flip);

    // A 4097-entry table of a curve given as pairs x0, y0, x1, y1, ...
    // (at least two points): monotone cubic Hermite through the points.
    static Lut CurveLut(std::span<const float> curve);
    static float Curve(const Lut& table, float value);
    // Tones one pixel: largest and smallest channel through the curve, the
    // middle kept in proportion between them.
    static void ToneRgb(const Lut& table, float& r, float& g, float& b);
    static void Tone3(const Lut& table, float& largest, float& middle, float& smallest);
    // 65536 entries: the sRGB decode of i / 65535.
    static std::vector<float> BuildLin16();

    // The base curve's points, pairs x, y.
    static std::span<const float> BaseCurve();
};

}  // namespace selvano
