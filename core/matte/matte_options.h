/*
 * Carries the settings of one matting run as a plain value and ties every field to its JSON key.
 * The refine, band and gf fields shape the matting size, the uncertain edge band and the guided
 * filter; the HairPlus fields steer the optional hair stage. Nothing here checks ranges: the
 * matting code rejects unusable hair sizes when it measures frizz or runs the hair stage.
 */
#pragma once

#include <cstdint>
#include <tuple>

#include "core/json/core_json.h"

namespace selvano {

enum class MatteMode {
    // MODNet, guided-filter edge band, frizz measure, optional hair stage.
    Default = 0,
    // BiRefNet alone; the hair settings are ignored.
    Hassas = 1,
};

// The matting choices of one processing run.
struct MatteOptions {
    MatteMode Mode = MatteMode::Default;
    bool HairPlus = false;
    // Below 1: never reduce.
    std::int32_t RefineMaxSide = 1600;
    // Fraction of the matting size's long side: 0.015 of 1600 gives a band radius of 24.
    float BandFrac = 0.015f;
    float GfEps = 0.0001f;
    float GfContrastTau = 0.002f;
    std::int32_t HairPlusMaxSide = 1200;
    std::int32_t HairPlusCell = 32;
    float HairPlusCellTv = 0.7f;
    float HairPlusMinMass = 6;
    std::int32_t HairPlusMargin = 32;
    std::int32_t HairPlusTile = 640;
    std::int32_t HairPlusMaxTiles = 3;
    // Budget summed over the selected tiles; the default equals one full 640 by 640 tile.
    std::int64_t HairPlusMaxPixels = 640 * 640;
    std::int32_t HairPlusMinSide = 900;
    // Has no effect when HairPlus is already set.
    bool HairPlusAuto = true;
    float HairPlusAutoFrizz = 10;

    bool operator==(const MatteOptions&) const = default;
};

// The unnamed pointer only picks this overload by type and is never read. A new field needs its
// own entry here too.
constexpr auto JsonMembers(const MatteOptions*) {
    using M = MatteOptions;
    return std::tuple{JsonMember("mode", &M::Mode),
                      JsonMember("hair_plus", &M::HairPlus),
                      JsonMember("refine_max_side", &M::RefineMaxSide),
                      JsonMember("band_frac", &M::BandFrac),
                      JsonMember("gf_eps", &M::GfEps),
                      JsonMember("gf_contrast_tau", &M::GfContrastTau),
                      JsonMember("hair_plus_max_side", &M::HairPlusMaxSide),
                      JsonMember("hair_plus_cell", &M::HairPlusCell),
                      JsonMember("hair_plus_cell_tv", &M::HairPlusCellTv),
                      JsonMember("hair_plus_min_mass", &M::HairPlusMinMass),
                      JsonMember("hair_plus_margin", &M::HairPlusMargin),
                      JsonMember("hair_plus_tile", &M::HairPlusTile),
                      JsonMember("hair_plus_max_tiles", &M::HairPlusMaxTiles),
                      JsonMember("hair_plus_max_pixels", &M::HairPlusMaxPixels),
                      JsonMember("hair_plus_min_side", &M::HairPlusMinSide),
                      JsonMember("hair_plus_auto", &M::HairPlusAuto),
                      JsonMember("hair_plus_auto_frizz", &M::HairPlusAutoFrizz)};
}

}  // namespace selvano
