#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/compose/compose_options.h"
#include "core/imaging/rgb.h"
#include "core/master/geometry_info.h"
#include "core/master/master_image.h"
#include "core/specs/photo_spec.h"

namespace selvano {

// Cuts the photo of one specification out of a master and encodes it.
// Stateless; any thread. Compose only reads the master.
struct Composer {
    // Scales and places the head for the specification, fills the
    // background, sharpens. A geometry point with fewer than two values
    // throws ArgumentError; a bad colour text FormatError.
    static ComposeResult Compose(const MasterImage& master, const GeometryInfo& geometry,
                                 const PhotoSpec& spec, const ComposeOptions& options = {});

    // Baseline 4:2:0 JPEG with its density set to dpi, from startQuality down
    // in steps of 5 while above maxKb (1024 bytes each) and the quality is
    // above 40. The last encoding comes back even when still too large.
    static std::vector<std::uint8_t> EncodeJpeg(const Bitmap& image, std::int32_t dpi,
                                                int startQuality,
                                                std::optional<std::int32_t> maxKb = {});

    // "#RRGGBB" (any number of leading '#', either case) to red, green,
    // blue in 0..1. Throws FormatError "renk #RRGGBB olmalı: <text>".
    static std::array<float, 3> ParseHex(std::string_view text);

    // The window x0 <= x < x1, y0 <= y < y1 as a new master.
    static MasterImage Crop(const MasterImage& master, int x0, int y0, int x1, int y1);
    // The colour planes times alpha.
    static Rgb Premultiply(const MasterImage& master);
    // Bilinear premultiplied red, green, blue and alpha at (x, y); taps
    // outside the image count as transparent black.
    static std::array<float, 4> Sample(const Rgb& premultiplied, std::span<const float> alpha,
                                       float x, float y);
    // Unsharp mask over a radius-1 box, clamped to 0..1, in place.
    static void Sharpen(Rgb& image, double strength);
};

}  // namespace selvano
