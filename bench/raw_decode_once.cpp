// One raw decode in a process of its own, for raw_bench to time and to read
// its peak memory beside dcraw_emu's: raw_decode_once FILE HALF [MODE]
// (HALF 1 or 0). MODE "import" runs the source import without the rendering
// (reading, hashing and decoding); "process" the shim's one-call decode of
// the file by its path with a copy of LibRaw's memory image (for comparison);
// none the binding's decode.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/import/importer.h"
#include "core/import/raw_libraw.h"
#include "core/import/raw_native.h"

int main(int argc, char** argv) {
    using namespace selvano;
    if (argc < 3) {
        std::fprintf(stderr, "usage: raw_decode_once FILE HALF [import]\n");
        return 2;
    }
    const bool half = std::strcmp(argv[2], "0") != 0;
    try {
        if (argc > 3 && std::strcmp(argv[3], "import") == 0) {
            ImportOptions options;
            options.RawHalfSize = half;
            options.RawRender = false;
            const ImportResult r = Importer::Load(argv[1], options);
            return r.Image.Rgb16().empty() ? 1 : 0;
        }
        if (argc > 3 && std::strcmp(argv[3], "process") == 0) {
            if (!LibRaw::IsAvailable()) return 1;
            int err = 0;
            const RawHandle h(LibRawNative::OpenUtf8(argv[1], err));
            if (h.Get() == nullptr) return 1;
            const slr_process_opts opts{half ? 1 : 0, 1, 16, 1, 1, 0, 1.0f, -1};
            std::uint8_t* data = nullptr;
            int w = 0, ht = 0, colors = 0, bits = 0;
            if (LibRawNative::Process(h.Get(), opts, data, w, ht, colors, bits) != 0) return 1;
            PixelVector<std::uint16_t> copy(static_cast<std::size_t>(w) * ht * 3);
            std::memcpy(copy.data(), data, copy.size() * sizeof(std::uint16_t));
            return 0;
        }
        RawDecodeOptions options;
        options.HalfSize = half;
        const RawDecode d = LibRaw::DecodeSamples(argv[1], options);
        return d.Samples.empty() ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
