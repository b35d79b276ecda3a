// LAN packet sealing and opening at the largest sizes. The floor is the bare
// HMAC-SHA256 over the same bytes in the same run, reported as "x_hmac".

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <vector>

#include "network/lan_codec.h"

namespace selvano {
namespace {

using Clock = std::chrono::steady_clock;

// Built on the first call and then shared, so the key is derived once per process and packets
// sealed by one benchmark helper open under the same key in another.
const LanCodec& Codec() {
    static const LanCodec codec(Wire::DeriveKey(std::vector<std::uint8_t>(32, 7), "abc"), LanCodec::StudioBytes("abc"));
    return codec;
}

// Fills the list to the codec's maximum with distinct rows: i = 0 gives Seq 1 and i = 1 gives Seq
// 2 with a stamp one millisecond later.
std::vector<JobNumberRow> Rows() {
    std::vector<JobNumberRow> rows(LanCodec::MaxEntries);
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        rows[i].Week = "2507";
        rows[i].Seq = i + 1;
        rows[i].Owner = Guid::New();
        rows[i].StampMs = 1'750'000'000'000 + i;
    }
    return rows;
}

// Writes the same body fields in the same order as BM_SealStatus28. Change both together, or
// sealing and opening no longer measure the same packet.
std::vector<std::uint8_t> StatusPacket() {
    const auto rows = Rows();
    return Codec().Seal(2, Guid::New(), 1, 2, 3, [&](Wire::Writer& w) {
        w.Week("2507");
        w.U8(1);
        w.U32(0);
        w.I32(28);
        LanCodec::WriteEntries(w, rows);
    });
}

// Average seconds of one bare HMAC over n bytes.
double HmacSeconds(std::size_t n) {
    std::vector<std::uint8_t> data(n, 1);
    std::uint8_t key[32] = {};
    std::uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // Averaging over many rounds evens out clock resolution: 0.1 s in total would mean 5 µs per
    // HMAC.
    constexpr int kRounds = 20000;
    const auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        HMAC(EVP_sha256(), key, sizeof key, data.data(), data.size(), out, &len);
        benchmark::DoNotOptimize(out);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / kRounds;
}

// Reads the clock itself, so everything since t0 counts; take t0 directly before the loop, after
// any setup.
double PerIteration(Clock::time_point t0, const benchmark::State& state) {
    return std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
}

void BM_SealStatus28(benchmark::State& state) {
    const auto rows = Rows();
    // Rows and sender are made before t0, which keeps Guid generation out of the figure.
    const Guid sender = Guid::New();
    std::size_t size = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        auto p = Codec().Seal(2, sender, 1, 2, 3, [&](Wire::Writer& w) {
            w.Week("2507");
            w.U8(1);
            w.U32(0);
            w.I32(28);
            LanCodec::WriteEntries(w, rows);
        });
        size = p.size();
        benchmark::DoNotOptimize(p.data());
    }
    state.counters["x_hmac"] = PerIteration(t0, state) / HmacSeconds(size - LanCodec::MacSize);
}
BENCHMARK(BM_SealStatus28);

void BM_TryOpenStatus28(benchmark::State& state) {
    const auto packet = StatusPacket();
    LanMessage m;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        if (Codec().TryOpen(packet, m) != LanOpenResult::Opened) state.SkipWithError("did not open");
        benchmark::DoNotOptimize(m.Entries.data());
    }
    // The MAC's own bytes are subtracted because the floor hashes only what precedes it. Opening
    // in 6 µs against a 4 µs HMAC would report 1.5.
    state.counters["x_hmac"] = PerIteration(t0, state) / HmacSeconds(packet.size() - LanCodec::MacSize);
}
BENCHMARK(BM_TryOpenStatus28);

// A forged packet is refused after the MAC alone.
void BM_TryOpenBadMac(benchmark::State& state) {
    auto packet = StatusPacket();
    // Flipping one bit always changes the byte, for example 0x40 to 0x41, while the packet keeps
    // its length.
    packet.back() ^= 1;
    LanMessage m;
    for (auto _ : state) {
        if (Codec().TryOpen(packet, m) != LanOpenResult::BadMac) state.SkipWithError("not refused");
    }
}
BENCHMARK(BM_TryOpenBadMac);

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
