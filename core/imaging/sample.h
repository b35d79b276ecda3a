#pragma once

// Bilinear sampling shared by SourceImage::Sample and Warp::Apply; internal to
// core/imaging.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace selvano::detail {

// Pixel centres at +0.5; points outside take the nearest edge (NaN counts as 0).
// Stride is 4 for RGBA8 and 3 for RGB16; scale is 1/255 or 1/65535.
template <typename T, int Stride>
inline std::array<float, 3> SampleBilinear(const T* px, int w, int h, float x, float y, float scale) {
    float fx = x - 0.5f;
    float fy = y - 0.5f;
    float maxX = static_cast<float>(w - 1);
    float maxY = static_cast<float>(h - 1);
    if (!(fx > 0.0f)) fx = 0.0f;
    else if (fx > maxX) fx = maxX;
    if (!(fy > 0.0f)) fy = 0.0f;
    else if (fy > maxY) fy = maxY;
    int x0 = static_cast<int>(fx);
    int y0 = static_cast<int>(fy);
    int x1 = std::min(w - 1, x0 + 1);
    int y1 = std::min(h - 1, y0 + 1);
    float wx = fx - static_cast<float>(x0);
    float wy = fy - static_cast<float>(y0);
    float w00 = (1 - wx) * (1 - wy);
    float w10 = wx * (1 - wy);
    float w01 = (1 - wx) * wy;
    float w11 = wx * wy;
    const T* p00 = px + (static_cast<std::size_t>(y0) * w + x0) * Stride;
    const T* p10 = px + (static_cast<std::size_t>(y0) * w + x1) * Stride;
    const T* p01 = px + (static_cast<std::size_t>(y1) * w + x0) * Stride;
    const T* p11 = px + (static_cast<std::size_t>(y1) * w + x1) * Stride;
    if constexpr (Stride == 4 && sizeof(T) == 1) {
        // All four channels in one SSE2 register; each lane does the scalar
        // arithmetic below in the same order, so the results are identical.
        auto load = [](const T* p) {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            __m128i zero = _mm_setzero_si128();
            __m128i b = _mm_cvtsi32_si128(v);
            return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
        };
        __m128 acc = _mm_mul_ps(_mm_set1_ps(w00), load(p00));
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w10), load(p10)));
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w01), load(p01)));
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w11), load(p11)));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, _mm_mul_ps(acc, _mm_set1_ps(scale)));
        return {lanes[0], lanes[1], lanes[2]};
    }
    std::array<float, 3> out;
    for (int c = 0; c < 3; ++c) {
        float v = w00 * static_cast<float>(p00[c]) + w10 * static_cast<float>(p10[c]) +
                  w01 * static_cast<float>(p01[c]) + w11 * static_cast<float>(p11[c]);
        out[c] = v * scale;
    }
    return out;
}

inline constexpr float kInv255 = 1.0f / 255.0f;
inline constexpr float kInv65535 = 1.0f / 65535.0f;

}  // namespace selvano::detail
