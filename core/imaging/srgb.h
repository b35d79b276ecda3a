#pragma once

namespace selvano {

// Table-driven sRGB transfer functions and CIE lightness. The tables are built
// once, on first use; every call is thread-safe.
struct Srgb {
    // sRGB value to linear light (decode table of 4097 entries, interpolated).
    static float ToLinear(float x);
    // Linear light to sRGB value (encode table of 65537 entries, interpolated).
    static float ToSrgb(float x);
    // The exact sRGB encoding, power in double precision.
    static float EncodeExact(float x);
    // CIE lightness L* of a linear luminance.
    static double Lstar(double y);
    // Linear luminance of a CIE lightness L*.
    static double LinFromLstar(double l);
};

}  // namespace selvano
