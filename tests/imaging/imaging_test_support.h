/*
 * Builds random maps, masks and images, computes box means by direct summation, and compares
 * results either within a tolerance or bit for bit. The comparisons return an AssertionResult, so
 * a test wraps them in EXPECT_TRUE and gets the message on failure. The RGB forms check the
 * picture size first, then hand each plane to the map forms and add the plane's letter to the
 * message.
 */
#pragma once

// Fixtures and comparisons shared by the imaging tests. Every generator takes
// an explicit seed so that a failing case reproduces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"
#include "core/imaging/source_image.h"

namespace selvano::test {

inline FloatMap RandomMap(int w, int h, std::uint32_t seed, float lo = 0.0f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    FloatMap map(static_cast<std::size_t>(w) * h);
    for (float& v : map) v = dist(rng);
    return map;
}

// Each entry is 1 with probability pTrue and 0 otherwise.
inline BoolMap RandomMask(int w, int h, std::uint32_t seed, double pTrue) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution dist(pTrue);
    BoolMap mask(static_cast<std::size_t>(w) * h);
    for (auto& v : mask) v = dist(rng) ? 1 : 0;
    return mask;
}

// The planes use seed, seed + 1 and seed + 2, so images of the same size and range whose seeds
// differ by less than three share planes. Keep other seeds in the same test clear of these.
inline Rgb RandomRgb(int w, int h, std::uint32_t seed, float lo = 0.0f, float hi = 1.0f) {
    Rgb img(w, h);
    img.R = RandomMap(w, h, seed, lo, hi);
    img.G = RandomMap(w, h, seed + 1, lo, hi);
    img.B = RandomMap(w, h, seed + 2, lo, hi);
    return img;
}

// Four bytes per pixel, the fourth being alpha, which is random too.
inline SourceImage Random8(int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    PixelVector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (auto& v : px) v = static_cast<std::uint8_t>(rng() & 0xFF);
    return SourceImage(w, h, std::move(px));
}

// Three samples per pixel and no alpha. The element type of the vector is what makes this a 16-bit
// image.
inline SourceImage Random16(int w, int h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    PixelVector<std::uint16_t> px(static_cast<std::size_t>(w) * h * 3);
    for (auto& v : px) v = static_cast<std::uint16_t>(rng() & 0xFFFF);
    return SourceImage(w, h, std::move(px));
}

// Channel c (0 = R, 1 = G, 2 = B) of pixel x, y as an integer, either layout.
inline int Px(const SourceImage& img, int x, int y, int c) {
    // The pixel index is the same for both layouts; only the stride differs, 3 samples for 16-bit
    // and 4 for 8-bit.
    const std::size_t i = static_cast<std::size_t>(y) * img.Width() + x;
    if (img.BitDepth() == 16) return img.Rgb16()[i * 3 + c];
    return img.Rgba8()[i * 4 + c];
}

// The divisor that brings a value from Px into the range 0 to 1.
inline float FullScale(const SourceImage& img) { return img.BitDepth() == 16 ? 65535.0f : 255.0f; }

// Mean of the (2r + 1)^2 window around x, y clipped at the borders, summed
// directly in double precision.
inline double BruteBoxMean(std::span<const double> map, int w, int h, int x, int y, int r) {
    double sum = 0;
    int n = 0;
    // At the corner (0, 0) with r = 1 the window shrinks to 2 x 2, and n counts those 4 pixels, so
    // the border is never padded.
    for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
            sum += map[static_cast<std::size_t>(yy) * w + xx];
            ++n;
        }
    }
    return sum / n;
}

