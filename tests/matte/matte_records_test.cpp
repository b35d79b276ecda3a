/*
 * Checks the JSON form of the matting options: the defaults written out in full and read back, and
 * partial documents whose absent members take their defaults.
 */
#include <gtest/gtest.h>

#include "core/json/json_value.h"
#include "core/matte/matte_options.h"

namespace selvano {
namespace {

TEST(MatteOptions, DefaultsSurviveTheJsonForm) {
    const MatteOptions d;
    const std::string text = CoreJson::Write(d);
    // gf_eps is checked by value: its shortest text is the writer's choice.
    std::string rest = text;
    const std::size_t eps = rest.find("  \"gf_eps\": ");
    ASSERT_NE(eps, std::string::npos);
    // Cuts the whole line: find gives the index of its newline, and the + 1 takes the newline too,
    // so the remaining text still compares line for line.
    rest.erase(eps, rest.find('\n', eps) + 1 - eps);
    // Index 4 counts from zero: gf_eps stands between band_frac and gf_contrast_tau.
    EXPECT_EQ(JsonValue::Parse(text).Members.at(4).first, "gf_eps");
    EXPECT_EQ(CoreJson::Read<MatteOptions>(text)->GfEps, 0.0001f);
    EXPECT_EQ(rest, R"({
  "mode": 0,
  "hair_plus": false,
  "refine_max_side": 1600,
  "band_frac": 0.015,
  "gf_contrast_tau": 0.002,
  "hair_plus_max_side": 1200,
  "hair_plus_cell": 32,
  "hair_plus_cell_tv": 0.7,
  "hair_plus_min_mass": 6,
  "hair_plus_margin": 32,
  "hair_plus_tile": 640,
  "hair_plus_max_tiles": 3,
  "hair_plus_max_pixels": 409600,
  "hair_plus_min_side": 900,
  "hair_plus_auto": true,
  "hair_plus_auto_frizz": 10
})");
    EXPECT_EQ(*CoreJson::Read<MatteOptions>(text), d);
    EXPECT_EQ(*CoreJson::Read<MatteOptions>("{}"), d);
}

TEST(MatteOptions, ModeAloneKeepsTheHairDefaults) {
    MatteOptions expected;
    expected.Mode = MatteMode::Hassas;
    EXPECT_EQ(*CoreJson::Read<MatteOptions>(R"({"mode": 1})"), expected);
    // A fraction in a whole-number field is an error and is not rounded.
    EXPECT_THROW(CoreJson::Read<MatteOptions>(R"({"hair_plus_tile": 6.5})"), JsonFormatError);
}

}  // namespace
}  // namespace selvano
