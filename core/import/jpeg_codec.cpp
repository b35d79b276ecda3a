// JPEG through libjpeg-turbo's libjpeg interface. It hands out the picture in
// strips of rows, which lets an oriented frame be turned strip by strip
// straight into the upright buffer while the strip is still in cache: no
// second full-size buffer and no separate pass over it.
//
// A large frame decodes in row bands, one decoder each over the same bytes.
// Without restart markers the entropy-coded data can only be read from the
// start, so each band's decoder skips the rows above it (entropy decoding
// only, no IDCT, upsampling or colour conversion: about a third of the
// cost) and decodes its own rows in full. Skipping keeps the upsampling
// context of the band's first rows, so the bands join without a seam.

#include <emmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/import/bitmap_codec.h"
#include "core/import/orientation.h"

// After <cstdio>: the libjpeg headers use size_t and FILE without including them.
#include <jpeglib.h>
#include <jerror.h>

namespace selvano::BitmapCodec {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    // The first warning that some rows were made up rather than decoded.
    bool damaged = false;
    char damage[JMSG_LENGTH_MAX] = "";
    char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Whether a warning means libjpeg filled rows with made-up data (grey from
// the cut on): data that ends early, breaks off at a marker, misses a restart
// marker or does not decode. Stray bytes before a marker and odd scan
// parameters leave the picture whole and pass.
bool Damaging(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC: return true;
        default: return false;
    }
}

// Warnings keep decoding; a damaging one is remembered, and the full decode
// refuses the frame afterwards (the preview keeps what was filled).
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (!err->damaged && Damaging(cinfo->err->msg_code)) {
        err->damaged = true;
        if (cinfo->err->msg_code == JWRN_JPEG_EOF)
            std::strcpy(err->damage, "premature end of file");
        else
            cinfo->err->format_message(cinfo, err->damage);
    }
}

// Copies strip rows [y0, y0 + n) of a stored w x h raster into the upright
// buffer at their oriented places.
void Scatter(const std::uint32_t* strip, int n, int y0, int w, int h, int o, std::uint32_t* out) {
    if (o <= 4) {
        for (int k = 0; k < n; ++k) {
            const int sy = y0 + k;
            const std::uint32_t* src = strip + static_cast<std::ptrdiff_t>(k) * w;
            std::uint32_t* dst = out + static_cast<std::ptrdiff_t>(o >= 3 ? h - 1 - sy : sy) * w;
            if (o == 2 || o == 3)
                std::reverse_copy(src, src + w, dst);
            else
                std::copy(src, src + w, dst);
        }
        return;
    }
    // Stored column sx becomes an output row; the strip's rows land side by
    // side in it, in reverse for 6 and 7.
    const int ow = h;
    const bool rowsBack = o == 6 || o == 7;
    const bool colsBack = o == 7 || o == 8;
    const int x0 = rowsBack ? h - (y0 + n) : y0;
    for (int sx = 0; sx < w; ++sx) {
        std::uint32_t* dst = out + static_cast<std::ptrdiff_t>(colsBack ? w - 1 - sx : sx) * ow + x0;
        const std::uint32_t* src = strip + sx;
        // A full strip fills one aligned cache line of the output row: write
        // it around the cache, so the line is not first read from memory.
        if (n == 16 && (reinterpret_cast<std::uintptr_t>(dst) & 63) == 0) {
            alignas(64) std::uint32_t line[16];
            if (rowsBack)
                for (int k = 0; k < 16; ++k) line[k] = src[static_cast<std::ptrdiff_t>(15 - k) * w];
            else
                for (int k = 0; k < 16; ++k) line[k] = src[static_cast<std::ptrdiff_t>(k) * w];
            auto* d = reinterpret_cast<__m128i*>(dst);
            const auto* l = reinterpret_cast<const __m128i*>(line);
            _mm_stream_si128(d, _mm_load_si128(l));
            _mm_stream_si128(d + 1, _mm_load_si128(l + 1));
            _mm_stream_si128(d + 2, _mm_load_si128(l + 2));
            _mm_stream_si128(d + 3, _mm_load_si128(l + 3));
            continue;
        }
        if (rowsBack)
            for (int k = 0; k < n; ++k) dst[k] = src[static_cast<std::ptrdiff_t>(n - 1 - k) * w];
        else
            for (int k = 0; k < n; ++k) dst[k] = src[static_cast<std::ptrdiff_t>(k) * w];
    }
}

