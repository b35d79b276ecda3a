// Crash-safe copies and hashing of photo-size files in the temporary folder.
// The floor, timed in the same run, is a plain read/write copy of the same
// bytes with one fsync and no hashing; "x_floor" is the ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/atomic_file.h"
#include "core/hash/sha256.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first call creates the folder and later calls return the same path. mkdtemp replaces the six
// X's inside the string itself, so the pattern becomes the real path. Without a folder no
// benchmark can work, hence the abort.
const std::string& Folder() {
    static const std::string dir = [] {
        std::string pattern = (fs::temp_directory_path() / "selvano-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

// Writes the source on first use and finds it again by its size in the name, so benchmarks of
// equal size share one file. The fixed seed repeats the same bytes in every process.
std::string Source(std::size_t bytes) {
    std::string path = Folder() + "/src-" + std::to_string(bytes);
    if (!fs::exists(path)) {
        std::string data(bytes, '\0');
        std::mt19937_64 rng(1);
        // Fills whole 8-byte words; a shorter tail would stay zero. Sizes here are multiples of 1
        // MiB, so there is no tail.
        for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
            auto v = rng();
            std::memcpy(data.data() + i, &v, 8);
        }
        AtomicFile::WriteAllText(path, data);
    }
    return path;
}

// The time covers opening, the buffer's allocation, fsync and closing as well as the copying.
double PlainCopySeconds(const std::string& from, const std::string& to) {
    auto t0 = Clock::now();
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(1 << 20);
    for (ssize_t r; (r = ::read(in, buf.data(), buf.size())) > 0;)
        if (::write(out, buf.data(), static_cast<std::size_t>(r)) != r) break;
    ::fsync(out);
    ::close(out);
    ::close(in);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_CopyVerified(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const std::string src = Source(bytes), dst = Folder() + "/dst";
    double floor = 1e9;
    // The fastest of three copies is kept, so one slow disk write does not raise the floor and
    // make x_floor look better.
    for (int i = 0; i < 3; ++i) floor = std::min(floor, PlainCopySeconds(src, dst + ".plain"));
    const std::string expected = AtomicFile::Sha256File(src);
    double total = 0;
    bool ok = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::string h = AtomicFile::CopyVerified(src, dst);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        // One mismatch keeps ok false through all later iterations; the error is raised once,
        // after the loop.
        ok = ok && h == expected;
    }
    if (!ok) state.SkipWithError("copy hash differs from the source hash");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["floor_ms"] = floor * 1e3;
    // Mean seconds per copy over the floor: a mean of 30 ms against 10 ms gives 3.
    state.counters["x_floor"] = total / static_cast<double>(state.iterations()) / floor;
}

void BM_Sha256File(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const std::string src = Source(bytes);
    std::string first;
    for (auto _ : state) {
        std::string h = AtomicFile::Sha256File(src);
        if (first.empty()) first = h;
        else if (h != first) state.SkipWithError("hash changed between reads");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_CopyVerified)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256File)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace selvano

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code, a failed removal does not throw and the exit status stays 0.
    std::error_code ec;
    std::filesystem::remove_all(selvano::Folder(), ec);
    return 0;
}
