#include "rawshim/selvano_raw.h"

#include <libraw.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// The handle's three members are part of the interface: 24 bytes, zero-filled.
struct slr_handle {
    libraw_data_t* raw;
    libraw_processed_image_t* image;
    libraw_processed_image_t* thumb;
};
static_assert(sizeof(slr_handle) == 24);

#define SLR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// LibRaw with one addition: the raw data can be given back once developed.
// No members of its own, so LibRaw's close deletes it like its own objects.
class ShimRaw final : public LibRaw {
public:
    ShimRaw() : LibRaw(0) {}

    // The unpacked sensor data, which only a second development would read.
    void ReleaseRaw() {
        libraw_rawdata_t& r = imgdata.rawdata;
        if (r.raw_alloc != nullptr) free(r.raw_alloc);
        r.raw_alloc = nullptr;
        r.raw_image = nullptr;
        r.color4_image = nullptr;
        r.color3_image = nullptr;
        r.float_image = nullptr;
        r.float3_image = nullptr;
        r.float4_image = nullptr;
    }

    // The output's row length in bytes when its rows read LibRaw's image
    // front to back (nothing flipped or stretched, a plain 8 or 16-bit
    // format), else 0.
    std::size_t InOrderStride() {
        const libraw_image_sizes_t& s = imgdata.sizes;
        if (imgdata.image == nullptr || s.flip != 0 || libraw_internal_data.internal_output_params.fuji_width != 0 ||
            s.iwidth != s.width || s.iheight != s.height)
            return 0;
        int width = 0, height = 0, colors = 0, bits = 0;
        get_mem_image_format(&width, &height, &colors, &bits);
        if (width != s.width || height != s.height || colors < 1 || colors > 4 || (bits != 8 && bits != 16)) return 0;
        return static_cast<std::size_t>(width) * colors * (bits / 8);
    }

    // Writes the output image over LibRaw's image when its rows are in order
    // (each output pixel is no larger than the four 16-bit samples it is made
    // from and lies no further on) and gives the pages past it back: the copy
    // the caller makes next never sits beside the whole four-channel image.
    int PackImage() {
        const std::size_t stride = InOrderStride();
        if (stride == 0) return 0;
        const int rc = copy_mem_image(imgdata.image, static_cast<int>(stride), 0);
        if (rc != 0) return rc;
        const auto rows = static_cast<std::size_t>(imgdata.sizes.height);
        const std::size_t whole = static_cast<std::size_t>(imgdata.sizes.width) * rows * sizeof *imgdata.image;
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto base = reinterpret_cast<std::uintptr_t>(imgdata.image);
        const std::uintptr_t from = (base + stride * rows + page - 1) & ~(page - 1);
        const std::uintptr_t to = (base + whole) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        return 0;
    }
};

ShimRaw& Raw(slr_handle* h) { return *static_cast<ShimRaw*>(static_cast<LibRaw*>(h->raw->parent_class)); }

// Unpacked, then developed and its raw data given back: only a copy of the
// image is left to make.
bool RawReleased(const libraw_data_t* raw) {
    return (raw->progress_flags & LIBRAW_PROGRESS_LOAD_RAW) != 0 && raw->rawdata.raw_alloc == nullptr;
}

// LibRaw's default handlers print to stderr; the library stays silent and
// reports through status codes only.
void QuietMemory(void*, const char*, const char*) {}
void QuietData(void*, const char*, const int) {}

template <typename Opener>
slr_handle* OpenWith(int* err, Opener open) {
    auto* h = static_cast<slr_handle*>(std::calloc(1, sizeof(slr_handle)));
    if (h == nullptr) {
        *err = SLR_ERR_NO_MEMORY;
        return nullptr;
    }
    // What libraw_init makes, as the subclass.
    auto* made = new (std::nothrow) ShimRaw();
    h->raw = made != nullptr ? &made->imgdata : nullptr;
    if (h->raw == nullptr) {
        std::free(h);
        *err = SLR_ERR_NO_MEMORY;
        return nullptr;
    }
    libraw_set_memerror_handler(h->raw, QuietMemory, nullptr);
    libraw_set_dataerror_handler(h->raw, QuietData, nullptr);
    *err = open(h->raw);
    if (*err != 0) {
        libraw_close(h->raw);
        std::free(h);
        return nullptr;
    }
    return h;
}

