#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/date_time_offset.h"

namespace selvano {

// Camera and image facts of one raw file, as the raw shim reports them.
struct RawInfo {
    std::string Make;
    std::string Model;
    std::int32_t RawWidth = 0;
    std::int32_t RawHeight = 0;
    // The developed image before the turn that Flip describes.
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    // 0 none, 3 turned 180°, 5 turned 90° counter-clockwise, 6 turned 90° clockwise.
    std::int32_t Flip = 0;
    float Iso = 0;
    float Shutter = 0;      // seconds
    float Aperture = 0;     // f-number
    float FocalLength = 0;  // millimetres
    // The capture instant, with offset 0; none when the file records no time.
    std::optional<DateTimeOffset> Taken;
    std::array<float, 4> CameraWb{};

    bool operator==(const RawInfo&) const = default;
};

// The choices of one raw decode.
struct RawDecodeOptions {
    bool HalfSize = true;
    bool CameraWb = true;   // the camera's recorded white balance
    bool SrgbGamma = true;  // sRGB-encoded output instead of linear
    std::int32_t Highlight = 0;  // LibRaw's highlight mode, 0 = clip

    bool operator==(const RawDecodeOptions&) const = default;
};

// One entry of a raw file's embedded thumbnail list.
struct EmbeddedPreview {
    std::int32_t Index = 0;  // position in the list, as the shim's thumbnail call takes it
    bool IsJpeg = false;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint32_t Length = 0;  // bytes

    bool operator==(const EmbeddedPreview&) const = default;
};

}  // namespace selvano
