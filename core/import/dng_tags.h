#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace selvano {

// A DNG profile gain table map: a grid of gain curves over the frame, looked
// up by position and by a weighted input of the pixel's linear values.
struct GainTableMap {
    std::int32_t PointsV = 0;  // grid rows, 1 to 4096
    std::int32_t PointsH = 0;  // grid columns, 1 to 4096
    double SpacingV = 0;       // relative image height between rows, > 0
    double SpacingH = 0;       // relative image width between columns, > 0
    double OriginV = 0;
    double OriginH = 0;
    std::int32_t TablePoints = 0;  // gains per grid point, 2 to 4096
    std::array<float, 5> Weights{};  // R, G, B, min(R, G, B), max(R, G, B)
    // PointsV * PointsH * TablePoints gains; rows, then columns, input innermost.
    std::vector<float> Table;

    // The tag's value bytes, always big-endian; none when they are too short
    // or a count or spacing is out of range.
    static std::optional<GainTableMap> Parse(const std::uint8_t* bytes, std::size_t length);

    // The gain at relative position (h across, v down; 0 to 1) for a weighted
    // input; positions and inputs outside the grid take its edge.
    float Gain(double h, double v, float input) const;
    float Weighted(float r, float g, float b) const;

    bool operator==(const GainTableMap&) const = default;
};

// The rendering intent a DNG file carries.
struct DngRenderTags {
    double BaselineExposure = 0;        // EV
    double BaselineExposureOffset = 0;  // EV
    // Pairs x0, y0, x1, y1, ... of the profile tone curve; only a valid one.
    std::optional<std::vector<float>> ToneCurve;
    std::optional<GainTableMap> GainMap;

    double TotalExposure() const { return BaselineExposure + BaselineExposureOffset; }

    bool operator==(const DngRenderTags&) const = default;
};

// A small TIFF reader for the five rendering tags of a DNG file. It reads the
// header, IFD0 and IFD0's sub-IFDs, and the values of the tags it knows, each
// at its offset; every offset and count is checked against the file's length.
//
// Stateless and thread-safe.
struct DngTags {
    // None for a name that does not end in ".dng" (without opening the file),
    // for a file without the tags, and for a file that cannot be read or is
    // malformed. Never throws for a bad file.
    static std::optional<DngRenderTags> Read(const std::string& path);
    // The same reading over a file image held in memory (no name check).
    static std::optional<DngRenderTags> ReadBuffer(std::span<const std::uint8_t> data);

    // Rising x from at most 0.001 to at least 0.999, y never falling, at
    // least two points.
    static bool ValidCurve(const std::optional<std::vector<float>>& curve);

    // Up to count bytes at offset of an open file descriptor, fewer when the
    // file ends first. Throws IoError when a read fails.
    static std::vector<std::uint8_t> ReadAt(int fd, std::uint64_t offset, std::size_t count);
};

}  // namespace selvano
