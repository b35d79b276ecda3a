// A shim with every export but a different interface number.
#include "rawshim/selvano_raw.h"

extern "C" {
// Lookups of these exports by name succeed, so this number is what a loader has to go by when it
// turns the library down.
int slr_abi(void) { return 3; }
const char* slr_libraw_version(void) { return "0.0-test"; }
const char* slr_strerror(int) { return "test"; }
// Fails both ways at once, a code in err and a null handle, so no handle ever comes from here. The
// write to err is unconditional, so callers must pass a real pointer.
slr_handle* slr_open_utf8(const char*, int* err) {
    *err = -2;
    return nullptr;
}
void slr_close(slr_handle*) {}
int slr_info_get(slr_handle*, slr_info*) { return 0; }
int slr_process(slr_handle*, const slr_process_opts*, uint8_t**, int*, int*, int*, int*) { return -1; }
int slr_thumbs(slr_handle*, ThumbItem*, int) { return 0; }
int slr_thumb_ex(slr_handle*, int, uint8_t**, int*) { return -1; }
slr_handle* slr_open_buffer(const void*, size_t, int* err) {
    *err = -2;
    return nullptr;
}
int slr_unpack(slr_handle*) { return -1; }
int slr_develop(slr_handle*, const slr_process_opts*, int*, int*, int*, int*) { return -1; }
int slr_copy_image(slr_handle*, void*, size_t) { return -1; }
}
