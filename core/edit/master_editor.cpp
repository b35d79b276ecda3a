/*
 * Renders edits on copies of the base in a fixed sequence: light on the pixels, strokes on the
 * alpha, then look and retouching with the final strengths. Guides move the geometry before the
 * biometric limits are worked out, because the largest blemish radius depends on the resulting
 * head height. The pixel loops run through Par::Rows in bands, and a band writes just its own
 * rows.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/develop/develop_params.h"
#include "core/edit/master_editor.h"
#include "core/imaging/par.h"
#include "core/imaging/srgb.h"
#include "core/master/round_dec.h"
#include "core/retouch/retoucher.h"

namespace selvano {

namespace {

// Truncation toward zero, saturating at the int range.
int Trunc(double v) {
    // std::clamp lets NaN through, and converting NaN to int is undefined.
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

EditResult MasterEditor::Render(const EditBase& base, const EditParams& edits, bool biometric) {
    std::vector<std::string> notes;
    Rgb image = base.Image;
    FloatMap alpha = base.Alpha;

    const LightEdit light = edits.L();
    // A neutral tone skips the pass, so the pixels stay exactly as in the base, without a trip
    // through linear light.
    if (!light.IsNeutralTone()) ApplyLight(image, light);
    if (edits.Mask) {
        for (const MaskStroke& stroke : *edits.Mask) ApplyStroke(alpha, image.Width, image.Height, stroke);
    }

    RetouchParams r = base.Retouch.WithSharpness(std::clamp(light.Sharpen, 0.0, 3.0));
    if (!light.Look) {
        r.Contrast = 0;
        r.Clarity = 0;
        r.SkinEven = 0;
    }
    if (edits.SkinSmooth) r.SkinSmooth = std::clamp(*edits.SkinSmooth, 0.0, 1.0);
    GeometryInfo geometry = ApplyGuides(base.Geometry, edits.Guides);

    std::vector<SpotHeal> spots;
    if (edits.Spots) spots = *edits.Spots;
    if (biometric) {
        const RetouchParams c = r.ClampForBiometric();
        // Compared before r is replaced, so the note appears just when the clamp changed a
        // strength.
        if (!(c == r)) notes.emplace_back(kStrengthNote);
        r = c;
        // The cap is 2.5 % of the head height but at least 2 px: HeadPx 400 gives 10, HeadPx 60
        // gives 1.5 and is raised to 2.
        const float q = static_cast<float>(std::max(2.0, std::max(1.0, geometry.HeadPx) * 0.025));
        if (std::any_of(spots.begin(), spots.end(), [q](const SpotHeal& s) { return s.Radius > q; })) {
            notes.push_back(kSpotNotePrefix + std::to_string(std::lround(q)) + " px");
        }
        for (SpotHeal& s : spots) s.Radius = std::min(s.Radius, q);
    }
    r.Spots = MakeList(std::move(spots));

    // The look receives the alpha with the strokes already painted in, so the strokes must come
    // first.
    Retoucher::ApplyLook(image, alpha, base.Landmarks, r);
    Retoucher::Apply(image, base.Landmarks, r);
    return EditResult{MasterImage(std::move(image), std::move(alpha)), std::move(geometry), r,
                      std::move(notes)};
}

void MasterEditor::ApplyLight(Rgb& image, const LightEdit& light) {
    const float g = std::exp2(static_cast<float>(std::clamp(light.ExposureEv, -2.0, 2.0)));
    const float t = static_cast<float>(std::clamp(light.Temperature, -1.0, 1.0)) * 0.15f;
    const float n = static_cast<float>(std::clamp(light.Tint, -1.0, 1.0)) * 0.1f;
    // Gains act on linear light, so one EV doubles it. Temperature 1 alone gives 1.15, 1, 0.85:
    // red rises and blue falls. A positive tint lowers green.
    const float gains[3] = {(1 + t) * g, (1 - n) * g, (1 - t) * g};
    const float c = static_cast<float>(std::clamp(light.Contrast, -0.5, 0.5));
    // White follows the largest gain and is shared by the three channels, so they go through the
    // same tone curve.
    const float top = std::max({gains[0], gains[1], gains[2]});
    const float white = top > 1 ? Srgb::ToSrgb(top) : 1.0f;
    const std::size_t w = static_cast<std::size_t>(image.Width);
    float* planes[3] = {image.R.data(), image.G.data(), image.B.data()};
    Par::Rows(image.Height, [&](int first, int last) {
        for (int ch = 0; ch < 3; ++ch) {
            float* row = planes[ch] + static_cast<std::size_t>(first) * w;
            float* end = planes[ch] + static_cast<std::size_t>(last) * w;
            for (float* p = row; p < end; ++p) {
                *p = Developer::Tone(Srgb::ToSrgb(Srgb::ToLinear(*p) * gains[ch]), 0.8f, c, white);
            }
        }
    });
}

void MasterEditor::ApplyStroke(std::span<float> alpha, int width, int height, const MaskStroke& stroke) {
    if (!stroke.Points || width <= 0 || height <= 0) return;
    const std::vector<float>& v = *stroke.Points;
    // An odd trailing value is ignored: five floats make two points.
    const std::size_t n = v.size() / 2;
    if (n < 1) return;
    const float radius = std::max(0.5f, stroke.Radius);
    const float feather = std::max(0.0f, stroke.Feather);
    const float reach = radius + feather;

    float minX = v[0], maxX = v[0], minY = v[1], maxY = v[1];
    for (std::size_t i = 1; i < n; ++i) {
        minX = std::min(minX, v[2 * i]);
        maxX = std::max(maxX, v[2 * i]);
        minY = std::min(minY, v[2 * i + 1]);
        maxY = std::max(maxY, v[2 * i + 1]);
    }
    // The sums are made in double and saturate in Trunc, so far-off points cannot overflow int.
    // With minX 10, radius 3 and feather 2 the window starts at column 4.
    const int x0 = std::max(0, Trunc(static_cast<double>(minX) - reach - 1));
    const int x1 = std::min(width - 1, Trunc(static_cast<double>(maxX) + reach + 1));
    const int y0 = std::max(0, Trunc(static_cast<double>(minY) - reach - 1));
    const int y1 = std::min(height - 1, Trunc(static_cast<double>(maxY) + reach + 1));
    if (x0 > x1 || y0 > y1) return;

    const float reach2 = reach * reach;
    const std::size_t segments = n >= 2 ? n - 1 : 0;
    Par::Rows(y1 - y0 + 1, [&](int first, int last) {
        for (int y = y0 + first; y < y0 + last; ++y) {
            float* row = alpha.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            const float cy = static_cast<float>(y) + 0.5f;
            for (int x = x0; x <= x1; ++x) {
                // Distances are measured from pixel centres, hence the half.
                const float cx = static_cast<float>(x) + 0.5f;
                float d2;
                if (segments == 0) {
                    d2 = (cx - v[0]) * (cx - v[0]) + (cy - v[1]) * (cy - v[1]);
                } else {
                    // The nearest segment decides, so a path crossing itself affects a pixel once
                    // per stroke.
                    d2 = INFINITY;
                    for (std::size_t s = 0; s < segments; ++s) {
                        const float px = v[2 * s], py = v[2 * s + 1];
                        const float dx = v[2 * s + 2] - px, dy = v[2 * s + 3] - py;
                        const float len2 = dx * dx + dy * dy;
                        float t = 0;
                        // Clamping t to the segment gives the stroke round ends. A segment of
                        // almost no length keeps t at 0 and acts as a dot, which avoids dividing
                        // by zero.
                        if (len2 > 0.000001f) t = std::clamp(((cx - px) * dx + (cy - py) * dy) / len2, 0.0f, 1.0f);
                        const float ex = cx - (px + t * dx), ey = cy - (py + t * dy);
                        d2 = std::min(d2, ex * ex + ey * ey);
                    }
                }
                if (d2 >= reach2) continue;
                const float d = std::sqrt(d2);
                float s = 1;
                if (d > radius) {
                    if (feather <= 0) continue;
                    const float u = std::clamp((d - radius) / feather, 0.0f, 1.0f);
                    // Smooth falloff from 1 at the radius to 0 at the reach. Radius 10, feather 4
                    // and d 11 give u = 0.25 and s = 0.84375.
                    s = 1 - u * u * (3 - 2 * u);
                }
                if (s <= 0) continue;
                float& a = row[x];
                // Adding never lowers existing coverage and does not build up. Erasing multiplies,
                // so repeated strokes thin it further: a 0.8 with s 0.75 leaves 0.2.
                a = stroke.Add ? std::max(a, s) : (1 - s) * a;
            }
        }
    });
}

GeometryInfo MasterEditor::ApplyGuides(const GeometryInfo& geometry, const std::optional<GuideEdit>& guides) {
    GeometryInfo g = geometry;
    if (!guides) return g;
    if (guides->CrownY && g.Crown.size() == 2) {
        g.Crown[1] = RoundDec(*guides->CrownY, 1);
        g.CrownMode = "elle (kılavuz)";
    }
    if (guides->ChinY && g.Chin.size() == 2) g.Chin[1] = RoundDec(*guides->ChinY, 1);
    const bool eye = g.EyeMid.size() == 2;
    // Rows grow downwards, so the crown must have the smaller y: with the eye line at 300, a crown
    // at 298 moves to 295. The limit also covers a line the guides left alone.
    if (eye && g.Crown.size() == 2 && g.Crown[1] > g.EyeMid[1] - 5) g.Crown[1] = g.EyeMid[1] - 5;
    if (eye && g.Chin.size() == 2 && g.Chin[1] < g.EyeMid[1] + 5) g.Chin[1] = g.EyeMid[1] + 5;
    // Computed after the limits, so the height matches the final lines.
    if (g.Crown.size() == 2 && g.Chin.size() == 2) g.HeadPx = RoundDec(g.Chin[1] - g.Crown[1], 1);
    return g;
}

}  // namespace selvano
