// One carrier pass over 50 generated jobs of 30 MB each. The floor, timed in
// the same iteration, is `cp -r` of the same job folders followed by one
// `sha256sum` of the copied files; "x_floor" is the ratio.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "archive/archive_root.h"
#include "archive/atomic_file.h"
#include "archive/job_tarif.h"
#include "archive/mover.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 50 jobs of 5 files at 6,000,000 bytes make 1.5 GB per copy. The file size is a multiple of 8, so
// the fill loop leaves no zero tail.
constexpr int kJobs = 50;
constexpr int kFilesPerJob = 5;
constexpr std::size_t kFileBytes = 6'000'000;

// A temporary folder with the buffer and the root, removed at exit.
struct Workspace {
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "selvano-carrier-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        std::mt19937_64 rng(7);
        std::string data(kFileBytes, '\0');
        for (int j = 0; j < kJobs; ++j) {
            char number[16];
            std::snprintf(number, sizeof number, "ABC-2503-%02d", j + 1);
            const std::string folder = Buffer() + "/2025/W03/" + number;
            for (int k = 0; k < kFilesPerJob; ++k) {
                // The generator runs on across files and jobs, so the reused buffer holds
                // different bytes for each file.
                for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
                    const auto v = rng();
                    std::memcpy(data.data() + i, &v, 8);
                }
                AtomicFile::WriteAllText(folder + "/kaynak/IMG_" + std::to_string(k) + ".JPG", data);
            }
            JobTarif t;
            t.JobNo = number;
            t.State = "basildi";
            t.Save(folder);
        }
        fs::create_directories(dir + "/root");
    }
    ~Workspace() { fs::remove_all(dir); }

    std::string Buffer() const { return dir + "/buffer/Selvano"; }

    std::string dir;
};

void BM_CarrierPass(benchmark::State& state) {
    // Built once, on the first call, outside the timed sections, and destroyed at process exit,
    // which removes the folder.
    static Workspace w;
    MoverOptions options;
    // This is the parent of Buffer(), which adds the Selvano level.
    options.BufferDir = w.dir + "/buffer";
    options.Root = w.dir + "/root";
    double floorTotal = 0, passTotal = 0;
    for (auto _ : state) {
        // Each iteration starts from an empty target and without the .arsivde.json files, so that
        // the pass has all 50 jobs to copy again. The floor folder has to go too: cp -r into an
        // existing folder would nest the copy one level deeper.
        fs::remove_all(w.dir + "/root/Selvano");
        fs::remove_all(w.dir + "/floor");
        for (const auto& e : fs::recursive_directory_iterator(w.Buffer()))
            if (e.path().filename() == ".arsivde.json") fs::remove(e.path());
        ::sync();

        // The sync before each clock start writes out pending data first, so neither measurement
        // pays for the writes that came before it.
        const auto f0 = Clock::now();
        const std::string cmd = "cp -r '" + w.Buffer() + "' '" + w.dir + "/floor' && find '" + w.dir +
                                "/floor' -type f -print0 | xargs -0 sha256sum > /dev/null";
        // The shell reports the status of cp if that fails, otherwise that of xargs, the last
        // command in the pipe.
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp or sha256sum failed");
        const double floor = std::chrono::duration<double>(Clock::now() - f0).count();
        ::sync();

        const auto p0 = Clock::now();
        Mover mover(options);
        const auto copied = mover.Pass();
        const double pass = std::chrono::duration<double>(Clock::now() - p0).count();
        if (copied != kJobs) state.SkipWithError("pass did not copy every job");
        // Manual timing reports just the pass; the floor copy and the cleanup stay out of the
        // benchmark's time.
        state.SetIterationTime(pass);
        floorTotal += floor;
        passTotal += pass;
    }
    state.counters["floor_s"] = floorTotal / static_cast<double>(state.iterations());
    // Both totals cover the same iterations, so the count cancels out.
    state.counters["x_floor"] = passTotal / floorTotal;
    // The 64-bit iteration count comes first, which keeps the whole product in 64 bits: three
    // iterations make 4.5 billion bytes, too many for a 32-bit int.
    state.SetBytesProcessed(state.iterations() * kJobs * kFilesPerJob * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_CarrierPass)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace selvano

BENCHMARK_MAIN();
