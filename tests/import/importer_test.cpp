/*
 * Builds image files in memory or in a scratch folder, decodes them and compares pixels, sizes,
 * hashes and error texts with values worked out separately. Inputs come from the test encoders,
 * from headers written or patched byte by byte, and from shared camera samples, whose tests are
 * skipped when the folder is absent. Many cases go through Importer::Load, while the strip, band
 * and plausibility checks call BitmapCodec directly. MessageOf reduces a load to one string, so a
 * single comparison covers both the kind of exception and its text. Par::Threads, the working
 * directory and the peak memory figure belong to the whole process, so the order of steps around
 * them matters.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/import/orientation.h"
#include "core/import/bitmap_codec.h"
#include "core/import/exif_reader.h"
#include "core/import/importer.h"
#include "core/hash/sha256.h"
#include "import_test_support.h"

namespace selvano {
namespace {

using test::Bytes;
using test::Pixels;
using test::ScratchDir;

// ---- Detect / IsSupported -------------------------------------------------

TEST(ImporterDetect, KindsByExtension) {
    // Only the last extension of the last path component counts, in either letter case:
    // "archive.jpg.bak" ends in bak, and "dir.jpg/file" has no extension although its folder has
    // one. Detect reads the name alone, so none of these files needs to exist.
    const std::pair<const char*, SourceFormat> cases[] = {
        {"DSC_0001.NEF", SourceFormat::Raw},   {"a.Cr3", SourceFormat::Raw},      {"/card/DCIM/b.dng", SourceFormat::Raw},
        {"x.X3F", SourceFormat::Raw},          {"x.JPE", SourceFormat::Jpeg},     {"x.jpeg", SourceFormat::Jpeg},
        {"x.HIF", SourceFormat::Heic},         {"x.heif", SourceFormat::Heic},    {"x.PNG", SourceFormat::Png},
        {"x.webp", SourceFormat::Other},       {"x.gif", SourceFormat::Other},    {"README", SourceFormat::Other},
        {"archive.jpg.bak", SourceFormat::Other}, {"dir.jpg/file", SourceFormat::Other}, {"ç.JPG", SourceFormat::Jpeg},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(Importer::Detect(name), kind) << name;
}

// Support is a separate question from the detected kind: a webp and a gif are both
// SourceFormat::Other, yet the first is accepted and the second refused. The name "a." checks that
// an empty extension is refused as well.
TEST(ImporterDetect, SupportedNames) {
    for (const char* yes : {"a.tiff", "a.TIF", "a.bmp", "a.webp", "a.heic", "a.jpg", "a.png", "a.rw2"})
        EXPECT_TRUE(Importer::IsSupported(yes)) << yes;
    for (const char* no : {"a.gif", "README", "a.", "a.txt"}) EXPECT_FALSE(Importer::IsSupported(no)) << no;
}

// ---- Orientation through every container ----------------------------------

enum class Container { Jpeg, Png, Webp, Tiff };

struct OrientationCase {
    Container container;
    int orientation;
};

// GoogleTest accepts only letters, digits and underscores in a parameter name and needs each one
// to be unique, hence forms such as "Webp_6". The array is indexed by the enumerator's value, so
// its order must follow Container.
std::string Name(const ::testing::TestParamInfo<OrientationCase>& info) {
    static const char* names[] = {"Jpeg", "Png", "Webp", "Tiff"};
    return std::string(names[static_cast<int>(info.param.container)]) + "_" + std::to_string(info.param.orientation);
}

// Stored quadrants R, G, B, W (top-left, top-right, bottom-left, bottom-right)
// as they must appear at the upright corners.
constexpr std::array<const char*, 9> kUprightCorners = {"", "RGBW", "GRWB", "WBGR", "BWRG", "RBGW", "BRWG", "WGBR", "GWRB"};

// Each channel counts as on above 127, which leaves room for JPEG loss: (250, 8, 3) still reads as
// R. Mixtures such as yellow give '?', which occurs in no expected corner string and so fails the
// comparison.
char ColourName(const std::uint8_t* px) {
    auto on = [](std::uint8_t v) { return v > 127; };
    if (on(px[0]) && on(px[1]) && on(px[2])) return 'W';
    if (on(px[0]) && !on(px[1]) && !on(px[2])) return 'R';
    if (!on(px[0]) && on(px[1]) && !on(px[2])) return 'G';
    if (!on(px[0]) && !on(px[1]) && on(px[2])) return 'B';
    return '?';
}

// Three containers are encoded in memory and then written, while the TIFF helper writes straight
// to a path. The orientation is stored as metadata and the pixels stay as given, so turning them
// is left to the importer.
std::string Write(const ScratchDir& dir, Container c, const Pixels& p, int orientation) {
    switch (c) {
        case Container::Jpeg: return dir.Write("frame.jpg", test::EncodeJpegOriented(p, orientation));
        case Container::Png: return dir.Write("frame.png", test::EncodePng(p, orientation));
        case Container::Webp: return dir.Write("frame.webp", test::EncodeWebpLossless(p, orientation));
        case Container::Tiff: {
            const std::string path = dir.Path("frame.tif");
            test::WriteTiff(path, p, orientation);
            return path;
        }
    }
    // Reached only by a value outside the enumerators, since each listed container returns inside
    // the switch.
    return {};
}

class ImporterOrientation : public ::testing::TestWithParam<OrientationCase> {};

// Runs once for each container and orientation. The same stored 64 x 48 frame goes in each time,
// so any difference between containers comes from how the orientation is read or applied.
TEST_P(ImporterOrientation, LoadsUprightWithFacts) {
    const auto [container, orientation] = GetParam();
    ScratchDir dir;
    const std::string path = Write(dir, container, test::Quadrants(64, 48), orientation);

    const ImportResult r = Importer::Load(path);
    // Orientations 5 to 8 exchange rows and columns, so the stored 64 x 48 frame comes out as 48 x
    // 64; 1 to 4 keep its shape.
    const bool swapped = orientation >= 5;
    EXPECT_EQ(r.Image.Width(), swapped ? 48 : 64);
    EXPECT_EQ(r.Image.Height(), swapped ? 64 : 48);
    EXPECT_EQ(r.Image.BitDepth(), 8);
    // The original size is reported upright, not as stored: with orientation 6 it is 48 x 64,
    // equal to the decoded image because nothing was scaled down.
    EXPECT_EQ(r.OriginalWidth, r.Image.Width());
    EXPECT_EQ(r.OriginalHeight, r.Image.Height());
    EXPECT_EQ(r.ExifOrientation, orientation);
    EXPECT_FALSE(r.HalfSize);
    EXPECT_EQ(r.Raw, nullptr);
    EXPECT_EQ(r.RawRender, nullptr);
    EXPECT_EQ(r.Path, path);
    EXPECT_GE(r.DecodeMs, 0.0);

    const Bytes file = test::ReadFile(path);
    EXPECT_EQ(r.FileSize, static_cast<std::int64_t>(file.size()));
    // The digest covers the file's bytes, metadata included, and not the pixels. The same frame
    // saved with another orientation therefore has another hash.
    EXPECT_EQ(r.Sha256, Sha256::Hex(file));
    EXPECT_EQ(r.Sha256, Importer::Sha256(path));

    const int w = r.Image.Width(), h = r.Image.Height();
    const auto px = r.Image.Rgba8();
    auto at = [&](int x, int y) { return px.data() + (static_cast<std::size_t>(y) * w + x) * 4; };
    // Samples lie two pixels in from each edge, well away from the quadrant borders where lossy
    // coding mixes colours. For orientation 6 the expected string is "BRWG": the stored
    // bottom-left blue has moved to the top left and the stored red to the top right.
    const std::string corners = {ColourName(at(2, 2)), ColourName(at(w - 3, 2)), ColourName(at(2, h - 3)),
                                 ColourName(at(w - 3, h - 3))};
    EXPECT_EQ(corners, kUprightCorners[static_cast<std::size_t>(orientation)]);
}

// Four containers times eight orientations give 32 cases, numbered from 1 as in EXIF. That is why
// index 0 of kUprightCorners is an empty placeholder.
std::vector<OrientationCase> AllOrientations() {
    std::vector<OrientationCase> v;
    for (Container c : {Container::Jpeg, Container::Png, Container::Webp, Container::Tiff})
        for (int o = 1; o <= 8; ++o) v.push_back({c, o});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Containers, ImporterOrientation, ::testing::ValuesIn(AllOrientations()), Name);

// Pixel-exact check of the origin table on an odd-sized lossless frame: every
// upright pixel must come from the stored pixel the table names.
TEST(ImporterOrientationTable, EveryPixelFromItsStoredPosition) {
    constexpr int W = 21, H = 13;  // whole 8x8 blocks plus remainders on both sides
    ScratchDir dir;
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const std::string path = dir.Write("c.png", test::EncodePng(test::Coordinates(W, H), o));
        int reported = 0;
        // LoadBitmap returns pixels that are already upright and hands back the stored orientation
        // through its second argument. A caller that turned the bitmap again by that value would
        // turn it twice.
        const Bitmap b = Importer::LoadBitmap(path, reported);
        EXPECT_EQ(reported, o);
        EXPECT_EQ(b.Alpha, AlphaType::Unpremul);
        const bool swap = o >= 5;
        ASSERT_EQ(b.Width, swap ? H : W);
        ASSERT_EQ(b.Height, swap ? W : H);
        for (int y = 0; y < b.Height; ++y)
            for (int x = 0; x < b.Width; ++x) {
                // Maps an upright position back to the stored one; orientation 1 matches no case
                // and keeps x and y. With orientation 6 the upright (0, 0) comes from stored (0,
                // 12), the bottom-left pixel of the 21 x 13 frame, so red must be 0 and green 12.
                // Both sides stay below 256, so a coordinate fits in one byte.
                int sx = x, sy = y;
                switch (o) {
                    case 2: sx = W - 1 - x; break;
                    case 3: sx = W - 1 - x; sy = H - 1 - y; break;
                    case 4: sy = H - 1 - y; break;
                    case 5: sx = y; sy = x; break;
                    case 6: sx = y; sy = H - 1 - x; break;
                    case 7: sx = W - 1 - y; sy = H - 1 - x; break;
                    case 8: sx = W - 1 - y; sy = x; break;
                }
                const std::uint8_t* p = b.Row(y) + 4 * x;
                ASSERT_EQ(p[0], sx) << x << "," << y;
                ASSERT_EQ(p[1], sy) << x << "," << y;
                ASSERT_EQ(p[2], 77);
            }
    }
}

// The turns run in row bands on the row-parallel loop; any band split must
// give the serial result bit for bit.
TEST(ImporterOrientationTable, ParallelEqualsSerial) {
    constexpr int W = 1003, H = 611;  // enough 8-row blocks to split, odd edges
    std::mt19937 rng(11);
    PixelVector<std::uint8_t> px(static_cast<std::size_t>(W) * H * 4);
    for (auto& v : px) v = static_cast<std::uint8_t>(rng());
    for (int o = 2; o <= 8; ++o) {
        SCOPED_TRACE(o);
        // The thread count is shared state read by the parallel loop, so it is set just before
        // each run and left at 1 for whatever follows.
        Par::Threads = 1;
        const auto serial = Orientation::Apply(px, W, H, o);
        Par::Threads = 4;
        const auto parallel = Orientation::Apply(px, W, H, o);
        Par::Threads = 1;
        EXPECT_TRUE(serial == parallel);
        // Spot check against the origin table: the stored top-left pixel.
        const int ow = o >= 5 ? H : W, oh = o >= 5 ? W : H;
        // Equal results could still be equally wrong, so one pixel is checked on its own. With
        // orientation 6 the output is 611 wide and the stored top-left pixel must land at x = 610,
        // y = 0. With orientation 8 it lands at x = 0, y = 1002.
        const int tx = (o == 2 || o == 3 || o == 6 || o == 7) ? ow - 1 : 0;
        const int ty = (o == 3 || o == 4 || o == 7 || o == 8) ? oh - 1 : 0;
        EXPECT_EQ(std::memcmp(serial.data() + (static_cast<std::size_t>(ty) * ow + tx) * 4, px.data(), 4), 0);
    }
}

// JPEGs are turned strip by strip while decoding; that must equal decoding
// as stored and turning the whole raster afterwards, for frames whose sides
// are no multiple of the strip height.
TEST(ImporterOrientationTable, JpegStripTurnsEqualWholeFrameTurns) {
    // Odd sides, and sides of whole strips in a buffer large enough to be
    // line-aligned (the full-line store path).
    for (const auto& [W, H] : {std::pair{203, 131}, std::pair{1040, 528}}) {
        // Random pixels make neighbouring strips differ, so a strip that is misplaced, repeated or
        // turned the wrong way cannot pass by chance. The fixed seed gives the same frame on every
        // run.
        std::mt19937 rng(5);
        Pixels p{W, H, Bytes(static_cast<std::size_t>(W) * H * 4)};
        for (auto& v : p.Rgba) v = static_cast<std::uint8_t>(rng());
        // The frame is compressed once without EXIF and each orientation is added as a segment
        // afterwards. All eight files thus share the same compressed data, and only the turn can
        // change the decoded pixels.
        const Bytes plain = test::EncodeJpegOriented(p, std::nullopt);
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " orientation " + std::to_string(o));
            test::ExifSpec spec;
            spec.orientation = o;
            const Bytes jpeg = test::WithSegments(plain, {test::ExifApp1(spec)});
            // By default DecodeJpeg leaves the pixels as stored and only reports the orientation.
            // With the last argument true it turns them itself and sets Upright, and the caller
            // must not apply the orientation again.
            const DecodedBitmap stored = BitmapCodec::DecodeJpeg(jpeg);
            EXPECT_EQ(stored.Orientation, o);
            const auto want = Orientation::Apply(stored.Rgba, W, H, o);
            const DecodedBitmap turned = BitmapCodec::DecodeJpeg(jpeg, false, nullptr, true);
            EXPECT_TRUE(turned.Upright);
            EXPECT_EQ(turned.Width, o >= 5 ? H : W);
            EXPECT_TRUE(turned.Rgba == want);
        }
    }
}

// Large frames decode their first rows into a side buffer while the output
// buffer is made on a helper thread; every orientation must still give what
// TurboJPEG decodes, turned as a whole.
TEST(ImporterOrientationTable, LargeJpegDecodedAheadEqualsTurboJpeg) {
    const int W = 2600, H = 1700;  // 17 MB of RGBA: made aside
    Pixels p{W, H, Bytes(static_cast<std::size_t>(W) * H * 4)};
    // The channels wrap at 256 and depend on x and y in different ways, so a shifted row or column
    // changes the values. Alpha is set to 255 because JPEG does not carry it.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t* px = p.Rgba.data() + (static_cast<std::size_t>(y) * W + x) * 4;
            px[0] = static_cast<std::uint8_t>(x * 7 + y), px[1] = static_cast<std::uint8_t>(x ^ y);
            px[2] = static_cast<std::uint8_t>(y * 3), px[3] = 255;
        }
    const Bytes plain = test::EncodeJpegOriented(p, std::nullopt);
    tjhandle tj = tjInitDecompress();
    PixelVector<std::uint8_t> want(static_cast<std::size_t>(W) * H * 4);
    // The reference comes straight from TurboJPEG, not from the codec under test. A pitch of 0
    // means tightly packed rows of W * 4 bytes. The comparison below is byte for byte, so the
    // choice of inverse DCT matters: a faster, less exact one could differ by small amounts.
    ASSERT_EQ(tjDecompress2(tj, plain.data(), static_cast<unsigned long>(plain.size()), want.data(), W, 0, H,
                            TJPF_RGBA, TJFLAG_ACCURATEDCT),
              0);
    tjDestroy(tj);
    // These are the four orientations without mirroring: as stored, half turn, and a quarter turn
    // each way. Together they fill the output from different edges and along both axes.
    for (int o : {1, 3, 6, 8}) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        test::ExifSpec spec;
        spec.orientation = o;
        const Bytes jpeg = test::WithSegments(plain, {test::ExifApp1(spec)});
        const DecodedBitmap turned = BitmapCodec::DecodeJpeg(jpeg, false, nullptr, true);
        EXPECT_TRUE(turned.Rgba == Orientation::Apply(want, W, H, o));
    }
    // Cut short within the rows decoded ahead: refused, or kept when asked.
    const Bytes cut(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plain.size() / 50));
    // Keeping a fiftieth of the file leaves the headers but few image rows. The strict decode must
    // throw, while allowing truncation still returns a raster of full size, so its length alone
    // does not tell a caller that rows are missing.
    EXPECT_THROW(BitmapCodec::DecodeJpeg(cut), InvalidDataError);
    EXPECT_EQ(BitmapCodec::DecodeJpeg(cut, true).Rgba.size(), want.size());
}

// ---- BMP reader ---------------------------------------------------------

// Builds a BMP of the coordinate pattern in one of the layouts the reader takes.
Bytes MakeBmp(const Pixels& p, int bpp, bool topDown, bool bitfields) {
    // The 40-byte header has no room for channel masks. The 108-byte one holds four, alpha
    // included, right after the fields both share.
    const int hdr = bitfields ? 108 : 40;
    std::vector<std::uint32_t> palette;
    if (bpp == 8)
        for (int i = 0; i < 256; ++i) palette.push_back(static_cast<std::uint32_t>(i) | 0x0000FF00u);  // B=i, G=255
    // BMP rows are padded to a multiple of four bytes. Five pixels at 24 bits are 120 bits, and
    // (120 + 31) / 32 * 4 gives 16 bytes, one of them padding; at 8 bits the same width takes 8
    // bytes, three of them padding.
    const std::size_t stride = ((static_cast<std::size_t>(p.W) * bpp + 31) / 32) * 4;
    // Pixels start after the 14-byte file header, the info header and the palette. For the palette
    // layout that is 14 + 40 + 1024 = 1078.
    const std::uint32_t off = 14 + hdr + static_cast<std::uint32_t>(palette.size() * 4);
    Bytes b(off + stride * p.H, 0);
    auto put16 = [&](std::size_t at, std::uint32_t v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); };
    auto put32 = [&](std::size_t at, std::uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    b[0] = 'B', b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, off);
    put32(14, static_cast<std::uint32_t>(hdr));
    put32(18, static_cast<std::uint32_t>(p.W));
    // A negative height marks rows stored from the top down; a positive one means the bottom row
    // comes first.
    put32(22, static_cast<std::uint32_t>(topDown ? -p.H : p.H));
    put16(26, 1);
    put16(28, static_cast<std::uint32_t>(bpp));
    // Compression 3 says that the channel masks give the layout, and 0 means plain uncompressed
    // pixels. The colour count at offset 46 stays 0, which for 8 bits per pixel stands for the
    // full 256 entries.
    put32(30, bitfields ? 3 : 0);
    if (bitfields) {  // BGRA order in memory: R at bits 8..15, G 16..23, B 24..31, A 0..7
        put32(54, 0x0000FF00), put32(58, 0x00FF0000), put32(62, 0xFF000000), put32(66, 0x000000FF);
    }
    for (std::size_t i = 0; i < palette.size(); ++i) put32(14 + hdr + 4 * i, palette[i]);
    for (int y = 0; y < p.H; ++y) {
        // In the bottom-up layout, picture row 0 of a 3-row frame goes to stored row 2. Advancing
        // by the stride and not by the pixel bytes keeps the zeroed padding in place.
        std::uint8_t* row = b.data() + off + stride * static_cast<std::size_t>(topDown ? y : p.H - 1 - y);
        for (int x = 0; x < p.W; ++x) {
            const std::uint8_t* s = p.At(x, y);
            // The 8-bit layout stores the red value as a palette index, so the index equals x and
            // the row number is lost. The two direct layouts write bytes in memory order: B, G, R
            // for 24 bits and A, R, G, B for 32 bits, matching the masks above.
            if (bpp == 8) row[x] = s[0];
            if (bpp == 24) row[3 * x] = s[2], row[3 * x + 1] = s[1], row[3 * x + 2] = s[0];
            if (bpp == 32) row[4 * x] = 200, row[4 * x + 1] = s[0], row[4 * x + 2] = s[1], row[4 * x + 3] = s[2];
        }
    }
    return b;
}

TEST(ImporterBmp, LayoutsDecodeExactly) {
    struct Case {
        const char* name;
        int bpp;
        bool topDown, bitfields;
    };
    const Case cases[] = {{"24 bottom-up", 24, false, false},
                          {"24 top-down", 24, true, false},
                          {"8 palette", 8, false, false},
                          {"32 bit fields with alpha", 32, true, true}};
    ScratchDir dir;
    const Pixels p = test::Coordinates(5, 3);  // odd width: padded rows
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("x.bmp", MakeBmp(p, c.bpp, c.topDown, c.bitfields));
        const ImportResult r = Importer::Load(path);
        EXPECT_EQ(r.Format, SourceFormat::Other);
        ASSERT_EQ(r.Image.Width(), 5);
        ASSERT_EQ(r.Image.Height(), 3);
        const auto px = r.Image.Rgba8();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const std::uint8_t* q = px.data() + (y * 5 + x) * 4;
                if (c.bpp == 8) {  // palette entry x: R = x, G = 0, B = 255
                    // Palette entries lie in the file as blue, green, red and a spare byte. Index
                    // x therefore decodes to red 0, green 255 and blue x, which would expose
                    // swapped channels.
                    EXPECT_EQ(q[0], 0);
                    EXPECT_EQ(q[1], 255);
                    EXPECT_EQ(q[2], x);
                    continue;
                }
                EXPECT_EQ(q[0], x);
                EXPECT_EQ(q[1], y);
                EXPECT_EQ(q[2], 77);
                // Only the layout with an alpha mask keeps the stored 200. The 24-bit rows have no
                // alpha and must come out opaque.
                EXPECT_EQ(q[3], c.bitfields ? 200 : 255);
            }
    }
}

// ---- Failures -----------------------------------------------------------

template <typename E>
std::string MessageOf(const std::string& path) {
    // The handler for E comes first, so only the expected kind yields the bare message. Another
    // standard exception gets a prefix and a normal return gives "no failure", neither of which
    // equals an expected text. An exception not derived from std::exception passes through, unless
    // E itself names it.
    try {
        Importer::Load(path);
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong kind: ") + e.what();
    }
    return "no failure";
}

TEST(ImporterFailures, UndecodableFilesNameTheFile) {
    ScratchDir dir;
    const Bytes good = test::EncodeJpegOriented(test::Quadrants(64, 48), 1);
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 2 / 3));
    Bytes damaged = good;
    for (std::size_t i = 200; i < damaged.size(); ++i) damaged[i] = 0x00;  // entropy data and end marker gone
    Bytes pngCut = test::EncodePng(test::Quadrants(64, 48));
    pngCut.resize(pngCut.size() / 2);

    const std::pair<std::string, Bytes> cases[] = {
        {"a.jpg", {}},
        {"text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"cut.jpg", cut},
        {"damaged.jpg", damaged},
        {"cut.png", pngCut},
        {"kesik çekim ğüşİö.jpg", cut},
        {"junk.webp", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 1, 2, 3}},
        {"junk.tif", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}},
        {"junk.bmp", Bytes(30, 'B')},
    };
    for (const auto& [name, bytes] : cases) {
        const std::string path = dir.Write(name, bytes);
        // The message carries the file name without its folder, in UTF-8 as given, even for names
        // with spaces and Turkish letters.
        EXPECT_EQ(MessageOf<InvalidDataError>(path), "çözülemedi: " + name);
        int o = 0;
        EXPECT_THROW(Importer::LoadBitmap(path, o), InvalidDataError) << name;
    }
    // Load reports a missing file in the same way as a damaged one. Sha256 throws IoError for it
    // instead, so callers of the two must catch different kinds. For the folder itself the name
    // part is empty and the message ends after the colon and space.
    EXPECT_EQ(MessageOf<InvalidDataError>(dir.Path("b.png")), "çözülemedi: b.png");  // missing
    EXPECT_EQ(MessageOf<InvalidDataError>(dir.Path("")), "çözülemedi: ");            // the folder itself
}

// A JPEG cut short and closed with an end marker: libjpeg would fill the
// missing rows with grey and only warn.
Bytes CutWithEnd(const Bytes& good, double keep) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(good.size()) * keep));
    // FF D9 is the JPEG end-of-image marker. With it in place, looking for a missing end would
    // find nothing amiss, so the lost data has to be noticed during the decode itself.
    cut.insert(cut.end(), {0xFF, 0xD9});
    return cut;
}

TEST(ImporterFailures, DamagedJpegsFailTheFullDecodeButStillPreview) {
    ScratchDir dir;
    const Bytes small = CutWithEnd(test::EncodeJpegOriented(test::Quadrants(256, 192), std::optional<int>{}), 0.6);
    EXPECT_EQ(MessageOf<InvalidDataError>(dir.Write("ended.jpg", small)), "çözülemedi: ended.jpg");
    // A preview accepts what Load refuses. No sensor size is given, so the embedded JPEG's own
    // long side of 256 counts as the full size, and half of it gives a width of 128.
    const auto preview = Importer::PreviewFromJpeg(small, "x.cr2", {}, 1600, 0.5, std::chrono::steady_clock::now());
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->Image.Width(), 128);

    // A frame large enough for row bands: the damage lies in a lower band.
    const Bytes large = CutWithEnd(test::EncodeJpegOriented(test::Quadrants(2000, 1200), std::optional<int>{}), 0.8);
    // One band and four bands must agree: damage in any band fails the whole frame, and with
    // truncation allowed the height stays at the full 1200 rows.
    for (int bands : {1, 4}) {
        SCOPED_TRACE(bands);
        EXPECT_THROW(BitmapCodec::DecodeJpegInBands(large, bands), InvalidDataError);
        EXPECT_EQ(BitmapCodec::DecodeJpegInBands(large, bands, /*allowTruncated=*/true).Height, 1200);
    }
    EXPECT_EQ(MessageOf<InvalidDataError>(dir.Write("large.jpg", large)), "çözülemedi: large.jpg");
}

