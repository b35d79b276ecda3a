/* C interface of libselvano_raw.so, a thin layer over LibRaw.
 *
 * Every record crosses the library boundary with the fixed little-endian
 * layout checked below; the layout holds while slr_abi() returns 2. Handles
 * are independent: different handles may be used from different threads at
 * once, one handle by one thread at a time. Memory handed back (pixels,
 * thumbnail bytes) belongs to the handle until the next call of the same kind
 * or slr_close. */
#ifndef SELVANO_RAW_H
#define SELVANO_RAW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SLR_ABI 2
/* Allocation of the handle or of LibRaw's data record failed. */
#define SLR_ERR_NO_MEMORY (-100007)
/* LibRaw made no output without a code, or an output of the wrong kind. */
#define SLR_ERR_NO_OUTPUT (-1)
/* ThumbItem.format of a JPEG thumbnail. */
#define SLR_THUMB_JPEG 4

typedef struct slr_handle slr_handle;

typedef struct slr_info {
    int32_t version;
    int32_t width;
    int32_t height;
    int32_t raw_width;
    int32_t raw_height;
    int32_t flip;
    int32_t colors;
    float iso;
    float shutter;
    float aperture;
    float focal_len;
    int32_t pad0;
    int64_t timestamp;
    float cam_mul[4];
    char make[64];
    char model[64];
    int32_t has_thumbnail;
    int32_t pad1;
} slr_info;

typedef struct slr_process_opts {
    int32_t half_size;
    int32_t use_camera_wb;
    int32_t output_bps;
    int32_t srgb_gamma;
    int32_t no_auto_bright;
    int32_t highlight;
    float bright;
    int32_t user_qual;
} slr_process_opts;

typedef struct ThumbItem {
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t flip;
    int32_t length;
} ThumbItem;

int slr_abi(void);
const char* slr_libraw_version(void);
const char* slr_strerror(int code);
slr_handle* slr_open_utf8(const char* path, int* err);
slr_handle* slr_open_buffer(const void* data, size_t size, int* err);
void slr_close(slr_handle* h);
int slr_info_get(slr_handle* h, slr_info* out);
int slr_process(slr_handle* h, const slr_process_opts* opts, uint8_t** data, int* width, int* height,
                int* colors, int* bits);
int slr_thumb(slr_handle* h, uint8_t** data, int* length);
int slr_thumbs(slr_handle* h, ThumbItem* out, int capacity);
int slr_thumb_ex(slr_handle* h, int index, uint8_t** data, int* length);

/* Decoding straight into the caller's memory, in three steps:
 * slr_unpack reads the raw data and lets go of the input: LibRaw reads
 * nothing more, so a buffer given to slr_open_buffer may be released (the
 * thumbnail calls then fail). slr_develop develops as slr_process does, gives
 * the raw data back and reports the image's size; the handle develops once.
 * slr_copy_image then writes the image into out: height rows of
 * width * colors samples, tightly packed; capacity is out's size in bytes. */
int slr_unpack(slr_handle* h);
int slr_develop(slr_handle* h, const slr_process_opts* opts, int* width, int* height, int* colors, int* bits);
int slr_copy_image(slr_handle* h, void* out, size_t capacity);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(slr_info) == 208);
static_assert(offsetof(slr_info, iso) == 28);
static_assert(offsetof(slr_info, timestamp) == 48);
static_assert(offsetof(slr_info, cam_mul) == 56);
static_assert(offsetof(slr_info, make) == 72);
static_assert(offsetof(slr_info, model) == 136);
static_assert(offsetof(slr_info, has_thumbnail) == 200);
static_assert(sizeof(slr_process_opts) == 32);
static_assert(offsetof(slr_process_opts, bright) == 24);
static_assert(sizeof(ThumbItem) == 20);
#endif

#endif /* SELVANO_RAW_H */
