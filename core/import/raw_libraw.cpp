/*
 * Turns raw files into image facts, 16-bit RGB samples and embedded JPEGs through the shim calls
 * of LibRawNative. A decode reads the file into memory, opens it as a buffer, unpacks, develops
 * and copies the image out, in that order; facts and previews open by path instead. Handles sit in
 * a RawHandle, so a throw at a later step still closes them. ToInfo fills the facts from the shim,
 * after which an EXIF time, if found, replaces the shim's timestamp.
 */
#include "core/import/raw_libraw.h"

#include <atomic>
#include <cstring>
#include <filesystem>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/import/exif_reader.h"
#include "core/import/raw_native.h"
#include "core/import/regular_file.h"

namespace selvano {

namespace {

// LibRaw's code for a file it cannot read.
constexpr int kIoError = -100009;

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A name that fills all 64 bytes has no terminating zero, so the field's size bounds the length.
std::string Text(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

}  // namespace

RawHandle& RawHandle::operator=(RawHandle&& other) noexcept {
    // Without this test a self-move would close the handle and leave the object empty. Otherwise
    // the old handle is closed at once, which is how DecodeBuffer gives LibRaw's memory back early
    // by assigning an empty RawHandle.
    if (this != &other) {
        if (h_ != nullptr) LibRawNative::Close(h_);
        h_ = other.h_;
        other.h_ = nullptr;
    }
    return *this;
}

RawHandle::~RawHandle() {
    if (h_ != nullptr) LibRawNative::Close(h_);
}

bool LibRaw::IsAvailable() {
    // -1 unknown, 0 no, 1 yes. Two first callers may both ask the shim; they
    // store the same answer.
    static std::atomic<int> state{-1};
    const int known = state.load(std::memory_order_acquire);
    if (known >= 0) return known == 1;
    // IsLoaded must come first: Abi throws when the library or one of its bound exports is
    // missing, while this method has to answer false.
    const bool ok = LibRawNative::IsLoaded() && LibRawNative::Abi() == SLR_ABI;
    state.store(ok ? 1 : 0, std::memory_order_release);
    return ok;
}

std::string LibRaw::Version() {
    if (!IsAvailable()) return "unavailable";
    const char* v = LibRawNative::LibRawVersion();
    return v != nullptr ? std::string(v) : std::string("?");
}

RawHandle LibRaw::Open(const std::string& path) {
    int err = 0;
    // LibRaw's own open would wait for a writer on a FIFO.
    if (const RegularFile file(path); !file.IsOpen()) err = kIoError;
    // A path refused above never reaches the shim; err keeps kIoError and the message is built
    // from it.
    slr_handle* h = err != 0 ? nullptr : LibRawNative::OpenUtf8(path, err);
    if (h == nullptr) throw InvalidDataError("RAW açılamadı (" + LibRawNative::Error(err) + "): " + FileName(path));
    return RawHandle(h);
}

RawInfo LibRaw::ToInfo(slr_handle* h) {
    slr_info s;
    LibRawNative::GetInfo(h, s);
    RawInfo info;
    info.Make = Text(s.make);
    info.Model = Text(s.model);
    info.RawWidth = s.raw_width;
    info.RawHeight = s.raw_height;
    info.Width = s.width;
    info.Height = s.height;
    info.Flip = s.flip;
    info.Iso = s.iso;
    info.Shutter = s.shutter;
    info.Aperture = s.aperture;
    info.FocalLength = s.focal_len;
    // A timestamp of zero or less leaves Taken empty instead of showing a date around 1 January
    // 1970.
    if (s.timestamp > 0) info.Taken = DateTimeOffset{std::chrono::sys_seconds(std::chrono::seconds(s.timestamp)), std::chrono::minutes(0)};
    for (int i = 0; i < 4; ++i) info.CameraWb[static_cast<std::size_t>(i)] = s.cam_mul[i];
    return info;
}

RawInfo LibRaw::ReadInfo(const std::string& path) {
    RawHandle h = Open(path);
    RawInfo info = ToInfo(h.Get());
    if (auto taken = ExifReader::ParseRawFile(path)) info.Taken = taken;
    return info;
}

FileBuffer LibRaw::ReadFile(const std::string& path) {
    const RegularFile f(path);
    if (!f.IsOpen()) throw InvalidDataError("RAW açılamadı (" + LibRawNative::Error(kIoError) + "): " + FileName(path));
    return f.ReadAll();
}

RawDecode LibRaw::DecodeSamples(const std::string& path, const RawDecodeOptions& options) {
    FileBuffer file = ReadFile(path);
    // The callback frees the file bytes once they are unpacked, so they do not sit in memory
    // beside the developed image.
    return DecodeBuffer(file, path, options, [&file] { file.Release(); });
}

RawDecode LibRaw::DecodeBuffer(std::span<const std::uint8_t> file, const std::string& path,
                               const RawDecodeOptions& options, const std::function<void()>& read) {
    int err = 0;
    slr_handle* opened = LibRawNative::OpenBuffer(file, err);
    if (opened == nullptr) throw InvalidDataError("RAW açılamadı (" + LibRawNative::Error(err) + "): " + FileName(path));
    RawHandle h(opened);
    RawDecode out;
    out.Info = ToInfo(h.Get());
    // The EXIF parse needs the file bytes, so it has to run before read(), after which the span
    // may point to released memory.
    if (auto taken = ExifReader::ParseRaw(file)) out.Info.Taken = taken;

    auto failed = [&path](int status) {
        return InvalidDataError("RAW çözülemedi (" + LibRawNative::Error(status) + "): " + FileName(path));
    };
    int status = LibRawNative::Unpack(h.Get());
    if (status != 0) throw failed(status);
    if (read) read();

    slr_process_opts opts{};
    opts.half_size = options.HalfSize ? 1 : 0;
    opts.use_camera_wb = options.CameraWb ? 1 : 0;
    opts.output_bps = 16;
    opts.srgb_gamma = options.SrgbGamma ? 1 : 0;
    opts.no_auto_bright = 1;
    opts.highlight = options.Highlight;
    opts.bright = 1.0f;
    opts.user_qual = -1;
    int width = 0, height = 0, colors = 0, bits = 0;
    status = LibRawNative::Develop(h.Get(), opts, width, height, colors, bits);
    if (status != 0) throw failed(status);
    // The buffer below is sized for three 16-bit samples per pixel, so any other layout has to
    // stop here.
    if (colors != 3 || bits != 16)
        throw InvalidDataError("beklenmeyen RAW çıktısı: " + std::to_string(colors) + " kanal, " +
                               std::to_string(bits) + " bit");

    // LibRaw writes the image straight into the samples it returns, or, when
    // it ignored a half-size request, into a buffer that the binning halves.
    const bool bin = HalfSizeIgnored(options.HalfSize, width, height, out.Info);
    // Widening width first keeps the product out of int. A 6000 x 4000 image takes 72,000,000
    // samples, and CopyImage is told the capacity in bytes, 144,000,000.
    PixelVector<std::uint16_t> samples(static_cast<std::size_t>(width) * height * 3);
    status = LibRawNative::CopyImage(h.Get(), samples.data(), samples.size() * sizeof(std::uint16_t));
    if (status != 0) throw failed(status);
    h = RawHandle();  // LibRaw's memory goes back before any binning
    if (bin) {
        out.Samples = Bin2x2(samples.data(), width, height);
        out.Width = width / 2;
        out.Height = height / 2;
    } else {
        out.Samples = std::move(samples);
        out.Width = width;
        out.Height = height;
    }
    return out;
}

std::pair<SourceImage, RawInfo> LibRaw::Decode(const std::string& path, const std::optional<RawDecodeOptions>& options) {
    RawDecode d = DecodeSamples(path, options.value_or(RawDecodeOptions{}));
    return {SourceImage(d.Width, d.Height, std::move(d.Samples)), std::move(d.Info)};
}

bool LibRaw::HalfSizeIgnored(bool halfSize, int width, int height, const RawInfo& info) {
    // For a 6000 x 4000 sensor the limit is 12,000,000 pixels: an honoured half-size decode of
    // 3000 x 2000 has 6,000,000 and is kept, a full one has 24,000,000 and gets binned. The 0.5 in
    // the middle turns the sensor product into a double, so it cannot overflow an int.
    const double pixels = static_cast<double>(static_cast<std::int64_t>(width) * height);
    return halfSize && width >= 2 && height >= 2 && pixels > info.RawWidth * 0.5 * info.RawHeight;
}

PixelVector<std::uint16_t> LibRaw::Bin2x2(const std::uint16_t* samples, int width, int height) {
    const int outW = width / 2;
    const int outH = height / 2;
    PixelVector<std::uint16_t> out(static_cast<std::size_t>(outW) * outH * 3);
    // The stride spans the full input width, so a dropped odd column is still stepped over: 5 x 3
    // pixels become 2 x 1.
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    Par::Rows(outH, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::uint16_t* top = samples + static_cast<std::size_t>(2 * y) * stride;
            const std::uint16_t* bottom = top + stride;
            std::uint16_t* dst = out.data() + static_cast<std::size_t>(y) * outW * 3;
            for (int x = 0; x < outW; ++x) {
                const std::size_t s = static_cast<std::size_t>(x) * 6;
                for (int c = 0; c < 3; ++c) {
                    // The added 2 rounds to nearest: 10, 11, 11 and 11 sum to 43, and 45 / 4 gives
                    // 11. Four samples of 65535 plus 2 make 262142, which needs the 32-bit sum.
                    const std::uint32_t sum = std::uint32_t{top[s + c]} + top[s + 3 + c] + bottom[s + c] +
                                              bottom[s + 3 + c] + 2;
                    dst[x * 3 + c] = static_cast<std::uint16_t>(sum / 4);
                }
            }
        }
    });
    return out;
}

