#pragma once

// Fixtures of the raw tests: a small TIFF writer with full control over tag
// types, counts and offsets (so that broken files are easy to make), and a DNG
// generator built on it: a 16-bit RGGB mosaic, an optional JPEG preview and
// the rendering tags.

#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace selvano::test {

namespace fs = std::filesystem;

// TIFF types used by the fixtures.
enum : std::uint16_t {
    kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7,
    kSRational = 10, kFloat = 11,
};

struct TiffTag {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::vector<std::uint8_t> Value;  // already in the file's byte order
    // When set, the entry's 4 value bytes are this offset as written, whatever
    // Value holds (for entries that point outside the file).
    std::optional<std::uint32_t> ForcedOffset;
};

class TiffWriter {
public:
    explicit TiffWriter(bool bigEndian = false) : big_(bigEndian) {
        bytes_ = {static_cast<std::uint8_t>(big_ ? 'M' : 'I'), static_cast<std::uint8_t>(big_ ? 'M' : 'I'), 0, 0, 0, 0, 0, 0};
        Put16At(2, 42);
    }

    bool BigEndian() const { return big_; }

    // Appends bytes at an even offset and returns that offset.
    std::uint32_t Blob(const std::vector<std::uint8_t>& data) {
        if (bytes_.size() % 2) bytes_.push_back(0);
        const auto at = static_cast<std::uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return at;
    }

    std::vector<std::uint8_t> U16s(const std::vector<std::uint16_t>& v) const {
        std::vector<std::uint8_t> out;
        for (auto x : v) Append(out, x, 2);
        return out;
    }
    std::vector<std::uint8_t> U32s(const std::vector<std::uint32_t>& v) const {
        std::vector<std::uint8_t> out;
        for (auto x : v) Append(out, x, 4);
        return out;
    }

    TiffTag Short(std::uint16_t tag, std::vector<std::uint16_t> v) const {
        return {tag, kShort, static_cast<std::uint32_t>(v.size()), U16s(v), {}};
    }
    TiffTag Long(std::uint16_t tag, std::vector<std::uint32_t> v) const {
        return {tag, kLong, static_cast<std::uint32_t>(v.size()), U32s(v), {}};
    }
    TiffTag Rational(std::uint16_t tag, std::uint16_t type, std::int32_t num, std::int32_t den) const {
        return {tag, type, 1, U32s({static_cast<std::uint32_t>(num), static_cast<std::uint32_t>(den)}), {}};
    }
    TiffTag Floats(std::uint16_t tag, const std::vector<float>& v) const {
        std::vector<std::uint32_t> bits;
        for (float f : v) bits.push_back(std::bit_cast<std::uint32_t>(f));
        return {tag, kFloat, static_cast<std::uint32_t>(v.size()), U32s(bits), {}};
    }
    TiffTag Ascii(std::uint16_t tag, const std::string& s) const {
        std::vector<std::uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return {tag, kAscii, static_cast<std::uint32_t>(v.size()), v, {}};
    }
    TiffTag Bytes(std::uint16_t tag, std::uint16_t type, std::vector<std::uint8_t> v) const {
        return {tag, type, static_cast<std::uint32_t>(v.size()), std::move(v), {}};
    }

    // Writes one IFD (entries sorted by tag) and returns its offset.
    std::uint32_t Ifd(std::vector<TiffTag> tags, std::uint32_t next = 0) {
        std::sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.Tag < b.Tag; });
        std::vector<std::uint32_t> offsets(tags.size(), 0);
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i].Value.size() > 4 && !tags[i].ForcedOffset) offsets[i] = Blob(tags[i].Value);
        std::vector<std::uint8_t> ifd;
        Append(ifd, tags.size(), 2);
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const TiffTag& t = tags[i];
            Append(ifd, t.Tag, 2);
            Append(ifd, t.Type, 2);
            Append(ifd, t.Count, 4);
            if (t.ForcedOffset) {
                Append(ifd, *t.ForcedOffset, 4);
            } else if (t.Value.size() > 4) {
                Append(ifd, offsets[i], 4);
            } else {
                std::vector<std::uint8_t> four(t.Value);
                four.resize(4, 0);
                ifd.insert(ifd.end(), four.begin(), four.end());
            }
        }
        Append(ifd, next, 4);
        return Blob(ifd);
    }

    void SetFirstIfd(std::uint32_t offset) { Put32At(4, offset); }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

    void Save(const fs::path& path) const {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }

