#include "core/master/master_image.h"

#include <emmintrin.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "core/base/errors.h"
#include "core/base/file_out.h"
#include "core/imaging/par.h"
#include "core/hash/sha256.h"

namespace selvano {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The image data is deflated in bands of about this many filtered bytes,
// each on its own and primed with the window before it, so the bands run in
// parallel and the stream stays about as small as one pass makes it. The
// band height depends on the width only, so the bytes do not depend on the
// worker count.
constexpr std::size_t kBandBytes = 256 * 1024;
constexpr std::size_t kWindowBytes = 32 * 1024;
// zlib header of a 32 KiB window at a "fast" level (2 to 5).
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x5E};

void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void AppendChunk(Bytes& out, const char* type, std::span<const std::uint8_t> data) {
    std::uint8_t head[8];
    PutU32(head, static_cast<std::uint32_t>(data.size()));
    std::memcpy(head + 4, type, 4);
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, head + 4, 4);
    // zlib takes a null buffer as a request for the initial value.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::uint8_t tail[4];
    PutU32(tail, static_cast<std::uint32_t>(crc));
    out.insert(out.end(), tail, tail + 4);
}

// Rgb::B8, inlined for the row loop.
inline std::uint8_t Byte(float v) {
    const float t = v * 255.0f + 0.5f;
    if (!(t >= 1.0f)) return 0;
    if (t >= 255.0f) return 255;
    return static_cast<std::uint8_t>(static_cast<int>(t));
}

// Byte of four values at once, lane by lane as Byte does it: min puts 255
// for NaN, which the t >= 1 mask then clears.
inline __m128i Bytes4(__m128 v) {
    const __m128 t = _mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    const __m128i b = _mm_cvttps_epi32(_mm_min_ps(t, _mm_set1_ps(255.0f)));
    return _mm_and_si128(b, _mm_castps_si128(_mm_cmpge_ps(t, _mm_set1_ps(1.0f))));
}

// Rows y0..y1 as stored: each a Sub filter byte, then every RGBA byte less
// the one four before it. Colour is cleared where the alpha byte is 0.
void FilterRows(const Rgb& rgb, const FloatMap& alpha, int y0, int y1, std::uint8_t* out) {
    const int w = rgb.Width;
    for (int y = y0; y < y1; ++y) {
        std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        *out++ = 1;
        int x = 0;
        // Four pixels a step: their RGBA words, less the words one pixel
        // before (the last of the step before for the first).
        __m128i before = _mm_setzero_si128();
        for (; x + 4 <= w; x += 4, i += 4, out += 16) {
            const __m128i a = Bytes4(_mm_loadu_ps(alpha.data() + i));
            const __m128i clear = _mm_cmpeq_epi32(a, _mm_setzero_si128());
            __m128i px = _mm_or_si128(Bytes4(_mm_loadu_ps(rgb.R.data() + i)),
                                      _mm_slli_epi32(Bytes4(_mm_loadu_ps(rgb.G.data() + i)), 8));
            px = _mm_or_si128(px, _mm_slli_epi32(Bytes4(_mm_loadu_ps(rgb.B.data() + i)), 16));
            px = _mm_or_si128(_mm_andnot_si128(clear, px), _mm_slli_epi32(a, 24));
            const __m128i shifted = _mm_or_si128(_mm_slli_si128(px, 4), _mm_srli_si128(before, 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sub_epi8(px, shifted));
            before = px;
        }
        std::uint8_t prev[4];
        const std::uint32_t last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(before, 12)));
        for (int k = 0; k < 4; ++k) prev[k] = static_cast<std::uint8_t>(last >> (8 * k));
        for (; x < w; ++x, ++i, out += 4) {
            const std::uint8_t a = Byte(alpha[i]);
            std::uint8_t c[4] = {0, 0, 0, 0};
            if (a != 0) {
                c[0] = Byte(rgb.R[i]);
                c[1] = Byte(rgb.G[i]);
                c[2] = Byte(rgb.B[i]);
                c[3] = a;
            }
            for (int k = 0; k < 4; ++k) {
                out[k] = static_cast<std::uint8_t>(c[k] - prev[k]);
                prev[k] = c[k];
            }
        }
    }
}

