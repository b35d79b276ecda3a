/*
 * Pulls the exposure, tone curve and gain table tags out of a DNG file or buffer without decoding
 * its image. Read and ReadBuffer wrap their input in a Source, and ReadFrom walks the first IFD
 * and then the sub-IFDs it lists, with a Reader gathering values as it goes. Offsets and counts
 * come from the file, so they are checked against the source length and fixed limits before large
 * reads. Malformed structure, read errors and failed allocations met during that walk all end as
 * an empty result.
 */
#include "core/import/dng_tags.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/base/errors.h"
#include "core/import/regular_file.h"

namespace selvano {

namespace {

// These limits bound the memory and the number of reads that counts in a file can demand.
constexpr std::uint64_t MaxValueBytes = 16u * 1024 * 1024;
constexpr std::uint32_t MaxEntries = 4096;
constexpr std::size_t MaxSubIfds = 16;

constexpr std::uint16_t TagSubIfds = 330;
constexpr std::uint16_t TagBaselineExposure = 50730;
constexpr std::uint16_t TagBaselineExposureOffset = 51109;
constexpr std::uint16_t TagProfileToneCurve = 50940;
constexpr std::uint16_t TagProfileGainTableMap = 52525;

// Big-endian whatever the file's byte order: gain tables are parsed with it directly, while the
// Reader's U32 follows the header.
std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t Be64(const std::uint8_t* p) { return std::uint64_t{Be32(p)} << 32 | Be32(p + 4); }

// Where the reader's bytes come from: an open file or a buffer.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t Length() const = 0;
    // Up to count bytes at offset; short at the end.
    virtual std::vector<std::uint8_t> At(std::uint64_t offset, std::size_t count) const = 0;
};

class FileSource final : public Source {
public:
    FileSource(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
    std::uint64_t Length() const override { return length_; }
    std::vector<std::uint8_t> At(std::uint64_t offset, std::size_t count) const override {
        return DngTags::ReadAt(fd_, offset, count);
    }

private:
    // Borrowed, not closed here: the file must stay open as long as this source is used.
    int fd_;
    std::uint64_t length_;
};

class BufferSource final : public Source {
public:
    explicit BufferSource(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint64_t Length() const override { return data_.size(); }
    std::vector<std::uint8_t> At(std::uint64_t offset, std::size_t count) const override {
        // Tested first so that the subtraction below cannot wrap.
        if (offset >= data_.size()) return {};
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, data_.size() - offset));
        return {data_.begin() + static_cast<std::ptrdiff_t>(offset),
                data_.begin() + static_cast<std::ptrdiff_t>(offset + n)};
    }

private:
    std::span<const std::uint8_t> data_;
};

// Ends the reading of a malformed file; Read turns it into none.
struct Malformed {};

// Collects tag values over several ReadIfd calls on one source. For the exposures and the curve a
// later usable entry replaces an earlier one; for the gain table the first that parses stays.
class Reader {
public:
    Reader(const Source& src, bool big) : src_(src), big_(big) {}

