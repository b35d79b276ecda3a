// Helper process of the crash test: over the index in <dir>, opens jobs on
// <large file> and opens and processes jobs on <photo>, one after the other,
// until it is killed. Prints one byte once the engine is ready.
#include <unistd.h>

#include <string>

#include "tests/services/job_test_support.h"

using namespace selvano;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::filesystem::path dir = argv[1];
    auto engine = test::MakeProcessor(dir / "models", 2);
    test::JobWorld world(dir, engine.get());
    JobService jobs = world.Service();
    if (write(1, "r", 1) != 1) return 3;
    for (;;) {
        jobs.Open(world.Package("biyo4"), 1, argv[2], std::nullopt, std::nullopt);
        JobContext job = jobs.Open(world.Package("karisik"), 1, argv[3], std::nullopt, std::nullopt);
        jobs.Process(job, nullptr);
        if (job.Error) return 4;
    }
}