// Sums every window afresh, so no rounding error carries over from one pixel to the next, at a
// cost that grows with the square of r.
inline std::vector<double> BruteBox(std::span<const double> map, int w, int h, int r) {
    std::vector<double> out(map.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[static_cast<std::size_t>(y) * w + x] = BruteBoxMean(map, w, h, x, y, r);
    return out;
}

inline std::vector<double> ToDouble(std::span<const float> map) {
    return std::vector<double>(map.begin(), map.end());
}

// Element-wise comparison that reports the first few differing pixels with
// their coordinates instead of flooding the log.
inline ::testing::AssertionResult MapsNear(std::span<const float> actual,
                                           std::span<const double> expected, int w, double tol) {
    // Must come first, as the loop indexes both spans by the length of actual.
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "size " << actual.size() << " != expected " << expected.size();
    }
    std::ostringstream msg;
    int bad = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double diff = std::abs(static_cast<double>(actual[i]) - expected[i]);
        // Written as a negation so that a NaN difference counts as bad; diff > tol would let it
        // pass. Two equal infinities also count as bad, because their difference is NaN.
        if (!(diff <= tol)) {
            if (bad < 5) {
                // Index 23 in a map of width 10 is reported as (3, 2).
                msg << "\n  at (" << i % w << ", " << i / w << "): " << actual[i] << " vs expected "
                    << expected[i];
            }
            ++bad;
        }
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " values differ by more than " << tol << msg.str();
}

inline ::testing::AssertionResult MapsNear(std::span<const float> actual,
                                           std::span<const float> expected, int w, double tol) {
    // Widening float to double is exact, so the tolerance applies to the original values.
    return MapsNear(actual, ToDouble(expected), w, tol);
}

// Bit-for-bit equality, so that -0 against +0 or differently rounded values
// count as a difference.
template <class T>
::testing::AssertionResult BitIdentical(std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size()) {
        return ::testing::AssertionFailure() << "size " << a.size() << " != " << b.size();
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Comparing bytes also lets a NaN match a NaN with the same bits, which == would reject.
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) {
            // The unary plus promotes small integer types to int, so a byte prints as a number and
            // not as a character.
            return ::testing::AssertionFailure()
                   << "first difference at index " << i << ": " << +a[i] << " vs " << +b[i];
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult RgbIdentical(const Rgb& a, const Rgb& b) {
    if (a.Width != b.Width || a.Height != b.Height) {
        return ::testing::AssertionFailure() << "size " << a.Width << "x" << a.Height << " vs "
                                             << b.Width << "x" << b.Height;
    }
    // Spans only view the planes, so nothing is copied.
    const std::span<const float> pa[] = {a.R, a.G, a.B};
    const std::span<const float> pb[] = {b.R, b.G, b.B};
    for (int c = 0; c < 3; ++c) {
        auto r = BitIdentical(pa[c], pb[c]);
        if (!r) return r << " in plane " << "RGB"[c];
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult RgbNear(const Rgb& actual, const Rgb& expected, double tol) {
    if (actual.Width != expected.Width || actual.Height != expected.Height) {
        return ::testing::AssertionFailure() << "size " << actual.Width << "x" << actual.Height
                                             << " vs " << expected.Width << "x" << expected.Height;
    }
    const std::span<const float> pa[] = {actual.R, actual.G, actual.B};
    const std::span<const float> pb[] = {expected.R, expected.G, expected.B};
    for (int c = 0; c < 3; ++c) {
        // The width is passed on only to turn an index into coordinates for the message.
        auto r = MapsNear(pa[c], pb[c], actual.Width, tol);
        if (!r) return r << " in plane " << "RGB"[c];
    }
    return ::testing::AssertionSuccess();
}

// A case name from a prefix and a number, "-3" spelled "Minus3".
inline std::string Numbered(const char* prefix, long value) {
    std::string name = prefix;
    // Test names may not contain a minus sign, so it is spelled out.
    if (value < 0) name += "Minus";
    name += std::to_string(value < 0 ? -value : value);
    return name;
}

// Names a parameterised case after its `Name` member.
struct CaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const {
        // Works for any parameter type whose Name converts to std::string; names must be unique
        // within one suite.
        return info.param.Name;
    }
};

}  // namespace selvano::test
