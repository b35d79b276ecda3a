#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/imaging/maps.h"
#include "core/imaging/rgb.h"

namespace selvano {

// The head-normalised portrait: straight sRGB colour and a straight alpha
// of the same size. Not locked: the owner must not change the planes while
// another thread saves or composes from them.
class MasterImage {
public:
    // Keeps both planes. Throws ArgumentError "alpha size" when the alpha
    // does not hold width x height values.
    MasterImage(selvano::Rgb rgb, FloatMap alpha);

    const selvano::Rgb& Rgb() const { return rgb_; }
    selvano::Rgb& Rgb() { return rgb_; }
    const FloatMap& Alpha() const { return alpha_; }
    FloatMap& Alpha() { return alpha_; }
    int Width() const { return rgb_.Width; }
    int Height() const { return rgb_.Height; }

    // Writes an 8-bit RGBA PNG (straight alpha, colour cleared where alpha
    // is 0, sRGB chunk, Sub filter, zlib level 3, deflated in row bands on
    // up to twice Par::Threads threads of its own, not the row pool) and
    // returns the SHA-256 of the bytes written. The bytes do not depend on
    // the thread count. Throws InvalidOperationError "PNG kodlanamadı" when
    // encoding fails, IoError when writing does.
    std::string SavePng(const std::string& path) const;
    // The PNG bytes SavePng writes.
    std::vector<std::uint8_t> EncodePng() const;
    // Reads a PNG as stored (no colour conversion). Throws InvalidDataError
    // "PNG okunamadı: <path>" for a missing or undecodable file.
    static MasterImage LoadPng(const std::string& path);

private:
    // Hands the file to emit in order: signature and header chunks, one
    // IDAT per row band, IEND. emit runs on the calling thread.
    void EncodePngPieces(const std::function<void(std::span<const std::uint8_t>)>& emit) const;

    selvano::Rgb rgb_;
    FloatMap alpha_;
};

}  // namespace selvano