// A raw deflate stream at level 3 with the filtered-data strategy libpng
// picks for filtered rows.
class Deflater {
public:
    Deflater() {
        if (deflateInit2(&z_, 3, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) throw InvalidOperationError("PNG kodlanamadı");
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends raw, deflated after dictionary, to out: ends on a byte
    // boundary (sync flush) or, for the last band, with the final block.
    void Band(std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> raw, bool last, Bytes& out) {
        bool ok = deflateReset(&z_) == Z_OK;
        if (ok && !dictionary.empty()) {
            ok = deflateSetDictionary(&z_, dictionary.data(), static_cast<uInt>(dictionary.size())) == Z_OK;
        }
        if (!ok) throw InvalidOperationError("PNG kodlanamadı");
        // Deflated into scratch kept from band to band, so that no band
        // pays for a fresh, cleared buffer of the worst-case size.
        const std::size_t bound = deflateBound(&z_, raw.size()) + 64;
        if (scratch_.size() < bound) scratch_.resize(bound);
        std::size_t used = 0;
        z_.next_in = const_cast<Bytef*>(raw.data());
        z_.avail_in = static_cast<uInt>(raw.size());
        for (;;) {
            z_.next_out = scratch_.data() + used;
            z_.avail_out = static_cast<uInt>(scratch_.size() - used);
            const int rc = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
            used = scratch_.size() - z_.avail_out;
            if (rc == Z_STREAM_ERROR) throw InvalidOperationError("PNG kodlanamadı");
            if (last ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) break;
            scratch_.resize(scratch_.size() * 2);
        }
        // Room for the checksums that follow.
        out.reserve(out.size() + used + 8);
        out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(used));
    }

private:
    z_stream z_{};
    Bytes scratch_;
};

// One band's IDAT chunk: length, type, data and, except for the last band
// (whose data ends with the stream's checksum), its CRC.
struct Band {
    Bytes Chunk;
    uLong Crc = 0;
    uLong Adler = 1;
    std::size_t RawBytes = 0;
};

// Row bands of a master in the file's layout.
struct BandLayout {
    int Width = 0;
    int Height = 0;
    std::size_t Stride = 0;
    int BandRows = 0;
    int BandCount = 0;
    int WindowRows = 0;

