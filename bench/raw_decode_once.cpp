// One raw decode in a process of its own, for raw_bench to time and to read
// its peak memory beside dcraw_emu's: raw_decode_once FILE HALF [import]
// (HALF 1 or 0). "import" runs the source import without the rendering
// (reading, hashing and decoding), else the binding's decode alone.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/import/importer.h"
#include "core/import/raw_libraw.h"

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
        RawDecodeOptions options;
        options.HalfSize = half;
        const RawDecode d = LibRaw::DecodeSamples(argv[1], options);
        return d.Samples.empty() ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
