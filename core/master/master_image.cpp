#include "core/master/master_image.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/base/errors.h"
#include "core/imaging/par.h"
#include "core/import/sha256.h"

namespace selvano {

namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// Encodes packed RGBA rows; false when libpng gives up.
bool EncodeRgba(const std::vector<std::uint8_t>& pixels, int w, int h,
                std::vector<std::uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(h));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, AppendBytes, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 3);
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y) {
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(pixels.data() + stride * static_cast<std::size_t>(y));
    }
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

MasterImage::MasterImage(selvano::Rgb rgb, FloatMap alpha) : rgb_(std::move(rgb)), alpha_(std::move(alpha)) {
    if (alpha_.size() != static_cast<std::size_t>(rgb_.Width) * static_cast<std::size_t>(rgb_.Height)) {
        throw ArgumentError("alpha size");
    }
}

std::vector<std::uint8_t> MasterImage::EncodePng() const {
    const int w = rgb_.Width;
    const int h = rgb_.Height;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    Par::Rows(h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            std::uint8_t* p = pixels.data() + i * 4;
            for (int x = 0; x < w; ++x, ++i, p += 4) {
                std::uint8_t a = selvano::Rgb::B8(alpha_[i]);
                if (a == 0) {
                    p[0] = p[1] = p[2] = p[3] = 0;
                    continue;
                }
                p[0] = selvano::Rgb::B8(rgb_.R[i]);
                p[1] = selvano::Rgb::B8(rgb_.G[i]);
                p[2] = selvano::Rgb::B8(rgb_.B[i]);
                p[3] = a;
            }
        }
    });
    std::vector<std::uint8_t> out;
    out.reserve(pixels.size() / 2 + 1024);
    if (w <= 0 || h <= 0 || !EncodeRgba(pixels, w, h, out) || out.empty()) {
        throw InvalidOperationError("PNG kodlanamadı");
    }
    return out;
}

std::string MasterImage::SavePng(const std::string& path) const {
    std::vector<std::uint8_t> bytes = EncodePng();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (f) f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (f) f.close();
    if (!f) throw IoError("yazılamadı: " + path);
    return Sha256Hex(bytes);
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