    BandLayout(int w, int h) : Width(w), Height(h) {
        if (w <= 0 || h <= 0 || w > 0x7FFFFFFF / 4) throw InvalidOperationError("PNG kodlanamadı");
        Stride = 1 + static_cast<std::size_t>(w) * 4;
        BandRows = static_cast<int>(std::clamp<std::size_t>(kBandBytes / Stride, 1, static_cast<std::size_t>(h)));
        BandCount = (h + BandRows - 1) / BandRows;
        WindowRows = static_cast<int>((kWindowBytes + Stride - 1) / Stride);
    }
};

// Filters and deflates band b into its chunk; raw is the caller's scratch.
void EncodeBand(const Rgb& rgb, const FloatMap& alpha, const BandLayout& l, int b, Deflater& deflater, Bytes& raw,
                Band& band) {
    const std::size_t stride = l.Stride;
    const int y0 = b * l.BandRows;
    const int y1 = std::min(l.Height, y0 + l.BandRows);
    const int d0 = std::max(0, y0 - l.WindowRows);
    const std::size_t dictBytes = std::min(kWindowBytes, static_cast<std::size_t>(y0 - d0) * stride);
    raw.resize(static_cast<std::size_t>(y1 - d0) * stride);
    FilterRows(rgb, alpha, d0, y1, raw.data());
    const std::span<const std::uint8_t> own(raw.data() + static_cast<std::size_t>(y0 - d0) * stride,
                                            static_cast<std::size_t>(y1 - y0) * stride);
    const bool last = b == l.BandCount - 1;
    band.RawBytes = own.size();
    band.Adler = adler32(1L, own.data(), static_cast<uInt>(own.size()));
    Bytes& chunk = band.Chunk;
    chunk.assign(8, 0);
    std::memcpy(chunk.data() + 4, "IDAT", 4);
    if (b == 0) chunk.insert(chunk.end(), kZlibHeader, kZlibHeader + 2);
    const std::span<const std::uint8_t> dictionary(own.data() - dictBytes, dictBytes);
    deflater.Band(dictionary, own, last, chunk);
    band.Crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    if (!last) {
        PutU32(chunk.data(), static_cast<std::uint32_t>(chunk.size() - 8));
        std::uint8_t crc[4];
        PutU32(crc, static_cast<std::uint32_t>(band.Crc));
        chunk.insert(chunk.end(), crc, crc + 4);
    }
}

// Closes the last band's chunk with the stream's checksum and its CRC.
void FinishLastBand(Band& band, uLong adler) {
    std::uint8_t tail[4];
    PutU32(tail, static_cast<std::uint32_t>(adler));
    band.Chunk.insert(band.Chunk.end(), tail, tail + 4);
    PutU32(band.Chunk.data(), static_cast<std::uint32_t>(band.Chunk.size() - 8));
    PutU32(tail, static_cast<std::uint32_t>(crc32(band.Crc, tail, 4)));
    band.Chunk.insert(band.Chunk.end(), tail, tail + 4);
}

// Bands finished by the deflating threads, handed out in file order.
class BandQueue {
public:
    explicit BandQueue(int count) : done_(static_cast<std::size_t>(count), false) {}

    // The next band to deflate, or -1 when none is left or a band failed.
    int Claim() {
        const int b = next_.fetch_add(1, std::memory_order_relaxed);
        return b < static_cast<int>(done_.size()) && !failed_.load(std::memory_order_relaxed) ? b : -1;
    }
    void Done(int b) {
        {
            std::lock_guard lock(mutex_);
            done_[static_cast<std::size_t>(b)] = true;
        }
        changed_.notify_all();
    }
    void Fail(std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = failure;
            failed_ = true;
        }
        changed_.notify_all();
    }
    // Waits until band b is done; rethrows a band's failure.
    void Wait(int b) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || done_[static_cast<std::size_t>(b)]; });
        if (failure_) std::rethrow_exception(failure_);
    }
    // Stops further claims (the consumer gave up).
    void Stop() { failed_ = true; }

private:
    std::atomic<int> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> done_;
    std::exception_ptr failure_;
};

// Deflating is nearly all of a save's time; it takes the worker budget on
// threads of its own, so the caller's row loops keep the shared pool. A
// budget of 1 deflates on the calling thread.
int DeflateThreads(int bands) {
    const int budget = Par::Threads.load(std::memory_order_relaxed);
    if (budget <= 1) return 1;
    return std::min(budget, bands);
}

}  // namespace