// LibRaw's make and model arrays are 64 bytes and need not end in a NUL.
template <std::size_t N>
void CopyText(char (&dst)[64], const char (&src)[N]) {
    const std::size_t n = strnlen(src, N < 63 ? N : 63);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// This LibRaw exposes one thumbnail and no list: it becomes the list's only
// entry when the file has one.
bool HasThumbnail(const libraw_data_t* raw) {
    return raw->thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG || raw->thumbnail.tlength != 0;
}

// LibRaw's public thumbnail format mapped onto the internal numbering that the
// list entries carry (JPEG = 4).
int32_t ListFormat(LibRaw_thumbnail_formats f) {
    switch (f) {
        case LIBRAW_THUMBNAIL_JPEG: return SLR_THUMB_JPEG;
        case LIBRAW_THUMBNAIL_LAYER: return 5;
        case LIBRAW_THUMBNAIL_ROLLEI: return 6;
        case LIBRAW_THUMBNAIL_BITMAP: return 7;
        case LIBRAW_THUMBNAIL_BITMAP16: return 8;
        default: return 0;
    }
}

}  // namespace

SLR_EXPORT int slr_abi(void) { return SLR_ABI; }

SLR_EXPORT const char* slr_libraw_version(void) { return libraw_version(); }

SLR_EXPORT const char* slr_strerror(int code) { return libraw_strerror(code); }

SLR_EXPORT slr_handle* slr_open_utf8(const char* path, int* err) {
    return OpenWith(err, [path](libraw_data_t* raw) { return libraw_open_file(raw, path); });
}

SLR_EXPORT slr_handle* slr_open_buffer(const void* data, size_t size, int* err) {
    // LibRaw takes a non-const pointer but only reads the buffer.
    return OpenWith(err, [data, size](libraw_data_t* raw) {
        return libraw_open_buffer(raw, const_cast<void*>(data), size);
    });
}

SLR_EXPORT void slr_close(slr_handle* h) {
    if (h == nullptr) return;
    if (h->image != nullptr) libraw_dcraw_clear_mem(h->image);
    if (h->thumb != nullptr) libraw_dcraw_clear_mem(h->thumb);
    libraw_close(h->raw);
    std::free(h);
}

SLR_EXPORT int slr_info_get(slr_handle* h, slr_info* out) {
    std::memset(out, 0, sizeof *out);
    const libraw_data_t* raw = h->raw;
    out->version = SLR_ABI;
    out->width = raw->sizes.width;
    out->height = raw->sizes.height;
    out->raw_width = raw->sizes.raw_width;
    out->raw_height = raw->sizes.raw_height;
    out->flip = raw->sizes.flip;
    out->colors = raw->idata.colors;
    out->iso = raw->other.iso_speed;
    out->shutter = raw->other.shutter;
    out->aperture = raw->other.aperture;
    out->focal_len = raw->other.focal_len;
    out->timestamp = static_cast<int64_t>(raw->other.timestamp);
    for (int i = 0; i < 4; ++i) out->cam_mul[i] = raw->color.cam_mul[i];
    CopyText(out->make, raw->idata.make);
    CopyText(out->model, raw->idata.model);
    out->has_thumbnail = HasThumbnail(raw) ? 1 : 0;
    return 0;
}

namespace {

// Sets LibRaw's output parameters from the options record.
void SetOptions(slr_handle* h, const slr_process_opts* opts) {
    libraw_output_params_t& p = h->raw->params;
    p.half_size = opts->half_size;
    p.use_camera_wb = opts->use_camera_wb;
    p.output_bps = opts->output_bps == 8 ? 8 : 16;
    if (opts->srgb_gamma != 0) {
        p.gamm[0] = 1.0 / 2.4;
        p.gamm[1] = 12.92;
    } else {
        p.gamm[0] = 1.0;
        p.gamm[1] = 1.0;
    }
    p.no_auto_bright = opts->no_auto_bright;
    p.highlight = opts->highlight;
    p.bright = opts->bright > 0.0f ? opts->bright : 1.0f;  // NaN fails the test too
    p.user_qual = opts->user_qual;
    p.use_auto_wb = 0;
    p.output_color = 1;
    p.user_flip = -1;
}

// Unpacks unless done (LibRaw refuses a second unpack as out of order;
// processing again reuses the unpacked data) and develops.
int Develop(slr_handle* h, const slr_process_opts* opts) {
    if (RawReleased(h->raw)) return LIBRAW_OUT_OF_ORDER_CALL;
    SetOptions(h, opts);
    const int rc = (h->raw->progress_flags & LIBRAW_PROGRESS_LOAD_RAW) ? 0 : libraw_unpack(h->raw);
    return rc != 0 ? rc : libraw_dcraw_process(h->raw);
}

}  // namespace