private:
    void Append(std::vector<std::uint8_t>& out, std::uint64_t v, int n) const {
        for (int i = 0; i < n; ++i) {
            const int shift = big_ ? (n - 1 - i) * 8 : i * 8;
            out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    void Put16At(std::size_t at, std::uint16_t v) {
        std::vector<std::uint8_t> b;
        Append(b, v, 2);
        std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void Put32At(std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b;
        Append(b, v, 4);
        std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    bool big_;
    std::vector<std::uint8_t> bytes_;
};

// Big-endian value bytes of a profile gain table map.
struct GainTableSpec {
    std::uint32_t PointsV = 2, PointsH = 2;
    double SpacingV = 1.0, SpacingH = 1.0, OriginV = 0.0, OriginH = 0.0;
    std::uint32_t TablePoints = 2;
    float Weights[5] = {0.25f, 0.5f, 0.25f, 0.0f, 0.0f};
    std::vector<float> Table;  // filled with 1.0 to the needed count when empty
};

inline std::vector<std::uint8_t> GainTableBytes(const GainTableSpec& s) {
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (i * 8)));
    };
    put(s.PointsV, 4);
    put(s.PointsH, 4);
    for (double d : {s.SpacingV, s.SpacingH, s.OriginV, s.OriginH}) put(std::bit_cast<std::uint64_t>(d), 8);
    put(s.TablePoints, 4);
    for (float w : s.Weights) put(std::bit_cast<std::uint32_t>(w), 4);
    std::vector<float> table = s.Table;
    if (table.empty()) table.assign(static_cast<std::size_t>(s.PointsV) * s.PointsH * s.TablePoints, 1.0f);
    for (float f : table) put(std::bit_cast<std::uint32_t>(f), 4);
    return out;
}