// Peak resident memory of this process so far, in MiB.
long PeakMib() {
    // Linux reports ru_maxrss in KiB, hence the division. The figure is a high-water mark that
    // does not fall when memory is freed, so a raster that was allocated and released again still
    // shows.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Big-endian 32-bit value at `at`.
void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    // The most significant byte goes first: 20000 is 0x4E20 and is written as 00 00 4E 20.
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The bitwise form of the CRC-32 that PNG uses on its chunks. Subtracting the low bit from zero
// gives a mask of all ones or all zeros, so the polynomial is applied only when that bit was set.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Small files whose headers claim 20000 x 20000 pixels (16383 x 16383 for
// WebP, its largest).
Bytes SparseJpeg() {
    Bytes j = test::EncodeJpegOriented(test::Quadrants(64, 64), std::optional<int>{});
    // Starts after the two-byte start marker and hops from segment to segment. A segment's length
    // is big-endian and counts its own two bytes but not the marker, hence the extra 2. The bound
    // keeps every byte touched below, up to i + 8, inside the file.
    for (std::size_t i = 2; i + 9 < j.size(); i += 2 + (std::size_t{j[i + 2]} << 8 | j[i + 3])) {
        // C0 marks the baseline frame header, with the height at i + 5 and the width at i + 7,
        // both big-endian. The two bytes are 78 and 32, as 78 * 256 + 32 = 20000.
        if (j[i + 1] == 0xC0) {
            j[i + 5] = j[i + 7] = 20000 >> 8;
            j[i + 6] = j[i + 8] = 20000 & 0xFF;
            break;
        }
    }
    return j;
}

Bytes SparsePng() {
    Bytes p = test::EncodePng(test::Quadrants(64, 64));
    PutBe32(p, 16, 20000);  // IHDR width and height, then its checksum
    PutBe32(p, 20, 20000);
    // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, and is
    // stored right behind them at 29. Left stale, it would make the decoder reject the header as
    // corrupt, and the size check would not be what is tested.
    PutBe32(p, 29, Crc32(p.data() + 12, 17));
    return p;
}

Bytes SparseTiff(const ScratchDir& dir) {
    const std::string path = dir.Path("small.tif");
    test::WriteTiff(path, test::Quadrants(16, 16));
    Bytes t = test::ReadFile(path);  // little-endian, as libtiff writes here
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(t[at] | t[at + 1] << 8); };
    // Bytes 4 to 7 hold the offset of the first directory. That begins with a two-byte entry
    // count, followed by entries of 12 bytes: tag, type, count and value.
    const std::size_t ifd = u16(4) | u16(6) << 16;
    for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * u16(ifd); e += 12) {
        // Tags 256 and 257 are the image width and height. The value sits at offset 8 of the entry
        // and takes two bytes for type 3 (short) or four for a long; 20000 fits in both.
        if (u16(e) != 256 && u16(e) != 257) continue;
        const std::uint32_t v = 20000;
        for (int i = 0; i < (u16(e + 2) == 3 ? 2 : 4); ++i) t[e + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return t;
}

Bytes SparseWebp() {
    Bytes w = test::EncodeWebpLossless(test::Quadrants(64, 64));
    // VP8L: after the 0x2F signature, 14 bits each of width - 1 and height - 1.
    std::uint32_t bits = w[21] | w[22] << 8 | w[23] << 16 | static_cast<std::uint32_t>(w[24]) << 24;
    // The mask keeps the top four bits, which hold the alpha flag and the version, and both 14-bit
    // size fields become all ones. The word starts at byte 21: 12 bytes of RIFF header, 8 of chunk
    // header and the signature byte.
    bits = (bits & 0xF0000000u) | 16383u | 16383u << 14;
    for (int i = 0; i < 4; ++i) w[21 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    return w;
}

Bytes SparseBmp() {
    // At 24 bits a row of 20000 pixels needs 60000 bytes, but only 192 bytes follow the 54 header
    // bytes, enough for 64 pixels.
    Bytes b(54 + 3 * 64, 0);
    b[0] = 'B', b[1] = 'M';
    auto le32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    le32(10, 54);
    le32(14, 40);
    le32(18, 20000);
    le32(22, 20000);
    b[26] = 1;
    b[28] = 24;
    return b;
}

// Frames whose files hold implausibly few bytes for their pixel count are
// refused before their raster is allocated (it would take 1 to 1.6 GB).
TEST(ImporterFailures, SparseFramesAreRefusedBeforeAllocating) {
    ScratchDir dir;
    const std::pair<std::string, Bytes> cases[] = {
        {"sparse.jpg", SparseJpeg()}, {"sparse.png", SparsePng()}, {"sparse.tif", SparseTiff(dir)},
        {"sparse.webp", SparseWebp()}, {"sparse.bmp", SparseBmp()},
    };
    // Measured after the sample files are built, so their encoding is not counted. A 20000 x 20000
    // RGBA raster takes 1.6 GB, far above the 200 MiB of growth allowed here.
    const long before = PeakMib();
    for (const auto& [name, bytes] : cases) {
        ASSERT_LT(bytes.size(), 10'000u) << name;
        EXPECT_EQ(MessageOf<InvalidDataError>(dir.Write(name, bytes)), "çözülemedi: " + name);
        EXPECT_LT(PeakMib() - before, 200) << name << " took its raster";
    }
    // The same kind of frame with a photograph's share of bytes passes the
    // check (and then fails on its missing data).
    EXPECT_NO_THROW(BitmapCodec::CheckPlausible(20'000'000 / BitmapCodec::kPixelsPerByte, 5000, 4000));
    // The limit is inclusive. A 5000 x 4000 frame has 20 million pixels, and that number divided
    // by kPixelsPerByte is the smallest file size accepted; one byte less throws.
    EXPECT_THROW(BitmapCodec::CheckPlausible(20'000'000 / BitmapCodec::kPixelsPerByte - 1, 5000, 4000), InvalidDataError);
}

// A FIFO or a folder named like a photo is refused at once; opening a FIFO
// would otherwise wait for a writer.
TEST(ImporterFailures, NonRegularFilesAreRefusedAtOnce) {
    ScratchDir dir;
    const std::string fifo = dir.Path("pipe.jpg");
    // Three readers try the pipe in one call, and one that gets through adds its word to the text.
    // The outcome equals the plain message only if Load failed as expected, CaptureTime gave
    // nothing and Sha256 threw IoError.
    const auto [quick, outcome] = test::CallBesideFifo(fifo, [&fifo] {
        std::string text = MessageOf<InvalidDataError>(fifo);
        if (ExifReader::CaptureTime(fifo)) text += "; timed";
        try {
            Importer::Sha256(fifo);
            text += "; hashed";
        } catch (const IoError&) {
        }
        return text;
    });
    EXPECT_TRUE(quick) << "the import waited on the FIFO";
    EXPECT_EQ(outcome, "çözülemedi: pipe.jpg");

    std::filesystem::create_directory(dir.Path("folder.png"));
    EXPECT_EQ(MessageOf<InvalidDataError>(dir.Path("folder.png")), "çözülemedi: folder.png");
}

TEST(ImporterFailures, HeifAndRawAreRefusedBeforeReading) {
    ScratchDir dir;
    const std::string jpeg = dir.Write("photo.heic", test::EncodeJpegOriented(test::Quadrants(16, 16), 1));
    // The name alone decides. The first file holds a valid JPEG and is still refused, and the
    // second does not exist, yet the answer is the unsupported-format message and not the one for
    // an unreadable file.
    for (const std::string& p : {jpeg, dir.Path("missing.HEIF")})
        EXPECT_EQ(MessageOf<PlatformNotSupportedError>(p), Importer::kHeicMessage);
    for (const std::string& p : {dir.Write("x.nef", Bytes(64, 1)), dir.Path("missing.CR3")})
        EXPECT_EQ(MessageOf<PlatformNotSupportedError>(p), Importer::kNoRawMessage);
}

// ---- Contents over names ---------------------------------------------------

TEST(ImporterContents, DecodesByContentNotName) {
    ScratchDir dir;
    const std::string path = dir.Write("really a png.jpg", test::EncodePng(test::Coordinates(3, 2)));
    const ImportResult r = Importer::Load(path);
    // Format follows the extension while the decoder follows the content, so a PNG named .jpg
    // loads correctly and is still reported as Jpeg. Code that needs the real container cannot
    // rely on this field.
    EXPECT_EQ(r.Format, SourceFormat::Jpeg);
    EXPECT_EQ(r.Image.Width(), 3);
    EXPECT_EQ(r.Image.Rgba8()[4], 1);  // pixel (1, 0) red = x
}

TEST(ImporterContents, NonAsciiNamesLoad) {
    ScratchDir dir;
    const std::string path = dir.Write("Çağrı Öztürk — vesikalık.JPG", test::EncodeJpegOriented(test::Quadrants(32, 32), 8));
    const ImportResult r = Importer::Load(path);
    EXPECT_EQ(r.ExifOrientation, 8);
    EXPECT_EQ(r.Path, path);
}

TEST(ImporterContents, RelativePathBecomesAbsolute) {
    ScratchDir dir;
    const std::string path = dir.Write("r.png", test::EncodePng(test::Quadrants(4, 4)));
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back right after the load
    // and before the result is checked.
    std::filesystem::current_path(std::filesystem::path(path).parent_path());
    const ImportResult r = Importer::Load("r.png");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.Path, path);
}

TEST(ImporterContents, SixteenBitAndPalettePngsBecomeEightBitRgba) {
    ScratchDir dir;
    // 2x1 grey+alpha 16-bit PNG written through the simplified API.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = 2;
    img.height = 1;
    img.format = PNG_FORMAT_LINEAR_Y_ALPHA;
    const std::uint16_t px[] = {65535, 65535, 0, 65535};
    png_alloc_size_t size = 0;
    // The first call has no buffer and only reports the size needed; the second writes the file
    // into a buffer of that size.
    ASSERT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, px, 0, nullptr));
    Bytes bytes(size);
    ASSERT_TRUE(png_image_write_to_memory(&img, bytes.data(), &size, 0, px, 0, nullptr));
    const ImportResult r = Importer::Load(dir.Write("g16.png", bytes));
    ASSERT_EQ(r.Image.Width(), 2);
    const auto p = r.Image.Rgba8();
    // Full white and full black are the same in linear and gamma-coded form, so the expected bytes
    // do not depend on any tone conversion: 65535 becomes 255, 0 stays 0, and grey is repeated in
    // three channels.
    EXPECT_EQ(std::vector<int>(p.begin(), p.end()), (std::vector<int>{255, 255, 255, 255, 0, 0, 0, 255}));
}