constexpr int kStrip = 16;  // 16 pixels = one 64-byte line per output row

// One helper band: its decoder and how it ended, kept outside the setjmp frame.
struct Band {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    std::vector<std::uint32_t> strip;
    std::vector<JSAMPROW> rows;
    bool failed = false;  // libjpeg gave up; err.message says why
    std::exception_ptr thrown;
};

// All mutable state of one decode, kept outside the setjmp frame.
struct Job {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    DecodedBitmap out;
    std::vector<std::uint32_t> strip;
    std::vector<JSAMPROW> rows;
    // The output buffer being made on a helper thread, and the rows decoded
    // meanwhile.
    std::future<PixelVector<std::uint8_t>> fresh;
    std::unique_ptr<std::uint8_t[]> ahead;
    // Row bands: the first row of each, the height last. This decoder takes
    // the first band; the others run on helper threads and write into the
    // output buffer once it is handed over (null: the decode is given up).
    std::vector<int> starts;
    std::vector<std::unique_ptr<Band>> bands;
    std::vector<std::future<void>> helpers;
    std::promise<std::uint8_t*> frame;
    bool frameSet = false;
    // Holds the process's one slot for a chosen band split.
    bool bandSlot = false;
    // Decode into unzeroed block memory instead of out.Rgba (DecodeJpegFrame),
    // its pages faulted in on a helper thread.
    bool unzeroed = false;
    std::shared_ptr<std::uint8_t> block;
    std::future<void> faulted;
};

// Output buffers from this size on are made on a helper thread while the
// first rows decode: the page clearing and zero fill of a fresh camera-size
// buffer then no longer hold up the decoder.
constexpr std::size_t kMakeAsideFrom = std::size_t{8} << 20;
constexpr std::size_t kAheadBytes = std::size_t{32} << 20;

// Pixel memory as the block allocator hands it out, unzeroed: the decoders
// write every byte of it.
std::shared_ptr<std::uint8_t> MakeBlock(std::size_t bytes) {
    return std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(detail::AllocatePixels(bytes)),
                                         [bytes](std::uint8_t* p) { detail::FreePixels(p, bytes); });
}

// Faults a large fresh block in on a helper thread, front to back, ahead of
// the decoders' writes: the kernel's page clearing then leaves the decoding
// threads. Where the kernel cannot populate, the writes fault as usual.
std::future<void> FaultInAside(const std::shared_ptr<std::uint8_t>& block, std::size_t bytes) {
    if (bytes < kMakeAsideFrom) return {};
    auto fault = [block, bytes] {
        constexpr std::size_t kChunk = std::size_t{8} << 20;
        for (std::size_t at = 0; at < bytes; at += kChunk)
            if (madvise(block.get() + at, std::min(kChunk, bytes - at), MADV_POPULATE_WRITE) != 0) return;
    };
    try {
        return std::async(std::launch::async, fault);
    } catch (const std::system_error&) {  // no thread to spare: the writes fault
        return {};
    }
}

std::future<PixelVector<std::uint8_t>> MakeAside(std::size_t bytes) {
    auto make = [bytes] { return PixelVector<std::uint8_t>(bytes); };
    try {
        return std::async(std::launch::async, make);
    } catch (const std::system_error&) {  // no thread to spare: make it when asked
        return std::async(std::launch::deferred, make);
    }
}