SourceImage LibRaw::Bin2x2Image(const std::uint16_t* samples, int width, int height) {
    return SourceImage(width / 2, height / 2, Bin2x2(samples, width, height));
}

std::vector<EmbeddedPreview> LibRaw::ListPreviews(slr_handle* h) {
    ThumbItem items[8] = {};
    const int count = LibRawNative::Thumbs(h, items, 8);
    std::vector<EmbeddedPreview> out;
    // Entries that are not JPEGs stay in the list, because i must remain the position that
    // LargestJpeg hands to ThumbEx. A negative count gives an empty list.
    for (int i = 0; i < count && i < 8; ++i) {
        const ThumbItem& t = items[i];
        out.push_back({i, t.format == SLR_THUMB_JPEG, t.width, t.height, static_cast<std::uint32_t>(t.length)});
    }
    return out;
}

std::optional<EmbeddedPreview> LibRaw::ChooseLargestJpeg(const std::vector<EmbeddedPreview>& previews) {
    std::optional<EmbeddedPreview> best;
    auto pixels = [](const EmbeddedPreview& p) { return static_cast<std::int64_t>(p.Width) * p.Height; };
    for (const EmbeddedPreview& p : previews) {
        if (!p.IsJpeg) continue;
        // Both comparisons are strict, so on a full tie the earlier entry stays.
        if (!best || p.Length > best->Length || (p.Length == best->Length && pixels(p) > pixels(*best))) best = p;
    }
    return best;
}

RawJpeg LibRaw::LargestJpeg(const std::string& path) {
    RawHandle h = Open(path);
    RawJpeg out;
    out.Info = ToInfo(h.Get());
    if (auto taken = ExifReader::ParseRawFile(path)) out.Info.Taken = taken;
    out.Previews = ListPreviews(h.Get());
    out.Chosen = ChooseLargestJpeg(out.Previews);
    std::uint8_t* data = nullptr;
    int length = 0;
    // Without a JPEG in the list the default thumbnail may still be one.
    const int status = LibRawNative::ThumbEx(h.Get(), out.Chosen ? out.Chosen->Index : -1, data, length);
    // The bytes are copied while h is still open, so the result does not depend on the handle. On
    // failure Bytes stays empty, but Info and Previews are still returned.
    if (status == 0 && length > 0 && data != nullptr) out.Bytes.emplace(data, data + length);
    return out;
}

}  // namespace selvano
