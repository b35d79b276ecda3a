/*
 * Checks how MasterImage turns float planes into PNG bytes and back. Small images built from the
 * kPixels table are encoded, then split into chunks, inflated and unfiltered by the code here
 * instead of by LoadPng, so an error shared by saving and loading cannot hide. A larger generated
 * image covers encoding in parallel row bands. The file tests work in a folder that the MasterPng
 * fixture creates and deletes around each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/hash/sha256.h"
#include "core/master/master_image.h"

namespace selvano {
namespace {

using Bytes = std::vector<std::uint8_t>;

class MasterPng : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = std::filesystem::temp_directory_path() / ("selvano-master-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    // A file that cannot be opened gives an empty vector, which then fails the comparisons in the
    // caller.
    static Bytes Read(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path dir_;
};

// One row of pixels: (r, g, b, alpha) values and the bytes they must give.
struct PixelCase {
    // Inputs are nominally 0 to 1, but the table also goes outside that range and uses NaN.
    float R, G, B, A;
    std::uint8_t Expected[4];
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The alpha byte after rounding, not the float, decides whether colour is kept. 0.003 * 255 is
// 0.765 and rounds to 1, so the colour stays; 0.0019 * 255 is 0.4845 and rounds to 0, so all four
// bytes become 0. A value of 0.5 gives 127.5, which rounds up to 128. NaN in alpha counts as 0 and
// therefore clears the colour too.
const PixelCase kPixels[] = {
    {0.2f, 0.4f, 0.6f, 1, {51, 102, 153, 255}},
    {230 / 255.f, 0.9f, 0.9f, 0, {0, 0, 0, 0}},             // transparent: colour cleared
    {230 / 255.f, 0.5f, 26 / 255.f, 0.003f, {230, 128, 26, 1}},  // alpha byte 1 keeps its colour
    {230 / 255.f, 0.5f, 26 / 255.f, 0.0019f, {0, 0, 0, 0}},      // alpha byte 0 clears it
    {-0.5f, 1.7f, kNaN, 0.5f, {0, 255, 0, 128}},    // clamped, NaN as 0
    {0.5f, 0.5f, 0.5f, kNaN, {0, 0, 0, 0}},
};

// Both rows hold the same pixels, so the second one shows that filtering starts afresh on each
// row. Its width follows the table, so a new case needs no change here.
MasterImage Fixture() {
    const int w = static_cast<int>(std::size(kPixels));
    Rgb rgb(w, 2);
    FloatMap alpha(static_cast<std::size_t>(w) * 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * w + x);
            rgb.R[i] = kPixels[x].R;
            rgb.G[i] = kPixels[x].G;
            rgb.B[i] = kPixels[x].B;
            alpha[i] = kPixels[x].A;
        }
    }
    return MasterImage(std::move(rgb), std::move(alpha));
}

// The PNG's chunks by type, and its inflated image data.
struct PngParts {
    std::vector<std::string> Chunks;
    Bytes Ihdr;
    // Each row is one filter byte followed by four bytes for each pixel.
    Bytes Raw;
};

// Starts after the 8-byte signature. A chunk is a big-endian length, a type of four letters, the
// data and a CRC, so the next one begins 12 + len bytes further on. The CRC is not checked here;
// the banded test does that.
PngParts Parse(const Bytes& png) {
    PngParts p;
    Bytes idat;
    for (std::size_t i = 8; i + 12 <= png.size();) {
        const std::size_t len = (std::size_t{png[i]} << 24) | (png[i + 1] << 16) | (png[i + 2] << 8) | png[i + 3];
        const std::string type(png.begin() + static_cast<long>(i) + 4, png.begin() + static_cast<long>(i) + 8);
        p.Chunks.push_back(type);
        const auto data = png.begin() + static_cast<long>(i) + 8;
        if (type == "IHDR") p.Ihdr.assign(data, data + static_cast<long>(len));
        // The image data is one zlib stream that may be spread over several IDAT chunks, so they
        // are joined before inflating.
        if (type == "IDAT") idat.insert(idat.end(), data, data + static_cast<long>(len));
        i += 12 + len;
    }
    // zlib header: compression levels 2 to 5 are marked "fast".
    EXPECT_EQ(idat.size() > 2 ? idat[1] >> 6 : -1, 1);
    p.Raw.resize(1 << 20);
    // Goes in as the buffer's capacity and comes out as the inflated size. An image that needs
    // more than the 1 MiB buffer makes uncompress report an error.
    uLongf n = p.Raw.size();
    EXPECT_EQ(uncompress(p.Raw.data(), &n, idat.data(), idat.size()), Z_OK);
    p.Raw.resize(n);
    return p;
}

TEST_F(MasterPng, PixelRuleSubFilterAndSrgb) {
    const MasterImage m = Fixture();
    const std::string hash = m.SavePng(Path("ana.png"));
    const Bytes file = Read(Path("ana.png"));
    // SavePng returns the hash of the bytes it wrote, so it must match a hash of the file read
    // back.
    EXPECT_EQ(hash, Sha256::Hex(file));
    EXPECT_EQ(hash.size(), 64u);

    const PngParts parts = Parse(file);
    EXPECT_NE(std::find(parts.Chunks.begin(), parts.Chunks.end(), "sRGB"), parts.Chunks.end());
    ASSERT_EQ(parts.Ihdr.size(), 13u);
    EXPECT_EQ(parts.Ihdr[8], 8);  // bit depth
    EXPECT_EQ(parts.Ihdr[9], 6);  // RGBA
    // Six pixels make 25 bytes a row, so the two rows inflate to 50.
    const std::size_t stride = 1 + std::size(kPixels) * 4;
    ASSERT_EQ(parts.Raw.size(), stride * 2);
    for (int y = 0; y < 2; ++y) {
        const std::uint8_t* row = parts.Raw.data() + stride * static_cast<std::size_t>(y);
        EXPECT_EQ(row[0], 1) << "Sub filter on row " << y;
        // Undo Sub and compare with the pixel rule.
        std::vector<std::uint8_t> px(row + 1, row + stride);
        // Sub stores each byte minus the one four places before it, modulo 256. Going upwards, the
        // left neighbour is already restored when it is added. Red goes from 51 to 0 between the
        // first two pixels and is stored as 205; 205 + 51 is 256, which the cast wraps to 0.
        for (std::size_t i = 4; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(px[i] + px[i - 4]);
        for (std::size_t x = 0; x < std::size(kPixels); ++x) {
            for (int c = 0; c < 4; ++c) EXPECT_EQ(px[x * 4 + c], kPixels[x].Expected[c]) << x << "/" << c;
        }
    }
}

// Pixels go four at a time where the row allows: every case of the pixel
// rule in every one of the four places, then a tail of three.
TEST_F(MasterPng, PixelRuleHoldsWhereverThePixelFalls) {
    const int n = static_cast<int>(std::size(kPixels));
    const int w = 4 * n + 3;
    std::vector<int> which(static_cast<std::size_t>(w));
    // Group x / 4 starts at the case of its own number and takes the next three, wrapping at n.
    // With six groups and six cases, each case meets each of the four places once. The tail,
    // pixels 24 to 26, takes cases 0 to 2.
    for (int x = 0; x < w; ++x) which[static_cast<std::size_t>(x)] = x < 4 * n ? (x / 4 + x % 4) % n : x % n;
    Rgb rgb(w, 1);
    FloatMap alpha(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const PixelCase& c = kPixels[which[static_cast<std::size_t>(x)]];
        rgb.R[static_cast<std::size_t>(x)] = c.R;
        rgb.G[static_cast<std::size_t>(x)] = c.G;
        rgb.B[static_cast<std::size_t>(x)] = c.B;
        alpha[static_cast<std::size_t>(x)] = c.A;
    }
    const PngParts parts = Parse(MasterImage(std::move(rgb), std::move(alpha)).EncodePng());
    // A single row of 27 pixels: one filter byte and 108 colour bytes.
    ASSERT_EQ(parts.Raw.size(), 1 + static_cast<std::size_t>(w) * 4);
    std::vector<std::uint8_t> px(parts.Raw.begin() + 1, parts.Raw.end());
    for (std::size_t i = 4; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(px[i] + px[i - 4]);
    for (int x = 0; x < w; ++x) {
        const PixelCase& c = kPixels[which[static_cast<std::size_t>(x)]];
        for (int k = 0; k < 4; ++k) EXPECT_EQ(px[static_cast<std::size_t>(x) * 4 + k], c.Expected[k]) << x << "/" << k;
    }
}

TEST_F(MasterPng, LoadGivesTheStoredLevels) {
    Fixture().SavePng(Path("ana.png"));
    const MasterImage back = MasterImage::LoadPng(Path("ana.png"));
    ASSERT_EQ(back.Width(), static_cast<int>(std::size(kPixels)));
    ASSERT_EQ(back.Height(), 2);
    // The index covers the first row only; the fixture's second row is identical.
    for (std::size_t x = 0; x < std::size(kPixels); ++x) {
        const auto& e = kPixels[x].Expected;
        // Loading gives byte / 255 exactly, not the float that was saved: 0.5 returns as 128 /
        // 255, and a cleared pixel returns black.
        EXPECT_EQ(back.Rgb().R[x], e[0] / 255.0f);
        EXPECT_EQ(back.Rgb().G[x], e[1] / 255.0f);
        EXPECT_EQ(back.Rgb().B[x], e[2] / 255.0f);
        EXPECT_EQ(back.Alpha()[x], e[3] / 255.0f);
    }
    // Saving what was loaded changes nothing.
    back.SavePng(Path("again.png"));
    // Holds only if byte / 255 rounds back to the same byte and the encoder is deterministic.
    EXPECT_EQ(Read(Path("again.png")), Read(Path("ana.png")));
}

TEST_F(MasterPng, UnreadableFilesFailWithThePath) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // loading starts.
    std::ofstream(Path("not.png")) << "not an image";
    // Wrong content, an absent file and a folder must all give the same error, with the path in
    // its message.
    for (const std::string& p : {Path("not.png"), Path("missing.png"), dir_.string()}) {
        try {
            MasterImage::LoadPng(p);
            ADD_FAILURE() << p;
        } catch (const InvalidDataError& e) {
            EXPECT_EQ(std::string(e.what()), "PNG okunamadı: " + p);
        }
    }
}

// A portrait-like master several row bands tall: smooth shading with grain,
// a transparent surround and a soft edge.
MasterImage BandedFixture(int w, int h) {
    Rgb rgb(w, h);
    FloatMap alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // A fixed seed makes the image the same on every run, so the encodings can be compared byte
    // for byte.
    std::uint32_t seed = 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            seed = seed * 1664525u + 1013904223u;
            // Takes the top eight bits, because the low bits of such a generator repeat after
            // short periods. The grain runs from 0 to 0.04, which keeps all channels between 0 and
            // 1 without clamping.
            const float grain = static_cast<float>(seed >> 24) / 255.0f * 0.04f;
            rgb.R[i] = 0.3f + 0.5f * x / w + grain;
            rgb.G[i] = 0.2f + 0.6f * y / h - grain;
            rgb.B[i] = 0.5f + grain;
            const float dx = (x - w * 0.5f) / (w * 0.35f), dy = (y - h * 0.55f) / (h * 0.45f);
            // Inside the ellipse alpha is 1 up to a squared distance of 0.75, then falls to 0 at
            // 1, which gives opaque, soft and transparent pixels in one image.
            alpha[i] = std::clamp((1.0f - (dx * dx + dy * dy)) * 4.0f, 0.0f, 1.0f);
        }
    }
    return MasterImage(std::move(rgb), std::move(alpha));
}

// Parallel row bands decode to the pixel rule, the stream checks out as one
// zlib stream, and the bytes do not depend on the worker count.
TEST_F(MasterPng, BandedEncodingDecodesToThePixelRule) {
    // The width is 4 * 175 + 1, so each row also leaves one pixel over after the groups of four.
    const int w = 701, h = 523;  // about six bands
    const MasterImage m = BandedFixture(w, h);
    // The worker count is shared state. It is restored before the first assertion, since a failing
    // ASSERT returns at once and would leave the changed count to later tests.
    const int threads = Par::Threads;
    Par::Threads = 1;
    const Bytes serial = m.EncodePng();
    Par::Threads = 4;
    const std::string hash = m.SavePng(Path("ana.png"));
    Par::Threads = threads;
    const Bytes file = Read(Path("ana.png"));
    EXPECT_EQ(file, serial);
    EXPECT_EQ(hash, Sha256::Hex(file));

    std::vector<std::string> chunks;
    Bytes idat;
    for (std::size_t i = 8; i + 12 <= file.size();) {
        const std::size_t len = (std::size_t{file[i]} << 24) | (file[i + 1] << 16) | (file[i + 2] << 8) | file[i + 3];
        const std::string type(file.begin() + static_cast<long>(i) + 4, file.begin() + static_cast<long>(i) + 8);
        // Neighbouring chunks of one type are recorded once, so the number of IDAT chunks stays
        // open while their order does not: another chunk between them would make IDAT appear
        // twice.
        if (chunks.empty() || chunks.back() != type) chunks.push_back(type);
        // The CRC covers the type and the data but not the length, hence the start at i + 4 and
        // len + 4 bytes.
        const uLong crc = crc32(0L, file.data() + i + 4, static_cast<uInt>(len + 4));
        const std::uint8_t* c = file.data() + i + 8 + len;
        EXPECT_EQ(crc, (uLong{c[0]} << 24) | (uLong{c[1]} << 16) | (uLong{c[2]} << 8) | c[3]) << type;
        if (type == "IDAT") idat.insert(idat.end(), file.begin() + static_cast<long>(i) + 8,
                                        file.begin() + static_cast<long>(i + 8 + len));
        i += 12 + len;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "sRGB", "IDAT", "IEND"}));
    const std::size_t stride = 1 + static_cast<std::size_t>(w) * 4;
    // The rows need 2805 * 523 = 1467015 bytes, more than the buffer in Parse offers. The spare
    // byte lets a stream that is one byte too long show up as a wrong n.
    Bytes raw(stride * h + 1);
    uLongf n = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &n, idat.data(), idat.size()), Z_OK);  // checks the adler32
    ASSERT_EQ(n, stride * h);

    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = raw.data() + stride * static_cast<std::size_t>(y);
        ASSERT_EQ(row[0], 1) << y;
        // Starts at zero for each row, as the first pixel has no left neighbour.
        std::uint8_t prev[4] = {0, 0, 0, 0};
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            // The expected bytes use the library's own conversion, so this loop checks filtering,
            // clearing and band order; the fixed bytes in kPixels are what check the rounding.
            const std::uint8_t a = Rgb::B8(m.Alpha()[i]);
            const std::uint8_t want[4] = {a ? Rgb::B8(m.Rgb().R[i]) : std::uint8_t{0},
                                          a ? Rgb::B8(m.Rgb().G[i]) : std::uint8_t{0},
                                          a ? Rgb::B8(m.Rgb().B[i]) : std::uint8_t{0}, a};
            for (int c = 0; c < 4; ++c) {
                prev[c] = static_cast<std::uint8_t>(prev[c] + row[1 + 4 * x + c]);
                ASSERT_EQ(prev[c], want[c]) << x << "," << y << "/" << c;
            }
        }
    }
    const MasterImage back = MasterImage::LoadPng(Path("ana.png"));
    EXPECT_EQ(back.Width(), w);
    EXPECT_EQ(back.Height(), h);
}

TEST_F(MasterPng, WrongAlphaSizeAndUnwritablePath) {
    try {
        // A 3 by 2 image needs six alpha values, so five are refused at construction.
        MasterImage(Rgb(3, 2), FloatMap(5));
        ADD_FAILURE();
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "alpha size");
    }
    // The parent folders do not exist, and saving reports that instead of creating them.
    EXPECT_THROW(Fixture().SavePng(Path("no/such/folder.png")), IoError);
}

}  // namespace
}  // namespace selvano