// Hashing does not decode, so an empty .jpg and a three-byte file without an extension both
// succeed. The expected digests are the published SHA-256 values for the empty input and for
// "abc".
TEST(ImporterSha256, EmptyFileAndMissingFile) {
    ScratchDir dir;
    EXPECT_EQ(Importer::Sha256(dir.Write("empty.jpg", {})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Importer::Sha256(dir.Write("abc", {'a', 'b', 'c'})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_THROW(Importer::Sha256(dir.Path("none")), IoError);
}

// ---- Embedded JPEG previews ------------------------------------------------

TEST(ImporterPreview, SizesFactorsAndTurns) {
    struct Case {
        const char* name;
        int embW, embH, fullW, fullH, flip, maxEdge;
        bool scoreCapable;
        int wantW, wantH;  // upright preview size
        int orientation;
    };
    const Case cases[] = {
        // Large enough to stand in for the half-size decode: 4/8 scaling.
        {"half of full", 1200, 800, 1200, 800, 0, 1600, true, 600, 400, 1},
        // Small embedded JPEG: aims at maxEdge; 1616 is within an eighth, kept whole.
        {"small, turned clockwise", 1616, 1080, 6000, 4000, 6, 1600, false, 1080, 1616, 6},
        // Aim 800 of 1616: 4/8 gives 808, within 97 % of 800.
        {"small, scaled, turned 180", 1616, 1080, 6000, 4000, 3, 800, false, 808, 540, 3},
        {"no sensor size, turned counter-clockwise", 640, 480, 0, 0, 5, 1600, true, 240, 320, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = test::EncodeJpegOriented(test::Quadrants(c.embW, c.embH), std::optional<int>{});
        Importer::EmbeddedSource src;
        src.FullWidth = c.fullW;
        src.FullHeight = c.fullH;
        src.Flip = c.flip;
        src.ExtractMs = 1.5;
        const auto p = Importer::PreviewFromJpeg(jpeg, "/card/x.nef", src, c.maxEdge, 0.5, std::chrono::steady_clock::now());
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->ScoreCapable, c.scoreCapable);
        EXPECT_EQ(p->EmbeddedWidth, c.embW);
        EXPECT_EQ(p->EmbeddedHeight, c.embH);
        EXPECT_EQ(p->ExifOrientation, c.orientation);
        EXPECT_EQ(p->ExtractMs, 1.5);
        // Without a sensor size the embedded JPEG stands in for the full frame. The factor is full
        // long side over preview long side: 1200 / 600 = 2 in the first case, 6000 / 808, about
        // 7.43, in the third, and 640 / 320 = 2 in the last.
        const int fullLong = c.fullW > 0 ? std::max(c.fullW, c.fullH) : std::max(c.embW, c.embH);
        EXPECT_DOUBLE_EQ(p->FullResFactor, static_cast<double>(fullLong) / std::max(p->Image.Width(), p->Image.Height()));
        EXPECT_EQ(p->Image.Width(), c.wantW);
        EXPECT_EQ(p->Image.Height(), c.wantH);
    }
}

TEST(ImporterPreview, CutShortJpegStillPreviewsButNeverLoads) {
    ScratchDir dir;
    const Bytes good = test::EncodeJpegOriented(test::Quadrants(256, 192), std::optional<int>{});
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 3 / 4));
    const auto p = Importer::PreviewFromJpeg(cut, "x.cr2", {}, 1600, 0.5, std::chrono::steady_clock::now());
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Image.Width(), 128);
    EXPECT_EQ(MessageOf<InvalidDataError>(dir.Write("cut.jpg", cut)), "çözülemedi: cut.jpg");
    // Bytes that are no JPEG give an empty result and not an exception, so a caller has to test
    // the optional.
    EXPECT_FALSE(Importer::PreviewFromJpeg(Bytes{1, 2, 3}, "x.cr2", {}, 1600, 0.5, std::chrono::steady_clock::now()));
}

