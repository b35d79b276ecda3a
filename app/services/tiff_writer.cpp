/*
 * Builds the whole 180-byte header in memory, then streams the pixel rows after it as packed RGB,
 * all inside one AtomicFile write. The layout is fixed: the directory starts at 8, the
 * next-directory offset is at 154, values too large for an entry fill 158 to 179, and the pixels
 * start at 180. Adding or removing an entry moves every offset behind the directory.
 */
#include "app/services/tiff_writer.h"

#include <array>
#include <cstdint>
#include <vector>

#include "archive/atomic_file.h"
#include "core/base/errors.h"

namespace selvano {
namespace {

constexpr std::uint32_t HeaderSize = 180;

class Header {
public:
    void U16(std::uint32_t at, std::uint16_t v) {
        bytes_[at] = static_cast<std::uint8_t>(v);
        bytes_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void U32(std::uint32_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // One 12-byte directory entry; a single SHORT sits in the low two bytes.
    void Entry(int index, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        // The two-byte entry count sits at 8, so entry 0 starts at 10 and entry 11 at 142, ending
        // at 154.
        const std::uint32_t at = 10 + 12 * static_cast<std::uint32_t>(index);
        U16(at, tag);
        U16(at + 2, type);
        U32(at + 4, count);
        U32(at + 8, value);
    }
    const char* Data() const { return reinterpret_cast<const char*>(bytes_.data()); }

private:
    std::array<std::uint8_t, HeaderSize> bytes_{};
};

constexpr std::uint16_t Short = 3, Long = 4, Rational = 5;

}  // namespace

void TiffWriter::Write(const std::string& path, const Bitmap& bitmap, int dpi) {
    const std::uint64_t w = static_cast<std::uint64_t>(bitmap.Width);
    const std::uint64_t h = static_cast<std::uint64_t>(bitmap.Height);
    // Cannot wrap for positive 32-bit sizes, as the product stays below 3 * 2^62; other sizes are
    // refused before the value is compared.
    const std::uint64_t stripBytes = w * h * 3;
    if (bitmap.Width <= 0 || bitmap.Height <= 0 || stripBytes >= (1ull << 31))
        throw ArgumentError("TIFF boyutu geçersiz: " + std::to_string(bitmap.Width) + "×" +
                            std::to_string(bitmap.Height));

    Header hd;
    hd.U16(0, 0x4949);
    hd.U16(2, 42);
    hd.U32(4, 8);
    hd.U16(8, 12);
    // Tags must ascend in a TIFF directory, so a new entry goes in by its number and the later
    // indexes shift.
    hd.Entry(0, 256, Long, 1, static_cast<std::uint32_t>(w));
    hd.Entry(1, 257, Long, 1, static_cast<std::uint32_t>(h));
    // Three SHORTs need six bytes and an entry holds four, so the value is their offset, 158.
    hd.Entry(2, 258, Short, 3, 158);
    hd.Entry(3, 259, Short, 1, 1);
    hd.Entry(4, 262, Short, 1, 2);
    hd.Entry(5, 273, Long, 1, HeaderSize);
    hd.Entry(6, 277, Short, 1, 3);
    hd.Entry(7, 278, Long, 1, static_cast<std::uint32_t>(h));
    hd.Entry(8, 279, Long, 1, static_cast<std::uint32_t>(stripBytes));
    hd.Entry(9, 282, Rational, 1, 164);
    hd.Entry(10, 283, Rational, 1, 172);
    hd.Entry(11, 296, Short, 1, 2);
    hd.U32(154, 0);
    hd.U16(158, 8);
    hd.U16(160, 8);
    hd.U16(162, 8);
    // A RATIONAL is a numerator and a denominator: 300 dpi is stored as 300 and 1.
    hd.U32(164, static_cast<std::uint32_t>(dpi));
    hd.U32(168, 1);
    hd.U32(172, static_cast<std::uint32_t>(dpi));
    hd.U32(176, 1);

    // Both 4-channel layouts are read in place; only the channel order differs.
    const bool bgra = bitmap.Color == ColorType::Bgra8888;
    AtomicFile::Write(path, [&](std::ostream& out) {
        out.write(hd.Data(), HeaderSize);
        std::vector<char> row(static_cast<std::size_t>(w) * 3);
        for (int y = 0; y < bitmap.Height; ++y) {
            const std::uint8_t* src = bitmap.Row(y);
            char* dst = row.data();
            for (int x = 0; x < bitmap.Width; ++x, src += 4, dst += 3) {
                // The fourth source byte is skipped: alpha is dropped, not blended into the
                // colour.
                dst[0] = static_cast<char>(src[bgra ? 2 : 0]);
                dst[1] = static_cast<char>(src[1]);
                dst[2] = static_cast<char>(src[bgra ? 0 : 2]);
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    });
}

}  // namespace selvano