    std::uint16_t U16(const std::uint8_t* p) const {
        return big_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t U32(const std::uint8_t* p) const {
        return big_ ? Be32(p) : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }

    // An IFD is a 2-byte count followed by 12-byte entries. A bad offset or count skips just this
    // IFD and keeps what others gave, but an entry list cut short abandons the whole file. The
    // link to a next IFD after the entries is not followed.
    void ReadIfd(std::int64_t offset, bool isIfd0) {
        const std::uint64_t length = src_.Length();
        if (offset <= 0 || static_cast<std::uint64_t>(offset) + 2 > length) return;
        const auto at = static_cast<std::uint64_t>(offset);
        const std::vector<std::uint8_t> head = src_.At(at, 2);
        if (head.size() < 2) return;
        const std::uint32_t count = U16(head.data());
        if (count == 0 || count > MaxEntries) return;
        const std::vector<std::uint8_t> entries = src_.At(at + 2, std::size_t{count} * 12);
        if (entries.size() < std::size_t{count} * 12) throw Malformed{};
        for (std::uint32_t i = 0; i < count; ++i) Entry(entries.data() + std::size_t{i} * 12, isIfd0);
    }

    std::vector<std::uint32_t> SubIfds;
    double Exposure = 0;
    double ExposureOffset = 0;
    std::optional<std::vector<float>> Curve;
    std::optional<GainTableMap> GainMap;

private:
    // Bytes per element of a TIFF field type. An unknown type gives 0, which makes the total size
    // 0 and so drops the entry.
    static std::uint64_t TypeSize(std::uint16_t type) {
        switch (type) {
            case 1: case 2: case 6: case 7: return 1;
            case 3: case 8: return 2;
            case 5: case 10: case 12: return 8;
            case 4: case 9: case 11: case 13: return 4;
            default: return 0;
        }
    }

    // Leaves out untouched on failure, so a short value or zero denominator keeps the exposure
    // found before. The division is done in double: -3 / 2 gives -1.5.
    bool SignedRational(const std::vector<std::uint8_t>& v, double& out) const {
        if (v.size() < 8) return false;
        const auto num = static_cast<std::int32_t>(U32(v.data()));
        const auto den = static_cast<std::int32_t>(U32(v.data() + 4));
        if (den == 0) return false;
        out = static_cast<double>(num) / den;
        return true;
    }

    // Entry layout: tag at 0, type at 2, element count at 4, and at 8 either the value or its
    // offset.
    void Entry(const std::uint8_t* e, bool isIfd0) {
        const std::uint16_t tag = U16(e);
        const std::uint16_t type = U16(e + 2);
        const std::uint32_t count = U32(e + 4);
        const bool known = tag == TagSubIfds || tag == TagBaselineExposure || tag == TagBaselineExposureOffset ||
                           tag == TagProfileToneCurve || tag == TagProfileGainTableMap;
        if (!known) return;
        // Computed in 64 bits, since 8 bytes times a 32-bit count can exceed 32 bits.
        const std::uint64_t size = TypeSize(type) * count;
        if (size == 0 || size > MaxValueBytes) return;

        if (tag == TagProfileGainTableMap) {
            // Once a table has parsed, later ones are not even read; a rejected one leaves room
            // for the next.
            if (!GainMap) GainMap = GainTable(e, size);
            return;
        }

        std::vector<std::uint8_t> value;
        bool outside = false;
        // Values of up to 4 bytes lie in the entry itself; longer ones are at the offset stored
        // there. One that reaches past the end leaves value empty, which the cases below treat as
        // no value, apart from the curve.
        if (size <= 4) {
            value.assign(e + 8, e + 8 + size);
        } else {
            const std::uint64_t offset = U32(e + 8);
            if (offset + size > src_.Length()) {
                outside = true;
            } else {
                value = src_.At(offset, static_cast<std::size_t>(size));
                outside = value.size() < size;
                if (outside) value.clear();
            }
        }

        switch (tag) {
            case TagSubIfds:
                // Sub-IFDs are taken from the first IFD only, so the walk goes one level deep and
                // cannot loop through files whose IFDs point at each other.
                if (!isIfd0) break;
                for (std::size_t i = 0; i + 4 <= value.size() && SubIfds.size() < MaxSubIfds; i += 4)
                    SubIfds.push_back(U32(value.data() + i));
                break;
            case TagBaselineExposure:
                if (type == 10) SignedRational(value, Exposure);
                break;
            case TagBaselineExposureOffset:
                if (type == 10) SignedRational(value, ExposureOffset);
                break;
            case TagProfileToneCurve: {
                // The curve is pairs of floats, so the count must be even and cover at least two
                // points.
                if (type != 11 || count < 4 || count % 2 != 0) break;
                // Unlike other tags, a curve whose data is missing discards the tags already
                // gathered.
                if (outside) throw Malformed{};
                std::vector<float> curve(count);
                for (std::uint32_t i = 0; i < count; ++i) curve[i] = std::bit_cast<float>(U32(value.data() + 4 * i));
                Curve = std::move(curve);
                break;
            }
            default:
                break;
        }
    }

    // A table's value is read in two steps: its 64-byte head, then only as
    // many bytes as the head's counts need, so that a rejected or oversized
    // entry costs no large read.
    std::optional<GainTableMap> GainTable(const std::uint8_t* e, std::uint64_t size) const {
        // At most 4 bytes can't hold the 64-byte head, so Parse refuses them.
        if (size <= 4) return GainTableMap::Parse(e + 8, static_cast<std::size_t>(size));
        const std::uint64_t offset = U32(e + 8);
        if (offset + size > src_.Length()) return std::nullopt;
        std::vector<std::uint8_t> bytes = src_.At(offset, static_cast<std::size_t>(std::min<std::uint64_t>(size, 64)));
        if (bytes.size() < 64) return std::nullopt;
        // The numbers of rows, columns and table points, whose product is the count of floats
        // after the head.
        const std::uint64_t needed = std::uint64_t{Be32(bytes.data())} * Be32(bytes.data() + 4) * Be32(bytes.data() + 40);
        if (needed == 0 || needed > MaxValueBytes) return std::nullopt;
        // For 2 x 3 positions of 257 points that is 1542 * 4 + 64 = 6232 bytes, even if the entry
        // claims more. When the entry claims less, Parse sees the short length and refuses it.
        bytes = src_.At(offset, static_cast<std::size_t>(std::min(size, needed * 4 + 64)));
        return GainTableMap::Parse(bytes.data(), bytes.size());
    }

    const Source& src_;
    bool big_;
};

// Both inputs share this path. The catches cover the reads made through src, so a failure partway
// returns nothing rather than the tags found up to then.
std::optional<DngRenderTags> ReadFrom(const Source& src) {
    try {
        const std::vector<std::uint8_t> header = src.At(0, 8);
        if (header.size() < 8) return std::nullopt;
        bool big;
        if (header[0] == 'I' && header[1] == 'I') {
            big = false;
        } else if (header[0] == 'M' && header[1] == 'M') {
            big = true;
        } else {
            return std::nullopt;
        }
        Reader reader(src, big);
        // The first IFD must come first, as it fills the list of sub-IFDs that the loop below goes
        // through.
        reader.ReadIfd(reader.U32(header.data() + 4), true);
        const std::vector<std::uint32_t> subs = reader.SubIfds;
        for (std::uint32_t sub : subs) reader.ReadIfd(sub, false);

        // An exposure of 0 counts the same as an absent one. The curve is tested only for presence
        // here, so tags can be returned with no ToneCurve when ValidCurve refuses it.
        if (reader.Exposure == 0 && reader.ExposureOffset == 0 && !reader.Curve && !reader.GainMap) return std::nullopt;
        DngRenderTags tags;
        tags.BaselineExposure = reader.Exposure;
        tags.BaselineExposureOffset = reader.ExposureOffset;
        if (DngTags::ValidCurve(reader.Curve)) tags.ToneCurve = std::move(reader.Curve);
        tags.GainMap = std::move(reader.GainMap);
        return tags;
    } catch (const Malformed&) {
        return std::nullopt;
    } catch (const IoError&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool EndsWithDng(const std::string& path) {
    if (path.size() < 4) return false;
    static constexpr char ext[] = ".dng";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = path[path.size() - 4 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

}  // namespace

// Takes the 64-byte head (counts, spacings, origins, number of table points, five weights) and the
// floats after it, all big-endian. Extra bytes at the end are ignored.
std::optional<GainTableMap> GainTableMap::Parse(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < 64) return std::nullopt;
    GainTableMap m;
    const std::uint32_t pv = Be32(bytes);
    const std::uint32_t ph = Be32(bytes + 4);
    m.SpacingV = std::bit_cast<double>(Be64(bytes + 8));
    m.SpacingH = std::bit_cast<double>(Be64(bytes + 16));
    m.OriginV = std::bit_cast<double>(Be64(bytes + 24));
    m.OriginH = std::bit_cast<double>(Be64(bytes + 32));
    const std::uint32_t tp = Be32(bytes + 40);
    // At least two table points are needed because Gain always interpolates between a pair.
    if (pv < 1 || pv > 4096 || ph < 1 || ph > 4096 || tp < 2 || tp > 4096) return std::nullopt;
    // Written as "not greater" so that a NaN spacing is refused too.
    if (!(m.SpacingV > 0) || !(m.SpacingH > 0)) return std::nullopt;
    // With each count at most 4096 this is at most 2^36, so the byte count below cannot overflow.
    // Comparing it with length before the resize keeps the table no larger than the data supplied.
    const std::uint64_t n = std::uint64_t{pv} * ph * tp;
    if (length < n * 4 + 64) return std::nullopt;
    m.PointsV = static_cast<std::int32_t>(pv);
    m.PointsH = static_cast<std::int32_t>(ph);
    m.TablePoints = static_cast<std::int32_t>(tp);
    for (std::size_t i = 0; i < 5; ++i) m.Weights[i] = std::bit_cast<float>(Be32(bytes + 44 + 4 * i));
    m.Table.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) m.Table[i] = std::bit_cast<float>(Be32(bytes + 64 + 4 * i));
    return m;
}

// The table's input value: a weighted sum of the three channels, their minimum and their maximum.
// It isn't clamped here; Gain does that.
float GainTableMap::Weighted(float r, float g, float b) const {
    const float lo = std::min({r, g, b});
    const float hi = std::max({r, g, b});
    return Weights[0] * r + Weights[1] * g + Weights[2] * b + Weights[3] * lo + Weights[4] * hi;
}

// Interpolates linearly in three directions: along the table by input, then between columns, then
// between rows. Positions outside the grid take the value at its edge.
float GainTableMap::Gain(double h, double v, float input) const {
    // NaN positions and inputs (from a hostile table) fall to the first edge.
    auto clampTo = [](double x, double hi) { return x > 0 ? std::min(x, hi) : 0.0; };
    // Converts a position to a fractional row: origin 0, spacing 0.5 and v 0.25 give 0.5, halfway
    // between rows 0 and 1. With a single row the upper bound is 0, so both neighbours are that
    // row.
    const double fr = clampTo((v - OriginV) / SpacingV, PointsV - 1);
    const double fc = clampTo((h - OriginH) / SpacingH, PointsH - 1);
    const int i0 = static_cast<int>(fr);
    const int i1 = std::min(i0 + 1, PointsV - 1);
    const auto ti = static_cast<float>(fr - i0);
    const int j0 = static_cast<int>(fc);
    const int j1 = std::min(j0 + 1, PointsH - 1);
    const auto tj = static_cast<float>(fc - j0);

    const float in = input > 0 ? std::min(input, 1.0f) : 0.0f;
    const float t = in * static_cast<float>(TablePoints - 1);
    // Stopping at the last but one point keeps p[1] inside the table. With 257 points, input 1
    // gives t = 256, k0 = 255 and tk = 1, which is exactly the last entry.
    const int k0 = std::min(static_cast<int>(t), TablePoints - 2);
    const float tk = t - static_cast<float>(k0);

    auto g = [&](int i, int j) {
        // Rows, then columns, then table points: with 3 columns of 257 points, row 1, column 2 and
        // k0 = 128 start at 5 * 257 + 128 = 1413.
        const float* p = Table.data() + (static_cast<std::size_t>(i) * PointsH + j) * TablePoints + k0;
        return p[0] + (p[1] - p[0]) * tk;
    };
    const float g00 = g(i0, j0);
    const float top = g00 + (g(i0, j1) - g00) * tj;
    const float g10 = g(i1, j0);
    const float bottom = g10 + (g(i1, j1) - g10) * tj;
    return top + (bottom - top) * ti;
}

// Accepts x, y pairs whose x rises strictly and whose y never falls, with x running from about 0
// to about 1. The points 0,0 and 1,1 pass.
bool DngTags::ValidCurve(const std::optional<std::vector<float>>& curve) {
    if (!curve || curve->size() <= 3) return false;
    const std::vector<float>& c = *curve;
    const std::size_t points = c.size() / 2;
    if (points < 2) return false;
    for (std::size_t i = 1; i < points; ++i) {
        // Negated comparisons also refuse NaN, for which every ordering test is false.
        if (!(c[2 * i] > c[2 * i - 2])) return false;
        if (!(c[2 * i + 1] >= c[2 * i - 1])) return false;
    }
    return c[0] <= 0.001f && c[2 * (points - 1)] >= 0.999f;
}

// Loops because pread may return fewer bytes than asked. The result is shorter than count only at
// the end of the file, so callers compare sizes. pread leaves the descriptor's own position alone.
std::vector<std::uint8_t> DngTags::ReadAt(int fd, std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = pread(fd, out.data() + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            // A signal interrupted the call before it read anything; the same range is asked for
            // again.
            if (errno == EINTR) continue;
            throw IoError(std::system_category().message(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

std::optional<DngRenderTags> DngTags::ReadBuffer(std::span<const std::uint8_t> data) {
    // The source only views data, which must stay valid during the call; the returned tags own
    // their values.
    return ReadFrom(BufferSource(data));
}

// Goes by the name's ending, in either letter case, before opening the file, so other files cost
// no I/O.
std::optional<DngRenderTags> DngTags::Read(const std::string& path) {
    if (!EndsWithDng(path)) return std::nullopt;
    // Closes over the whole read: FileSource borrows its descriptor, so file has to outlive the
    // ReadFrom call.
    const RegularFile file(path);
    if (!file.IsOpen()) return std::nullopt;
    return ReadFrom(FileSource(file.Fd(), file.Size()));
}

}  // namespace selvano