// Decodes rows of [0, end) into job.ahead while the output buffer is still
// being made; returns how many, in whole strips of kStrip rows. Holds nothing
// a libjpeg error's jump would leave behind.
int DecodeAhead(Job& job, int w, int end) {
    jpeg_decompress_struct& c = job.cinfo;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
    const int most = std::min(end, static_cast<int>(kAheadBytes / rowBytes)) / kStrip * kStrip;
    if (most <= 0) return 0;
    job.ahead.reset(new std::uint8_t[static_cast<std::size_t>(most) * rowBytes]);
    std::vector<JSAMPROW>& rows = job.rows;  // a libjpeg error jumps out of here
    rows.resize(static_cast<std::size_t>(kStrip));
    int done = 0;
    while (done + kStrip <= most && c.output_scanline < c.output_height &&
           job.fresh.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
        const int want = std::min(kStrip, end - done);
        for (int k = 0; k < want; ++k)
            rows[static_cast<std::size_t>(k)] = job.ahead.get() + static_cast<std::size_t>(done + k) * rowBytes;
        int got = 0;
        while (got < want)
            got += static_cast<int>(jpeg_read_scanlines(&c, rows.data() + got, static_cast<JDIMENSION>(want - got)));
        done += got;
    }
    return done;
}

// Decodes from the decoder's current row up to row `end` into the w x h
// frame: straight in for orientation 1, else strip by strip turned into place.
void DecodeRows(jpeg_decompress_struct& c, std::vector<std::uint32_t>& strip, std::vector<JSAMPROW>& rows, int end,
                int orientation, std::uint8_t* frame) {
    const int w = static_cast<int>(c.output_width), h = static_cast<int>(c.output_height);
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
    if (orientation == 1) {
        const int y0 = static_cast<int>(c.output_scanline);
        rows.resize(static_cast<std::size_t>(std::max(0, end - y0)));
        for (int y = y0; y < end; ++y) rows[static_cast<std::size_t>(y - y0)] = frame + static_cast<std::size_t>(y) * rowBytes;
        while (static_cast<int>(c.output_scanline) < end)
            jpeg_read_scanlines(&c, rows.data() + (c.output_scanline - static_cast<JDIMENSION>(y0)),
                                static_cast<JDIMENSION>(end) - c.output_scanline);
        return;
    }
    strip.resize(static_cast<std::size_t>(w) * kStrip);
    rows.resize(kStrip);
    for (int k = 0; k < kStrip; ++k)
        rows[static_cast<std::size_t>(k)] = reinterpret_cast<JSAMPROW>(strip.data() + static_cast<std::size_t>(k) * w);
    auto* px = reinterpret_cast<std::uint32_t*>(frame);
    while (static_cast<int>(c.output_scanline) < end) {
        const int y0 = static_cast<int>(c.output_scanline);
        const int want = std::min(kStrip, end - y0);
        int got = 0;
        while (got < want)
            got += static_cast<int>(jpeg_read_scanlines(&c, rows.data() + got, static_cast<JDIMENSION>(want - got)));
        Scatter(strip.data(), got, y0, w, h, orientation, px);
    }
}

// Reads the header and sets the output the import wants.
void Open(jpeg_decompress_struct& c, std::span<const std::uint8_t> bytes, int scaleNum) {
    jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_RGBA;
    c.scale_num = static_cast<unsigned>(scaleNum);
    c.scale_denom = 8;
    c.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&c);
}

// Skipping's share of the cost of decoding the same rows: 0.3 to 0.45 on
// 24 MP 4:2:0 frames (more for finer grain). The split assumes the lower
// half, where a wrong guess costs least.
constexpr double kSkipShare = 0.36;

// Frames from this size on decode in bands when Par::Threads allows; smaller
// ones decode in a few milliseconds, where threads gain little.
constexpr std::int64_t kBandsFromPixels = 2'000'000;
constexpr int kMinBandRows = 256;
constexpr int kAutoBands = 0;

// First row of each band, the height last. Band i entropy-decodes everything
// above it before its own rows, so the bands shrink down the frame to end
// together: with s the skip share, band i starts at
// (1 - (1-s)^i) / (1 - (1-s)^n) of the height, rounded to whole units.
std::vector<int> BandStarts(int h, int unit, int bands) {
    std::vector<int> starts{0};
    const double keep = 1.0 - kSkipShare;
    const double all = 1.0 - std::pow(keep, bands);
    for (int i = 1; i < bands; ++i) {
        const double f = (1.0 - std::pow(keep, i)) / all;
        const int y = static_cast<int>(std::lround(f * h / unit)) * unit;
        if (y > starts.back() && y < h) starts.push_back(y);
    }
    starts.push_back(h);
    return starts;
}

