#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/master/geometry_info.h"
#include "core/master/master_image.h"

namespace selvano::test {

// A master as the engine would make it, without the models: a skin-coloured
// ellipse head with two dark eyes on a blue body, grey backdrop of alpha 0
// around them. The head runs from CrownY to ChinY on the centre column.
struct SyntheticMaster {
    static constexpr float Skin[3] = {0.85f, 0.65f, 0.55f};
    static constexpr float Shirt[3] = {0.1f, 0.2f, 0.6f};

    int W = 1000;
    int H = 1300;
    double CrownY = 150;
    double ChinY = 650;
    double EyeY = 400;
    // Amplitude of a fixed-seed texture on the person (JPEG size tests).
    float Noise = 0;
    // The backdrop kept opaque (no matting), textured like the person.
    bool OpaqueBackdrop = false;
    // Height of a bun of hair standing on the crown, 0.4 of the head's
    // width wide.
    double BunPx = 0;

    double Cx() const { return W * 0.5; }

    MasterImage Build() const {
        Rgb rgb(W, H);
        FloatMap alpha(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), 0.0f);
        const double ry = (ChinY - CrownY) / 2;
        const double rx = ry * 0.76;
        const double cy = (ChinY + CrownY) / 2;
        std::uint32_t seed = 12345;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * W + x;
                const double dx = (x + 0.5 - Cx()) / rx;
                const double dy = (y + 0.5 - cy) / ry;
                const float* c = nullptr;
                static constexpr float Hair[3] = {0.35f, 0.2f, 0.1f};
                if (dx * dx + dy * dy <= 1) {
                    c = Skin;
                } else if (y + 0.5 < cy && y + 0.5 > CrownY - BunPx && std::abs(x + 0.5 - Cx()) < rx * 0.2) {
                    c = Hair;
                } else if (y + 0.5 > ChinY - ry * 0.3 && std::abs(x + 0.5 - Cx()) < rx * std::min(1.8, 1.2 + (y - ChinY) / 200.0)) {
                    c = Shirt;
                }
                float n[3];
                for (float& v : n) {
                    seed = seed * 1664525u + 1013904223u;
                    v = Noise * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
                }
                static constexpr float Grey[3] = {0.5f, 0.5f, 0.5f};
                if (c == nullptr && !OpaqueBackdrop) {
                    rgb.R[i] = rgb.G[i] = rgb.B[i] = 0.5f;
                    continue;
                }
                if (c == nullptr) c = Grey;
                alpha[i] = 1;
                rgb.R[i] = c[0] + n[0];
                rgb.G[i] = c[1] + n[1];
                rgb.B[i] = c[2] + n[2];
                const bool eye = std::abs(y + 0.5 - EyeY) < ry * 0.05 &&
                                 std::abs(std::abs(x + 0.5 - Cx()) - rx * 0.4) < rx * 0.12;
                if (eye) rgb.R[i] = rgb.G[i] = rgb.B[i] = 0.05f;
            }
        }
        return MasterImage(std::move(rgb), std::move(alpha));
    }

    GeometryInfo Geometry() const {
        GeometryInfo g;
        g.Crown = {Cx(), CrownY};
        g.CrownSkull = g.Crown;
        g.Chin = {Cx(), ChinY};
        g.EyeMid = {Cx(), EyeY};
        g.HeadPx = ChinY - CrownY;
        g.CrownMode = "mesh";
        return g;
    }
};

}  // namespace selvano::test
