/*
 * Finds when a frame was taken and returns it as a UTC instant plus an offset in minutes.
 * CaptureTime picks the route by detected format: raw files go through LibRaw, while JPEG files
 * take one read, the search for the Exif segment and then ParseTiff. ParseRaw and ParseRawFile
 * check the container's first four bytes and walk the TIFF structure directly. The TIFF routes end
 * in CaptureTimeIn, a template over the byte source, so memory and file input follow the same
 * rules.
 */
#include "core/import/exif_reader.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include "core/import/exif_block.h"
#include "core/import/importer.h"
#include "core/import/raw_libraw.h"
#include "core/import/regular_file.h"

namespace selvano {
namespace {

// FindJpegExif needs the whole Exif segment inside the buffer, so one that reaches past this many
// bytes gives no time.
constexpr std::size_t kJpegReadLimit = 262'144;
constexpr std::uint16_t kExifPointer = 34665;
constexpr std::uint16_t kDateTimeOriginal = 36867;
constexpr std::uint16_t kOffsetTimeOriginal = 36881;
constexpr std::uint16_t kSubSecTimeOriginal = 37521;

// Does no bounds check of its own, so callers confirm the length of s first. Signs and blanks are
// refused: "05" gives 5, " 5" fails.
bool Digits(const std::string& s, std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "+03:00" / "-05:30" in minutes.
std::optional<int> ParseOffset(const std::string& s) {
    int hh = 0, mm = 0;
    // The size test comes first to keep the indexing after it in range. The sign covers the
    // minutes too: "-05:30" gives -(5 * 60 + 30) = -330.
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':' || !Digits(s, 1, 2, hh) || !Digits(s, 4, 2, mm) ||
        hh > 14 || mm > 59)
        return std::nullopt;
    return (s[0] == '-' ? -1 : 1) * (hh * 60 + mm);
}

// A 32-bit integer with optional surrounding blanks and a leading sign.
std::optional<std::int32_t> ParseInt32(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t\r\n\v\f");
    std::size_t e = text.find_last_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return std::nullopt;
    std::string s = text.substr(b, e - b + 1);
    if (s[0] == '+') s.erase(0, 1);
    std::int32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that is not a digit, so without the end check "12a"
    // would pass as 12.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}


// The capture time in a TIFF structure's EXIF directory.
template <typename View>
std::optional<DateTimeOffset> CaptureTimeIn(const View& v) {
    using namespace std::chrono;
    if (v.Size() < 8) return std::nullopt;
    const auto ifd0 = v.Directory(v.U32(4));
    const auto ptr = ifd0.find(kExifPointer);
    if (ptr == ifd0.end()) return std::nullopt;
    const std::uint32_t exifAt = v.U32(ptr->second.ValueAt);
    // U32 gives 0 when its read leaves the data, so the zero test also catches a pointer that
    // could not be read.
    if (exifAt == 0 || exifAt >= v.Size()) return std::nullopt;
    const auto dir = v.Directory(exifAt);
    auto text = [&](std::uint16_t tag) -> std::optional<std::string> {
        const auto it = dir.find(tag);
        if (it == dir.end()) return std::nullopt;
        return v.Text(it->second);
    };

    const auto date = text(kDateTimeOriginal);
    if (!date) return std::nullopt;
    // Exactly "yyyy:MM:dd HH:mm:ss".
    const std::string& s = *date;
    int Y, M, D, h, m, sec;
    if (s.size() != 19 || s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':' ||
        !Digits(s, 0, 4, Y) || !Digits(s, 5, 2, M) || !Digits(s, 8, 2, D) || !Digits(s, 11, 2, h) ||
        !Digits(s, 14, 2, m) || !Digits(s, 17, 2, sec))
        return std::nullopt;
    const year_month_day ymd{year(Y), month(static_cast<unsigned>(M)), day(static_cast<unsigned>(D))};
    // Refuses dates that have the right shape but do not exist, such as a year of 0000 or 30
    // February.
    if (Y < 1 || !ymd.ok() || h > 23 || m > 59 || sec > 59) return std::nullopt;
    const local_seconds wallSec = local_days(ymd) + hours(h) + minutes(m) + seconds(sec);
    local_time<microseconds> wall = wallSec;

    if (const auto frac = text(kSubSecTimeOriginal)) {
        if (const auto n = ParseInt32(*frac)) {
            double scale = 1.0;
            // The scale follows the number of characters, so leading zeros count: "25" is 25 /
            // 100, or 250000 microseconds, and "005" is 5 / 1000, or 5000.
            for (std::size_t i = 0; i < frac->size(); ++i) scale *= 10.0;
            const auto add = microseconds(static_cast<std::int64_t>(std::llround(*n / scale * 1e6)));
            // A negative fraction on the very first second is dropped.
            if (wall + add >= local_days(year(1) / 1 / 1)) wall += add;
        }
    }

    std::optional<int> offset;
    if (const auto o = text(kOffsetTimeOriginal)) offset = ParseOffset(*o);
    // Reached for an absent and for a malformed offset alike. The lookup takes the shot's own wall
    // time, because daylight saving can make that offset differ from today's.
    if (!offset) offset = static_cast<int>(DateTimeOffset::LocalOffsetAt(wallSec).count());
    DateTimeOffset out;
    out.Offset = minutes(*offset);
    // UTC is wall time minus offset: 12:00 at +03:00 (180 minutes) becomes 09:00.
    out.Utc = sys_time<microseconds>(wall.time_since_epoch() - minutes(*offset));
    return out;
}

// The bytes of an open file, read where asked.
struct FileBytes {
    int Fd = -1;
    std::uint64_t Length = 0;

    std::uint64_t Size() const { return Length; }
    bool Copy(std::uint64_t at, std::size_t n, std::uint8_t* out) const {
        // Testing at first keeps the unsigned subtraction from wrapping.
        if (at > Length || n > Length - at) return false;
        std::size_t got = 0;
        while (got < n) {
            // pread may return fewer bytes than asked, so each round continues where the last one
            // ended.
            const ssize_t r = ::pread(Fd, out + got, n - got, static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR) continue;
            // Zero means the file ends before Length, for instance because it was shortened after
            // its size was taken.
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
};

// Raw containers built on TIFF: "II*", "MM*", and the variants of
// Olympus ("IIRO", "IIRS", "MMOR") and Panasonic ("IIU").
bool TiffBased(const std::uint8_t* b, std::size_t n) {
    if (n < 4 || b[0] != b[1] || (b[0] != 'I' && b[0] != 'M')) return false;
    // Reads the two bytes in the file's own order: "IIRO" gives 0x52 | 0x4F << 8 = 0x4F52, and
    // "MMOR" gives the same value from 0x4F << 8 | 0x52.
    const unsigned magic = b[0] == 'I' ? (b[2] | b[3] << 8) : (b[2] << 8 | b[3]);
    return magic == 42 || magic == 0x55 || magic == 0x4F52 || magic == 0x5352;
}

}  // namespace

std::optional<DateTimeOffset> ExifReader::ParseTiff(std::span<const std::uint8_t> tiff) {
    return CaptureTimeIn(exif::TiffView(exif::SpanBytes{tiff}));
}

std::optional<DateTimeOffset> ExifReader::ParseRaw(std::span<const std::uint8_t> file) {
    if (!TiffBased(file.data(), file.size())) return std::nullopt;
    return ParseTiff(file);
}

std::optional<DateTimeOffset> ExifReader::ParseRawFile(const std::string& path) {
    const RegularFile file(path);
    if (!file.IsOpen()) return std::nullopt;
    // Borrows the descriptor, so file has to stay in scope until the parse is done.
    const FileBytes bytes{file.Fd(), file.Size()};
    std::uint8_t head[4];
    if (!bytes.Copy(0, 4, head) || !TiffBased(head, 4)) return std::nullopt;
    return CaptureTimeIn(exif::BasicTiffView<FileBytes>(bytes));
}

std::optional<DateTimeOffset> ExifReader::ParseJpeg(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes) return std::nullopt;
    const auto tiff = exif::FindJpegExif({bytes, length});
    if (tiff.empty()) return std::nullopt;
    return ParseTiff(tiff);
}

std::optional<DateTimeOffset> ExifReader::CaptureTime(const std::string& path) {
    try {
        const SourceFormat format = Importer::Detect(path);
        if (format == SourceFormat::Raw) return RawCaptureTime(path);
        if (format != SourceFormat::Jpeg) return std::nullopt;
        const RegularFile file(path);
        if (!file.IsOpen()) return std::nullopt;
        std::vector<std::uint8_t> buf(kJpegReadLimit);
        ssize_t n = -1;
        do n = ::read(file.Fd(), buf.data(), buf.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) return std::nullopt;
        return ParseJpeg(buf.data(), static_cast<std::size_t>(n));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<DateTimeOffset> ExifReader::RawCaptureTime(const std::string& path) {
    if (!LibRaw::IsAvailable()) return std::nullopt;
    return LibRaw::ReadInfo(path).Taken;  // an unopenable file throws, which CaptureTime turns into none
}

}  // namespace selvano