// A file that is not raw and a raw file that is missing both give an empty result. Load throws for
// a missing file, so the two calls need different handling.
TEST(ImporterPreview, OnlyRawFilesAndNeverFails) {
    ScratchDir dir;
    const std::string jpeg = dir.Write("x.jpg", test::EncodeJpegOriented(test::Quadrants(16, 16), 1));
    EXPECT_FALSE(Importer::LoadRawPreview(jpeg, 1600, 0.5));
    EXPECT_FALSE(Importer::LoadRawPreview(dir.Path("missing.nef"), 1600, 0.5));
}

// ---- Quick pictures ----------------------------------------------------------

// The smallest eighth that reaches the asked side, upright, with the frame's
// full upright size; nothing for what needs more than half its size, for
// other files and for damaged ones.
TEST(ImporterQuick, SmallestEighthUprightOrNone) {
    ScratchDir dir;
    struct Case {
        const char* name;
        int w, h;
        std::optional<int> orientation;
        int minSide;
        double scale;  // 0: none
        int wantW, wantH, fullW, fullH;
    };
    const Case cases[] = {
        {"an eighth reaches it", 3000, 2000, std::nullopt, 360, 0.125, 375, 250, 3000, 2000},
        {"a quarter, turned clockwise", 3000, 2000, 6, 500, 0.25, 500, 750, 2000, 3000},
        {"three eighths, turned 180", 1000, 600, 3, 350, 0.375, 375, 225, 1000, 600},
        {"half exactly", 1000, 600, std::nullopt, 500, 0.5, 500, 300, 1000, 600},
        {"more than half: none", 1000, 600, std::nullopt, 501, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("q.jpg", test::EncodeJpegOriented(test::Quadrants(c.w, c.h), c.orientation));
        // Scales go in eighths up to a half. A 1000-pixel width asked for 350 skips 2/8, which
        // gives only 250, and takes 3/8 for 375. Asked for 500 it gets exactly 4/8, and 501 would
        // need more than half, so nothing is returned.
        const std::optional<ImportResult> r = Importer::LoadQuick(path, c.minSide);
        if (c.scale == 0) {
            EXPECT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(r->Scale, c.scale);
        EXPECT_EQ(r->Image.Width(), c.wantW);
        EXPECT_EQ(r->Image.Height(), c.wantH);
        EXPECT_EQ(r->OriginalWidth, c.fullW);
        EXPECT_EQ(r->OriginalHeight, c.fullH);
        // The quick path leaves the hash empty, so its result cannot identify a file; that takes
        // Load or Sha256.
        EXPECT_TRUE(r->Sha256.empty());
        // Turned as the full decode is: each quadrant's colour in its place.
        const ImportResult full = Importer::Load(path);
        // The spots are fractions of the image, each in the middle of a quadrant, so the same spot
        // can be read from the small and the full picture. The tolerance of 40 absorbs lossy
        // coding and scaling but not a different quadrant colour.
        for (const std::pair<double, double>& spot : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
            const double fx = spot.first, fy = spot.second;
            const auto at = [&](const SourceImage& im) {
                const int x = static_cast<int>(fx * im.Width()), y = static_cast<int>(fy * im.Height());
                return im.Rgba8().data() + (static_cast<std::size_t>(y) * im.Width() + x) * 4;
            };
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(at(r->Image)[ch], at(full.Image)[ch], 40) << fx << "," << fy;
        }
    }
    const Bytes good = test::EncodeJpeg(test::Quadrants(1600, 1200));
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // Each of these gives an empty result without throwing: a JPEG cut in half, a sound PNG, and a
    // missing file. The caller then has to use the full load.
    EXPECT_FALSE(Importer::LoadQuick(dir.Write("cut.jpg", cut), 200));
    EXPECT_FALSE(Importer::LoadQuick(dir.Write("q.png", test::EncodePng(test::Quadrants(1600, 1200))), 200));
    EXPECT_FALSE(Importer::LoadQuick(dir.Path("missing.jpg"), 200));
}

// ---- Real camera files -------------------------------------------------------

TEST(ImporterSamples, CanonPortraitFrame) {
    const std::string path = std::string(SELVANO_SHARED_DATA) + "/exif/exifsamples_canon_hdr_YES.jpg";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared sample absent: " << path;
    const ImportResult r = Importer::Load(path);
    EXPECT_EQ(r.ExifOrientation, 6);
    EXPECT_EQ(r.Image.Width(), 1536);
    EXPECT_EQ(r.Image.Height(), 2048);
    EXPECT_EQ(r.Sha256, Importer::Sha256(path));
}

TEST(ImporterSamples, OrientedCameraFramesTurn) {
    const std::string root = std::string(SELVANO_SHARED_DATA) + "/exif/";
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "shared samples absent: " << root;
    for (const char* name : {"exifsamples_orientation_portrait_6.jpg", "exifsamples_orientation_landscape_6.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes file = test::ReadFile(root + name);
        // ReadJpegInfo gives the stored size without the turn, so with orientation 6 its height
        // must equal the loaded width and its width the loaded height.
        const auto stored = BitmapCodec::ReadJpegInfo(file);
        const ImportResult r = Importer::Load(root + name);
        EXPECT_EQ(r.ExifOrientation, 6);
        EXPECT_EQ(r.Image.Width(), stored.Height);
        EXPECT_EQ(r.Image.Height(), stored.Width);
    }
}

// Every real photograph of the shared set decodes (progressive and baseline
// JPEGs, palette and RGB PNGs) with its hash over the file's bytes.
TEST(ImporterSamples, SharedPhotosDecode) {
    const std::string root = std::string(SELVANO_SHARED_DATA) + "/photos/";
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "shared samples absent: " << root;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (!Importer::IsSupported(path)) continue;
        SCOPED_TRACE(path);
        const ImportResult r = Importer::Load(path);
        EXPECT_GT(r.Image.Width(), 0);
        EXPECT_EQ(r.Sha256, Sha256::Hex(test::ReadFile(path)));
        ++count;
    }
    // Unsupported names are skipped, so a nearly empty folder would pass with few checks or none;
    // the count makes sure that more than ten photos were decoded.
    EXPECT_GT(count, 10);
}

}  // namespace
}  // namespace selvano
