// JPEG through libjpeg-turbo's libjpeg interface. It hands out the picture in
// strips of rows, which lets an oriented frame be turned strip by strip
// straight into the upright buffer while the strip is still in cache: no
// second full-size buffer and no separate pass over it.

#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/errors.h"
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
    bool truncated = false;
    char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings keep the picture (stray bytes before a marker, say), except that a
// file cut short is remembered.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<ErrorManager*>(cinfo->err)->truncated = true;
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
};

// Output buffers from this size on are made on a helper thread while the
// first rows decode: the page clearing and zero fill of a fresh camera-size
// buffer then no longer hold up the decoder.
constexpr std::size_t kMakeAsideFrom = std::size_t{8} << 20;
constexpr std::size_t kAheadBytes = std::size_t{32} << 20;

std::future<PixelVector<std::uint8_t>> MakeAside(std::size_t bytes) {
    auto make = [bytes] { return PixelVector<std::uint8_t>(bytes); };
    try {
        return std::async(std::launch::async, make);
    } catch (const std::system_error&) {  // no thread to spare: make it when asked
        return std::async(std::launch::deferred, make);
    }
}

// Decodes rows into job.ahead while the output buffer is still being made;
// returns how many, in whole strips of kStrip rows. Holds nothing a libjpeg
// error's jump would leave behind.
int DecodeAhead(Job& job, int w, int h, int kStrip) {
    jpeg_decompress_struct& c = job.cinfo;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
    const int most = std::min(h, static_cast<int>(kAheadBytes / rowBytes)) / kStrip * kStrip;
    if (most <= 0) return 0;
    job.ahead.reset(new std::uint8_t[static_cast<std::size_t>(most) * rowBytes]);
    std::vector<JSAMPROW>& rows = job.rows;  // a libjpeg error jumps out of here
    rows.resize(static_cast<std::size_t>(kStrip));
    int done = 0;
    while (done + kStrip <= most && c.output_scanline < c.output_height &&
           job.fresh.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
        const int want = std::min(kStrip, h - done);
        for (int k = 0; k < want; ++k)
            rows[static_cast<std::size_t>(k)] = job.ahead.get() + static_cast<std::size_t>(done + k) * rowBytes;
        int got = 0;
        while (got < want)
            got += static_cast<int>(jpeg_read_scanlines(&c, rows.data() + got, static_cast<JDIMENSION>(want - got)));
        done += got;
    }
    return done;
}

void Run(Job& job, std::span<const std::uint8_t> bytes, int scaleNum, int orientation, bool headerOnly) {
    jpeg_decompress_struct& c = job.cinfo;
    jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_RGBA;
    c.scale_num = static_cast<unsigned>(scaleNum);
    c.scale_denom = 8;
    c.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&c);
    const int w = static_cast<int>(c.output_width), h = static_cast<int>(c.output_height);
    CheckSize(w, h);
    DecodedBitmap& out = job.out;
    out.Width = w;
    out.Height = h;
    if (headerOnly) return;

    const bool swap = Orientation::SwapsAxes(orientation);
    out.Orientation = orientation;
    constexpr int kStrip = 16;  // 16 pixels = one 64-byte line per output row
    const std::size_t bytesAll = static_cast<std::size_t>(w) * h * 4;
    if (bytesAll >= kMakeAsideFrom) job.fresh = MakeAside(bytesAll);
    jpeg_start_decompress(&c);
    const int ahead = job.fresh.valid() ? DecodeAhead(job, w, h, kStrip) : 0;
    out.Rgba = job.fresh.valid() ? job.fresh.get() : PixelVector<std::uint8_t>(bytesAll);
    auto* px = reinterpret_cast<std::uint32_t*>(out.Rgba.data());
    if (orientation == 1) {
        if (ahead > 0) std::memcpy(out.Rgba.data(), job.ahead.get(), static_cast<std::size_t>(ahead) * w * 4);
        job.rows.resize(static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y) job.rows[static_cast<std::size_t>(y)] = out.Rgba.data() + static_cast<std::size_t>(y) * w * 4;
        while (c.output_scanline < c.output_height)
            jpeg_read_scanlines(&c, job.rows.data() + c.output_scanline, c.output_height - c.output_scanline);
    } else {
        for (int y0 = 0; y0 < ahead; y0 += kStrip) {
            const auto* strip = reinterpret_cast<const std::uint32_t*>(job.ahead.get() + static_cast<std::size_t>(y0) * w * 4);
            Scatter(strip, std::min(kStrip, ahead - y0), y0, w, h, orientation, px);
        }
        job.strip.resize(static_cast<std::size_t>(w) * kStrip);
        job.rows.resize(kStrip);
        for (int k = 0; k < kStrip; ++k)
            job.rows[static_cast<std::size_t>(k)] = reinterpret_cast<JSAMPROW>(job.strip.data() + static_cast<std::size_t>(k) * w);
        while (c.output_scanline < c.output_height) {
            const int y0 = static_cast<int>(c.output_scanline);
            const int want = std::min(kStrip, h - y0);
            int got = 0;
            while (got < want)
                got += static_cast<int>(jpeg_read_scanlines(&c, job.rows.data() + got, static_cast<JDIMENSION>(want - got)));
            Scatter(job.strip.data(), got, y0, w, h, orientation, px);
        }
        if (swap) std::swap(out.Width, out.Height);
    }
    _mm_sfence();
    jpeg_finish_decompress(&c);
}

// Runs one decode; a libjpeg error ends in InvalidDataError.
void Guarded(Job& job, std::span<const std::uint8_t> bytes, int scaleNum, int orientation, bool headerOnly) {
    if (bytes.empty()) throw InvalidDataError("jpeg: empty");
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = ErrorExit;
    job.err.pub.emit_message = EmitMessage;
    if (setjmp(job.err.jump)) {
        jpeg_destroy_decompress(&job.cinfo);
        throw InvalidDataError(std::string("jpeg: ") + job.err.message);
    }
    jpeg_create_decompress(&job.cinfo);
    Run(job, bytes, scaleNum, orientation, headerOnly);
    jpeg_destroy_decompress(&job.cinfo);
}

}  // namespace

JpegInfo ReadJpegInfo(std::span<const std::uint8_t> bytes) {
    Job job;
    Guarded(job, bytes, 8, 1, true);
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
    Job job;
    Guarded(job, bytes, num, applyOrientation ? stored : 1, false);
    if (job.err.truncated && !allowTruncated) throw InvalidDataError("jpeg: premature end of file");
    job.out.Orientation = stored;
    job.out.Upright = applyOrientation;
    return std::move(job.out);
}

}  // namespace selvano::BitmapCodec
