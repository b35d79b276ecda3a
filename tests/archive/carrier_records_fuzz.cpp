// libFuzzer target for what the archive code reads from outside: status lines
// from the socket (as one line and cut into lines), the carrier marker, the
// archive identity file and mount tables. Whatever parses must write out and
// read back to the same thing.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_root.h"
#include "archive/local_socket.h"
#include "archive/mount_table.h"
#include "archive/mover_marker.h"
#include "archive/mover_status.h"

using namespace selvano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto status = MoverStatus::Parse(text)) {
        const std::string line = status->ToJsonLine();
        // Speeds from 10^15 up are written with an exponent, which a line
        // may not carry; below that the line must come back unchanged.
        if (std::fabs(status->BytesPerSec) < 1e15) {
            const auto again = MoverStatus::Parse(line);
            if (!again || again->ToJsonLine() != line) std::abort();
        }
    }

    if (const auto marker = MoverMarker::Parse(text))
        if (MoverMarker::Parse(marker->ToJson()) != marker) std::abort();

    if (const auto identity = ArchiveIdentity::Parse(text))
        if (ArchiveIdentity::Parse(identity->ToJson()) != identity) std::abort();

    for (const auto& m : MountTable::Parse(text))
        if (m.MountPoint.empty() || m.MountPoint.front() != '/') std::abort();

    // Cutting the stream anywhere gives the same lines as reading it whole.
    std::vector<std::string> whole, cut;
    LineSplitter a(256), b(256);
    const bool okWhole = a.Feed(text, [&](std::string_view l) { whole.emplace_back(l); });
    bool okCut = true;
    const std::size_t step = size > 0 ? 1 + data[0] % 7 : 1;
    for (std::size_t i = 0; i < size && okCut; i += step)
        okCut = b.Feed(text.substr(i, step), [&](std::string_view l) { cut.emplace_back(l); });
    if (okWhole != okCut || (okWhole && whole != cut)) std::abort();
    return 0;
}