SLR_EXPORT int slr_process(slr_handle* h, const slr_process_opts* opts, uint8_t** data, int* width,
                           int* height, int* colors, int* bits) {
    const int rc = Develop(h, opts);
    if (rc != 0) return rc;
    if (h->image != nullptr) {
        libraw_dcraw_clear_mem(h->image);
        h->image = nullptr;
    }
    int code = 0;
    h->image = libraw_dcraw_make_mem_image(h->raw, &code);
    if (h->image == nullptr) return code != 0 ? code : SLR_ERR_NO_OUTPUT;
    if (h->image->type != LIBRAW_IMAGE_BITMAP) return SLR_ERR_NO_OUTPUT;
    *data = h->image->data;
    *width = h->image->width;
    *height = h->image->height;
    *colors = h->image->colors;
    *bits = h->image->bits;
    return 0;
}

SLR_EXPORT int slr_thumbs(slr_handle* h, ThumbItem* out, int capacity) {
    const libraw_data_t* raw = h->raw;
    const int count = HasThumbnail(raw) ? 1 : 0;
    if (count > 0 && capacity > 0 && out != nullptr) {
        out[0].format = ListFormat(raw->thumbnail.tformat);
        out[0].width = raw->thumbnail.twidth;
        out[0].height = raw->thumbnail.theight;
        out[0].flip = 0;
        out[0].length = static_cast<int32_t>(raw->thumbnail.tlength);
    }
    return count;
}

SLR_EXPORT int slr_thumb_ex(slr_handle* h, int index, uint8_t** data, int* length) {
    // Index 0 is the one thumbnail this LibRaw knows; anything past it is absent.
    if (index > 0 || (index == 0 && !HasThumbnail(h->raw))) return LIBRAW_NO_THUMBNAIL;
    const int rc = (h->raw->progress_flags & LIBRAW_PROGRESS_THUMB_LOAD) ? 0 : libraw_unpack_thumb(h->raw);
    if (rc != 0) return rc;
    if (h->thumb != nullptr) {
        libraw_dcraw_clear_mem(h->thumb);
        h->thumb = nullptr;
    }
    int code = 0;
    h->thumb = libraw_dcraw_make_mem_thumb(h->raw, &code);
    if (h->thumb == nullptr) return code != 0 ? code : SLR_ERR_NO_OUTPUT;
    if (h->thumb->type != LIBRAW_IMAGE_JPEG) return SLR_ERR_NO_OUTPUT;
    *data = h->thumb->data;
    *length = static_cast<int>(h->thumb->data_size);
    return 0;
}

SLR_EXPORT int slr_thumb(slr_handle* h, uint8_t** data, int* length) {
    return slr_thumb_ex(h, -1, data, length);
}

SLR_EXPORT int slr_unpack(slr_handle* h) {
    if (!(h->raw->progress_flags & LIBRAW_PROGRESS_LOAD_RAW)) {
        const int rc = libraw_unpack(h->raw);
        if (rc != 0) return rc;
    }
    libraw_recycle_datastream(h->raw);
    return 0;
}

SLR_EXPORT int slr_develop(slr_handle* h, const slr_process_opts* opts, int* width, int* height, int* colors,
                           int* bits) {
    const int rc = Develop(h, opts);
    if (rc != 0) return rc;
    Raw(h).ReleaseRaw();
    Raw(h).get_mem_image_format(width, height, colors, bits);
    return Raw(h).PackImage();
}

SLR_EXPORT int slr_copy_image(slr_handle* h, void* out, size_t capacity) {
    if (!RawReleased(h->raw) || h->raw->image == nullptr) return LIBRAW_OUT_OF_ORDER_CALL;
    int width = 0, height = 0, colors = 0, bits = 0;
    Raw(h).get_mem_image_format(&width, &height, &colors, &bits);
    const size_t stride = static_cast<size_t>(width) * colors * (bits / 8);
    if (out == nullptr || capacity < stride * static_cast<size_t>(height)) return SLR_ERR_NO_OUTPUT;
    // Developed in order, the image already holds the output rows.
    if (Raw(h).InOrderStride() == stride) {
        std::memcpy(out, h->raw->image, stride * static_cast<size_t>(height));
        return 0;
    }
    return Raw(h).copy_mem_image(out, static_cast<int>(stride), 0);
}