// How many bands the frame takes: `asked`, or with kAutoBands as many as
// Par::Threads allows for a large frame; one unless it is a single-scan
// YCbCr or grey frame decoded at full size. Progressive frames would read all
// their scans in every band's decoder.
int BandCount(jpeg_decompress_struct& c, int scaleNum, int asked) {
    if (scaleNum != 8 || jpeg_has_multiple_scans(&c)) return 1;
    if (c.jpeg_color_space != JCS_YCbCr && c.jpeg_color_space != JCS_GRAYSCALE) return 1;
    if (asked != kAutoBands) return std::max(1, asked);
    const int w = static_cast<int>(c.output_width), h = static_cast<int>(c.output_height);
    if (static_cast<std::int64_t>(w) * h < kBandsFromPixels) return 1;
    return std::clamp(h / kMinBandRows, 1, Par::Threads.load());
}

// Runs one libjpeg step of a helper band; false when libjpeg gave up. Whatever
// the step leaves behind lives in the band, outside this frame.
template <typename Step>
bool BandStep(Band& b, Step&& step) {
    if (setjmp(b.err.jump)) {
        b.failed = true;
        return false;
    }
    step();
    return true;
}

// A helper band: skips to `start` while the output buffer is made, then
// decodes rows [start, end) into it. Ends like the one decoder would at the
// frame's end, and abandons the decoder elsewhere.
void RunBand(Band& b, std::span<const std::uint8_t> bytes, int scaleNum, int orientation, int start, int end,
             std::shared_future<std::uint8_t*> frame) noexcept {
    jpeg_decompress_struct& c = b.cinfo;
    c.err = jpeg_std_error(&b.err.pub);
    b.err.pub.error_exit = ErrorExit;
    b.err.pub.emit_message = EmitMessage;
    try {
        const bool skipped = BandStep(b, [&] {
            jpeg_create_decompress(&c);
            Open(c, bytes, scaleNum);
            jpeg_start_decompress(&c);
            while (static_cast<int>(c.output_scanline) < start)
                jpeg_skip_scanlines(&c, static_cast<JDIMENSION>(start) - c.output_scanline);
        });
        std::uint8_t* px = skipped ? frame.get() : nullptr;
        if (px) {
            BandStep(b, [&] {
                DecodeRows(c, b.strip, b.rows, end, orientation, px);
                _mm_sfence();
                if (end == static_cast<int>(c.output_height))
                    jpeg_finish_decompress(&c);
                else
                    jpeg_abort_decompress(&c);
            });
        }
    } catch (...) {
        b.thrown = std::current_exception();
    }
    jpeg_destroy_decompress(&c);
}

// Whether a decode with a chosen band split is running in the process.
std::atomic<bool> bandedDecode{false};

// Starts the helper bands of a frame that takes more than one.
void StartBands(Job& job, std::span<const std::uint8_t> bytes, int scaleNum, int orientation, int asked) {
    jpeg_decompress_struct& c = job.cinfo;
    const int h = static_cast<int>(c.output_height);
    int count = BandCount(c, scaleNum, asked);
    // Frames decoded side by side (the import queue's workers) already keep
    // the workers busy; bands would only repeat their skipping. One chosen
    // split at a time, the others decode whole.
    if (count > 1 && asked == kAutoBands) {
        bool expected = false;
        job.bandSlot = bandedDecode.compare_exchange_strong(expected, true);
        if (!job.bandSlot) count = 1;
    }
    const int unit = std::max(kStrip, c.max_v_samp_factor * DCTSIZE);
    job.starts = count > 1 ? BandStarts(h, unit, count) : std::vector<int>{0, h};
    if (job.starts.size() <= 2) return;
    const std::shared_future<std::uint8_t*> frame = job.frame.get_future().share();
    for (std::size_t i = 1; i + 1 < job.starts.size(); ++i) {
        job.bands.push_back(std::make_unique<Band>());
        Band& b = *job.bands.back();
        const int start = job.starts[i], end = job.starts[i + 1];
        auto run = [&b, bytes, scaleNum, orientation, start, end, frame] {
            RunBand(b, bytes, scaleNum, orientation, start, end, frame);
        };
        try {
            job.helpers.push_back(std::async(std::launch::async, run));
        } catch (const std::system_error&) {  // no thread to spare: decode it when waited for
            job.helpers.push_back(std::async(std::launch::deferred, run));
        }
    }
}

