#pragma once

// Bounds-checked reading of EXIF blocks, shared by the orientation and the
// capture-time readers. Nothing here throws: out-of-range reads give 0 or an
// empty text, so a malformed block just yields no value.

#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <utility>

namespace selvano::exif {

// The bytes of a TIFF structure held in memory.
struct SpanBytes {
    std::span<const std::uint8_t> Data;

    std::uint64_t Size() const { return Data.size(); }
    // False when [at, at + n) leaves the data.
    bool Copy(std::uint64_t at, std::size_t n, std::uint8_t* out) const {
        if (at > Data.size() || n > Data.size() - at) return false;
        std::memcpy(out, Data.data() + at, n);
        return true;
    }
};

// A TIFF structure (the body of an Exif APP1 segment, or a TIFF file) over a
// byte source with Size() and Copy(at, n, out) as SpanBytes has them.
template <typename Bytes>
class BasicTiffView {
public:
    explicit BasicTiffView(Bytes bytes) : b_(std::move(bytes)) {
        std::uint8_t first = 0;
        le_ = b_.Copy(0, 1, &first) && first == 'I';
    }

    std::uint64_t Size() const { return b_.Size(); }
    std::uint16_t U16(std::uint64_t at) const {
        std::uint8_t d[2];
        if (!b_.Copy(at, 2, d)) return 0;
        return le_ ? static_cast<std::uint16_t>(d[0] | d[1] << 8) : static_cast<std::uint16_t>(d[0] << 8 | d[1]);
    }
    std::uint32_t U32(std::uint64_t at) const {
        std::uint8_t d[4];
        if (!b_.Copy(at, 4, d)) return 0;
        const std::uint32_t b0 = d[0], b1 = d[1], b2 = d[2], b3 = d[3];
        return le_ ? b0 | b1 << 8 | b2 << 16 | b3 << 24 : b0 << 24 | b1 << 16 | b2 << 8 | b3;
    }

    struct Entry {
        std::uint32_t Count = 0;
        std::uint64_t ValueAt = 0;  // offset of the 4-byte value field
    };
    // The entries of the directory at `at` by tag; a repeated tag keeps its
    // last entry, and reading stops at the first entry that does not fit.
    std::map<std::uint16_t, Entry> Directory(std::uint64_t at) const {
        std::map<std::uint16_t, Entry> out;
        const std::uint16_t n = U16(at);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint64_t e = at + 2 + 12ull * i;
            std::uint8_t probe;
            if (!b_.Copy(e + 11, 1, &probe)) break;
            out[U16(e)] = Entry{U32(e + 4), e + 8};
        }
        return out;
    }

    // ASCII value without trailing NULs and blanks; empty when out of range.
    std::string Text(const Entry& e) const {
        const std::uint64_t at = e.Count <= 4 ? e.ValueAt : U32(e.ValueAt);
        std::string s(e.Count <= Size() ? e.Count : 0, '\0');
        if (!b_.Copy(at, s.size(), reinterpret_cast<std::uint8_t*>(s.data()))) return {};
        while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
        return s;
    }

private:
    Bytes b_;
    bool le_ = false;
};

using TiffView = BasicTiffView<SpanBytes>;

// The TIFF body of the first Exif APP1 segment before the start of scan, or
// an empty span.
inline std::span<const std::uint8_t> FindJpegExif(std::span<const std::uint8_t> d) {
    if (d.size() <= 3 || d[0] != 0xFF || d[1] != 0xD8) return {};
    std::size_t pos = 2;
    while (pos + 4 <= d.size()) {
        if (d[pos] != 0xFF) break;
        const std::uint8_t marker = d[pos + 1];
        if (marker == 0xDA) break;
        const std::size_t len = static_cast<std::size_t>(d[pos + 2]) << 8 | d[pos + 3];
        if (marker == 0xE1 && len > 8 && pos + 2 + len <= d.size()) {
            static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
            if (std::equal(kExif, kExif + 6, d.begin() + static_cast<std::ptrdiff_t>(pos + 4)))
                return d.subspan(pos + 10, len - 8);
        }
        pos += 2 + len;
    }
    return {};
}

}  // namespace selvano::exif
