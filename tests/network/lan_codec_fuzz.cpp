// libFuzzer target for everything that reads bytes from the LAN: TryOpen on
// the raw input, the body readers behind a valid MAC, the readers on their
// own, and the number table parser.

#include <cstdlib>
#include <vector>

#include "core/base/errors.h"
#include "network/job_number_store.h"
#include "network/lan_codec.h"

using namespace selvano;

namespace {

const LanCodec& Codec() {
    static const LanCodec codec = [] {
        std::vector<std::uint8_t> lanKey(32, 0x42);
        return LanCodec(Wire::DeriveKey(lanKey, "abc"), LanCodec::StudioBytes("abc"));
    }();
    return codec;
}

template <typename F>
void Read(std::span<const std::uint8_t> bytes, F f) {
    try {
        Wire::Reader r(bytes);
        f(r);
    } catch (const InvalidDataError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const LanCodec& codec = Codec();

    LanMessage message;
    (void)codec.TryOpen(input, message);

    // The first byte picks a type (some outside 1 to 8); the rest is the body.
    if (!input.empty() && input.size() - 1 <= LanCodec::MaxPacket - LanCodec::MinPacket) {
        const auto type = static_cast<std::uint8_t>(input[0] % 10);
        const auto packet = codec.Seal(type, Guid{}, 1, 2, 3, [&](Wire::Writer& w) { w.Bytes(input.subspan(1)); });
        const LanOpenResult r = codec.TryOpen(packet, message);
        // Our own sealed packet is never foreign or forged.
        if (r != LanOpenResult::Opened && r != LanOpenResult::Malformed) std::abort();
        if (r == LanOpenResult::Opened && message.Type != type) std::abort();
    }

    Read(input, [](Wire::Reader& r) { (void)LanCodec::ReadDurum(r); });
    Read(input, [](Wire::Reader& r) { (void)LanCodec::ReadEntries(r); });
    Read(input, [](Wire::Reader& r) { (void)Wire::ReadEntry(r); });
    Read(input, [](Wire::Reader& r) {
        while (r.Remaining() > 0) (void)r.Str();
    });

    try {
        (void)FileJobNumberStore::FromJson({reinterpret_cast<const char*>(data), size});
    } catch (const InvalidDataError&) {
    }
    return 0;
}