// Hands the output buffer to the helper bands (null gives the decode up).
void HandOver(Job& job, std::uint8_t* frame) {
    if (job.frameSet || job.bands.empty()) return;
    job.frameSet = true;
    job.frame.set_value(frame);
}

// Waits for every helper band; on every path before the job's buffers go.
void EndBands(Job& job) noexcept {
    HandOver(job, nullptr);
    for (auto& h : job.helpers) h.wait();
    if (job.bandSlot) bandedDecode.store(false);
    job.bandSlot = false;
}

void Run(Job& job, std::span<const std::uint8_t> bytes, int scaleNum, int orientation, bool headerOnly, int bands) {
    jpeg_decompress_struct& c = job.cinfo;
    Open(c, bytes, scaleNum);
    const int w = static_cast<int>(c.output_width), h = static_cast<int>(c.output_height);
    CheckSize(w, h);
    DecodedBitmap& out = job.out;
    out.Width = w;
    out.Height = h;
    if (headerOnly) return;
    CheckPlausible(bytes.size(), c.image_width, c.image_height, kJpegPixelsPerByte);

    const bool swap = Orientation::SwapsAxes(orientation);
    out.Orientation = orientation;
    StartBands(job, bytes, scaleNum, orientation, bands);
    const int end = job.starts[1];
    const std::size_t bytesAll = static_cast<std::size_t>(w) * h * 4;
    std::uint8_t* frame = nullptr;
    if (job.unzeroed) {
        job.block = MakeBlock(bytesAll);
        job.faulted = FaultInAside(job.block, bytesAll);
        frame = job.block.get();
        HandOver(job, frame);
        jpeg_start_decompress(&c);
    } else {
        if (bytesAll >= kMakeAsideFrom) job.fresh = MakeAside(bytesAll);
        jpeg_start_decompress(&c);
        const int ahead = job.fresh.valid() ? DecodeAhead(job, w, end) : 0;
        out.Rgba = job.fresh.valid() ? job.fresh.get() : PixelVector<std::uint8_t>(bytesAll);
        frame = out.Rgba.data();
        HandOver(job, frame);
        if (orientation == 1) {
            if (ahead > 0) std::memcpy(frame, job.ahead.get(), static_cast<std::size_t>(ahead) * w * 4);
        } else {
            auto* px = reinterpret_cast<std::uint32_t*>(frame);
            for (int y0 = 0; y0 < ahead; y0 += kStrip) {
                const auto* strip =
                    reinterpret_cast<const std::uint32_t*>(job.ahead.get() + static_cast<std::size_t>(y0) * w * 4);
                Scatter(strip, std::min(kStrip, ahead - y0), y0, w, h, orientation, px);
            }
        }
    }
    DecodeRows(c, job.strip, job.rows, end, orientation, frame);
    if (swap) std::swap(out.Width, out.Height);
    _mm_sfence();
    if (end == h)
        jpeg_finish_decompress(&c);
    else
        jpeg_abort_decompress(&c);
}