// A baseline JPEG of one flat colour, made with TurboJPEG.
inline std::vector<std::uint8_t> FlatJpeg(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
    std::vector<std::uint8_t> out;
    if (rc == 0) out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

struct DngSpec {
    int Width = 64, Height = 48;
    // Linear levels of the scene's R, G, B (0 to 65535), laid out as RGGB.
    std::uint16_t R = 20000, G = 20000, B = 20000;
    // When set, the mosaic's samples as they are (Width * Height), instead of
    // the flat levels above.
    std::vector<std::uint16_t> Mosaic;
    int Orientation = 1;  // TIFF orientation of IFD0
    std::string Make = "Selvano", Model = "Test Mosaic";
    std::string DateTime = "2024:05:06 07:08:09";
    // An EXIF directory with these texts when DateTimeOriginal is set.
    std::optional<std::string> DateTimeOriginal, OffsetTimeOriginal;
    std::vector<std::uint8_t> PreviewJpeg;  // none when empty
    // An uncompressed 8-bit RGB preview instead (PreviewWidth * PreviewHeight * 3).
    std::vector<std::uint8_t> PreviewRgb;
    int PreviewWidth = 0, PreviewHeight = 0;
    // Rendering tags, written into IFD0 (or the raw IFD with TagsInRaw).
    std::optional<std::pair<std::int32_t, std::int32_t>> BaselineExposure, BaselineExposureOffset;
    std::vector<float> ToneCurve;
    std::vector<std::uint8_t> GainTable;
    bool TagsInRaw = false;
    bool BigEndian = false;
};

// The tags of a DNG: IFD0 holds the preview (a reduced image), the raw mosaic
// sits in a sub-IFD.
inline TiffWriter BuildDng(const DngSpec& s) {
    TiffWriter t(s.BigEndian);
    std::vector<std::uint16_t> mosaic = s.Mosaic;
    if (mosaic.empty()) {
        mosaic.resize(static_cast<std::size_t>(s.Width) * s.Height);
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x)
                mosaic[static_cast<std::size_t>(y) * s.Width + x] =
                    (y % 2 == 0) ? (x % 2 == 0 ? s.R : s.G) : (x % 2 == 0 ? s.G : s.B);
    }
    const std::uint32_t rawData = t.Blob(t.U16s(mosaic));

    std::vector<TiffTag> render;
    if (s.BaselineExposure)
        render.push_back(t.Rational(50730, kSRational, s.BaselineExposure->first, s.BaselineExposure->second));
    if (s.BaselineExposureOffset)
        render.push_back(
            t.Rational(51109, kSRational, s.BaselineExposureOffset->first, s.BaselineExposureOffset->second));
    if (!s.ToneCurve.empty()) render.push_back(t.Floats(50940, s.ToneCurve));
    if (!s.GainTable.empty()) render.push_back(t.Bytes(52525, kUndefined, s.GainTable));

    std::vector<TiffTag> raw = {
        t.Long(254, {0}),
        t.Long(256, {static_cast<std::uint32_t>(s.Width)}),
        t.Long(257, {static_cast<std::uint32_t>(s.Height)}),
        t.Short(258, {16}),
        t.Short(259, {1}),
        t.Short(262, {32803}),
        t.Long(273, {rawData}),
        t.Short(277, {1}),
        t.Long(278, {static_cast<std::uint32_t>(s.Height)}),
        t.Long(279, {static_cast<std::uint32_t>(mosaic.size() * 2)}),
        t.Short(284, {1}),
        t.Short(33421, {2, 2}),
        t.Bytes(33422, kByte, {0, 1, 1, 2}),
        t.Long(50717, {65535}),
    };
    if (s.TagsInRaw) raw.insert(raw.end(), render.begin(), render.end());
    const std::uint32_t rawIfd = t.Ifd(raw);

    std::vector<TiffTag> ifd0 = {
        t.Long(254, {1}),
        t.Ascii(271, s.Make),
        t.Ascii(272, s.Model),
        t.Short(274, {static_cast<std::uint16_t>(s.Orientation)}),
        t.Ascii(306, s.DateTime),
        t.Long(330, {rawIfd}),
        t.Bytes(50706, kByte, {1, 4, 0, 0}),
        t.Ascii(50708, s.Make + " " + s.Model),
    };
    if (s.DateTimeOriginal) {
        std::vector<TiffTag> exif = {t.Ascii(36867, *s.DateTimeOriginal)};
        if (s.OffsetTimeOriginal) exif.push_back(t.Ascii(36881, *s.OffsetTimeOriginal));
        ifd0.push_back(t.Long(34665, {t.Ifd(exif)}));
    }
    // Identity colour matrix and neutral white balance keep the decode's
    // colours close to the mosaic's levels.
    {
        std::vector<std::uint32_t> m;
        for (int i = 0; i < 9; ++i) {
            m.push_back(i % 4 == 0 ? 10000u : 0u);
            m.push_back(10000u);
        }
        ifd0.push_back({50721, kSRational, 9, t.U32s(m), {}});
        ifd0.push_back({50728, kRational, 3, t.U32s({1, 1, 1, 1, 1, 1}), {}});
    }
    if (!s.PreviewJpeg.empty() || !s.PreviewRgb.empty()) {
        const bool jpegPreview = !s.PreviewJpeg.empty();
        const std::vector<std::uint8_t>& data = jpegPreview ? s.PreviewJpeg : s.PreviewRgb;
        const std::uint32_t at = t.Blob(data);
        ifd0.push_back(t.Long(256, {static_cast<std::uint32_t>(s.PreviewWidth)}));
        ifd0.push_back(t.Long(257, {static_cast<std::uint32_t>(s.PreviewHeight)}));
        ifd0.push_back(t.Short(258, {8, 8, 8}));
        ifd0.push_back(t.Short(259, {static_cast<std::uint16_t>(jpegPreview ? 7 : 1)}));
        ifd0.push_back(t.Short(262, {static_cast<std::uint16_t>(jpegPreview ? 6 : 2)}));
        ifd0.push_back(t.Long(273, {at}));
        ifd0.push_back(t.Short(277, {3}));
        ifd0.push_back(t.Long(278, {static_cast<std::uint32_t>(s.PreviewHeight)}));
        ifd0.push_back(t.Long(279, {static_cast<std::uint32_t>(data.size())}));
    }
    if (!s.TagsInRaw) ifd0.insert(ifd0.end(), render.begin(), render.end());
    t.SetFirstIfd(t.Ifd(ifd0));
    return t;
}

inline void WriteDng(const fs::path& path, const DngSpec& s) { BuildDng(s).Save(path); }

// A fresh folder per test, removed with the fixture.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "selvano-raw-XXXXXX").string();
        path_ = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// The shared sample folder, or empty when it is not there.
inline fs::path SharedRaw(const std::string& name) {
#ifdef SELVANO_SHARED_DATA
    const fs::path p = fs::path(SELVANO_SHARED_DATA) / "raw" / name;
    if (fs::exists(p)) return p;
#else
    (void)name;
#endif
    return {};
}

}  // namespace selvano::test