void MasterImage::EncodePngPieces(const std::function<void(std::span<const std::uint8_t>)>& emit) const {
    const BandLayout layout(rgb_.Width, rgb_.Height);
    const int bandCount = layout.BandCount;
    std::vector<Band> bands(static_cast<std::size_t>(bandCount));
    BandQueue queue(bandCount);
    auto deflateBands = [&] {
        try {
            Deflater deflater;
            Bytes raw;
            for (int b = queue.Claim(); b >= 0; b = queue.Claim()) {
                EncodeBand(rgb_, alpha_, layout, b, deflater, raw, bands[static_cast<std::size_t>(b)]);
                queue.Done(b);
            }
        } catch (...) {
            queue.Fail(std::current_exception());
        }
    };

    Bytes head;
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    head.assign(kSignature, kSignature + 8);
    std::uint8_t ihdr[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};  // 8-bit RGBA, not interlaced
    PutU32(ihdr, static_cast<std::uint32_t>(layout.Width));
    PutU32(ihdr + 4, static_cast<std::uint32_t>(layout.Height));
    AppendChunk(head, "IHDR", ihdr);
    const std::uint8_t perceptual[1] = {0};
    AppendChunk(head, "sRGB", perceptual);

    // The bands are deflated on threads of their own, so that a caller
    // running row loops meanwhile keeps the shared pool; this thread hands
    // the finished chunks on in order while later bands are still deflated.
    std::vector<std::thread> threads;
    const int workers = DeflateThreads(bandCount);
    auto join = [&] {
        queue.Stop();
        for (std::thread& t : threads) t.join();
        threads.clear();
    };
    if (workers > 1) {
        try {
            for (int i = 0; i < workers; ++i) threads.emplace_back(deflateBands);
        } catch (const std::system_error&) {
            // Fewer threads than asked for; none at all deflates below.
        }
    }
    if (threads.empty()) deflateBands();
    try {
        emit(head);
        uLong adler = 1;
        for (int b = 0; b < bandCount; ++b) {
            queue.Wait(b);
            Band& band = bands[static_cast<std::size_t>(b)];
            adler = b == 0 ? band.Adler : adler32_combine(adler, band.Adler, static_cast<z_off_t>(band.RawBytes));
            if (b == bandCount - 1) FinishLastBand(band, adler);
            emit(band.Chunk);
            Bytes().swap(band.Chunk);
        }
    } catch (...) {
        join();
        throw;
    }
    join();
    Bytes end;
    AppendChunk(end, "IEND", {});
    emit(end);
}

MasterImage::MasterImage(selvano::Rgb rgb, FloatMap alpha) : rgb_(std::move(rgb)), alpha_(std::move(alpha)) {
    if (alpha_.size() != static_cast<std::size_t>(rgb_.Width) * static_cast<std::size_t>(rgb_.Height)) {
        throw ArgumentError("alpha size");
    }
}

std::vector<std::uint8_t> MasterImage::EncodePng() const {
    Bytes out;
    EncodePngPieces([&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
}

std::string MasterImage::SavePng(const std::string& path) const {
    // Hashed as the pieces come; written once the whole file is encoded, so
    // a failed encoding leaves the path as it was.
    std::vector<Bytes> pieces;
    Sha256 hash;
    EncodePngPieces([&](std::span<const std::uint8_t> piece) {
        hash.Update(piece);
        pieces.emplace_back(piece.begin(), piece.end());
    });
    FileOut f(path);
    for (const Bytes& p : pieces) f.Write(p.data(), p.size());
    f.Close();
    return hash.HexDigest();
}

MasterImage MasterImage::LoadPng(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        std::ifstream f(path, std::ios::binary);
        if (f) bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        // A folder or an unreadable device reads as nothing.
        bytes.clear();
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (bytes.empty() || !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png_image_free(&image);
        throw InvalidDataError("PNG okunamadı: " + path);
    }
    image.format = PNG_FORMAT_RGBA;
    const int w = static_cast<int>(image.width);
    const int h = static_cast<int>(image.height);
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        throw InvalidDataError("PNG okunamadı: " + path);
    }
    selvano::Rgb rgb(w, h);
    FloatMap alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    Par::Rows(h, [&](int first, int last) {
        for (std::size_t i = static_cast<std::size_t>(first) * static_cast<std::size_t>(w);
             i < static_cast<std::size_t>(last) * static_cast<std::size_t>(w); ++i) {
            const std::uint8_t* p = pixels.data() + i * 4;
            rgb.R[i] = p[0] / 255.0f;
            rgb.G[i] = p[1] / 255.0f;
            rgb.B[i] = p[2] / 255.0f;
            alpha[i] = p[3] / 255.0f;
        }
    });
    return MasterImage(std::move(rgb), std::move(alpha));
}

}  // namespace selvano