// Runs one decode; a libjpeg error ends in InvalidDataError. Of several
// bands that fail, the first one's failure counts: every band reads the data
// from the start, so it is the one decoder's failure.
void Guarded(Job& job, std::span<const std::uint8_t> bytes, int scaleNum, int orientation, bool headerOnly,
             int bands) {
    if (bytes.empty()) throw InvalidDataError("jpeg: empty");
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = ErrorExit;
    job.err.pub.emit_message = EmitMessage;
    if (setjmp(job.err.jump)) {
        EndBands(job);
        jpeg_destroy_decompress(&job.cinfo);
        throw InvalidDataError(std::string("jpeg: ") + job.err.message);
    }
    jpeg_create_decompress(&job.cinfo);
    try {
        Run(job, bytes, scaleNum, orientation, headerOnly, bands);
    } catch (...) {
        EndBands(job);
        jpeg_destroy_decompress(&job.cinfo);
        throw;
    }
    jpeg_destroy_decompress(&job.cinfo);
    EndBands(job);
    for (const auto& b : job.bands) {
        if (b->failed) throw InvalidDataError(std::string("jpeg: ") + b->err.message);
        if (b->thrown) std::rethrow_exception(b->thrown);
        if (!job.err.damaged && b->err.damaged) {
            job.err.damaged = true;
            std::memcpy(job.err.damage, b->err.damage, sizeof job.err.damage);
        }
    }
}

// Decodes into the job with the given band count (1: one decoder,
// kAutoBands: chosen).
void Decode(Job& job, std::span<const std::uint8_t> bytes, bool allowTruncated, const JpegInfo* scaledTo,
            bool applyOrientation, int bands) {
    int num = 8;
    if (scaledTo) {
        const JpegInfo full = ReadJpegInfo(bytes);
        auto fits = [&](int n) {
            const JpegInfo s = JpegScaledSize(full, static_cast<float>(n) / 8.0f);
            return s.Width == scaledTo->Width && s.Height == scaledTo->Height;
        };
        while (num > 1 && !fits(num)) --num;
        if (!fits(num)) throw InvalidDataError("jpeg: size is no eighth of the frame");
    }
    const int stored = Orientation::FromJpeg(bytes);
    Guarded(job, bytes, num, applyOrientation ? stored : 1, false, bands);
    if (job.err.damaged && !allowTruncated) throw InvalidDataError(std::string("jpeg: ") + job.err.damage);
    job.out.Orientation = stored;
    job.out.Upright = applyOrientation;
}

}  // namespace

JpegInfo ReadJpegInfo(std::span<const std::uint8_t> bytes) {
    Job job;
    Guarded(job, bytes, 8, 1, true, 1);
    return {job.out.Width, job.out.Height};
}

JpegInfo JpegScaledSize(const JpegInfo& full, float scale) {
    // The decoder scales by eighths; take the smallest that still reaches the
    // requested scale, as IDCT scaling then needs no further resampling.
    int num = static_cast<int>(std::ceil(static_cast<double>(scale) * 8.0 - 1e-6));
    num = std::clamp(num, 1, 8);
    auto scaled = [&](int d) { return static_cast<int>((static_cast<long long>(d) * num + 7) / 8); };
    return {scaled(full.Width), scaled(full.Height)};
}

DecodedBitmap DecodeJpeg(std::span<const std::uint8_t> bytes, bool allowTruncated, const JpegInfo* scaledTo,
                         bool applyOrientation) {
    Job job;
    Decode(job, bytes, allowTruncated, scaledTo, applyOrientation, kAutoBands);
    return std::move(job.out);
}

DecodedBitmap DecodeJpegInBands(std::span<const std::uint8_t> bytes, int bands, bool allowTruncated,
                                bool applyOrientation) {
    Job job;
    Decode(job, bytes, allowTruncated, nullptr, applyOrientation, std::max(1, bands));
    return std::move(job.out);
}

DecodedFrame DecodeJpegFrame(std::span<const std::uint8_t> bytes, int bands, const JpegInfo* scaledTo) {
    Job job;
    job.unzeroed = true;
    Decode(job, bytes, false, scaledTo, true, bands > 0 ? bands : kAutoBands);
    return {job.out.Width, job.out.Height, std::move(job.block), job.out.Orientation};
}

}  // namespace selvano::BitmapCodec
