// Helper process of the crash test: opens the index in <index dir> with the
// buffer <buffer dir>, makes sure eight jobs exist, prints one byte, then
// updates the jobs in a loop until it is killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "archive/index/job_archive.h"

using namespace selvano;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ArchiveOptions options;
    options.IndexDir = argv[1];
    options.BufferDir = argv[2];
    options.Studio = "ABC";
    JobArchive archive(options);
    std::vector<std::pair<JobTarif, std::string>> jobs;
    for (int i = 1; i <= 8; ++i) {
        std::string no = "ABC-2501-0" + std::to_string(i);
        auto row = archive.Get(no);
        if (!row) {
            jobs.push_back(archive.CreateJob(no, std::nullopt, std::nullopt));
        } else {
            std::string folder = *archive.FolderPath(*row);
            jobs.emplace_back(JobTarif::Load(folder).Record, folder);
        }
    }
    if (write(1, "r", 1) != 1) return 3;
    for (long n = 0;; ++n) {
        auto& [record, folder] = jobs[static_cast<std::size_t>(n % 8)];
        record.CustomerName = "Müşteri " + std::to_string(n);
        record.Phone = "0532 " + std::to_string(1000000 + n);
        archive.Update(record, folder, n % 3 ? "islendi" : "basildi", "döngü " + std::to_string(n));
    }
}
