#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_root.h"
#include "archive/atomic_file.h"
#include "archive/job_tarif.h"
#include "archive/time_stamp.h"
#include "../archive/temp_dir.h"

namespace selvano::testing {

// A settings folder with a buffer and an archive root below one temporary
// folder, and done jobs made on request.
class CarrierFixture {
public:
    CarrierFixture()
        : home_(dir_.Path() / "home"), buffer_(dir_.Path() / "buffer"), root_(dir_.Path() / "root") {
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(root_);
    }

    std::string Home() const { return home_.string(); }
    std::string BufferDir() const { return buffer_.string(); }
    std::string BufferBase() const { return (buffer_ / "Selvano").string(); }
    std::string Root() const { return root_.string(); }
    std::string ArchiveBase() const { return (root_ / "Selvano").string(); }
    std::filesystem::path Scratch() const { return dir_.Path(); }

    // Relative folder of a job: 2025/W03/<number>.
    static std::string RelFolder(const std::string& number) { return "2025/W03/" + number; }
    std::string Local(const std::string& number) const { return BufferBase() + "/" + RelFolder(number); }
    std::string Archived(const std::string& number) const { return ArchiveBase() + "/" + RelFolder(number); }

    // A job with a few files; created seconds after the epoch of the test
    // so that the queue order is the order of `age`.
    JobTarif MakeJob(const std::string& number, const std::string& state, int age = 0, std::size_t bytes = 1000) {
        const std::string folder = Local(number);
        PutFile(folder + "/kaynak/IMG_0001.JPG", Payload(number + "a", bytes));
        PutFile(folder + "/cikti/vesikalik.jpg", Payload(number + "b", bytes / 2 + 1));
        PutFile(folder + "/ana.png", Payload(number + "c", 100));
        JobTarif t;
        t.JobNo = number;
        t.State = state;
        t.Created.Utc = std::chrono::sys_days(std::chrono::year(2025) / 1 / 15) + std::chrono::seconds(age);
        t.Updated = t.Created;
        t.Save(folder);
        return t;
    }

    void SetState(const std::string& number, const std::string& state) {
        auto t = JobTarif::Load(Local(number)).Record;
        t.State = state;
        t.Save(Local(number));
    }

    void WriteSettings(const std::string& json) const { PutFile(Home() + "/ayarlar.json", json); }
    void WriteSettings(const std::string& policy, const std::string& extra) const {
        WriteSettings("{\"archive_root\":\"" + Root() + "\",\"buffer_dir\":\"" + BufferDir() +
                      "\",\"buffer_policy\":\"" + policy + "\"" + extra + "}");
    }

    static std::string Payload(const std::string& seed, std::size_t bytes) {
        std::string s(bytes, '\0');
        unsigned v = 2166136261u;
        for (char c : seed) v = (v ^ static_cast<unsigned char>(c)) * 16777619u;
        for (auto& c : s) {
            v = v * 1103515245u + 12345u;
            c = static_cast<char>(v >> 16);
        }
        return s;
    }

private:
    TempDir dir_;
    std::filesystem::path home_, buffer_, root_;
};

// Relative paths and contents of every file below a folder.
inline std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), folder).string()] = ReadFile(e.path().string());
    return out;
}

// Relative paths and SHA-256 sums of every file below a folder, temporary
// files ("*.~sv") left out: what a kill leaves beside the files is judged
// apart, and sums keep a mismatch of large files short.
inline std::map<std::string, std::string> Sums(const std::string& folder) {
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string rel = std::filesystem::relative(e.path(), folder).string();
        if (e.is_regular_file() && !rel.ends_with(AtomicFile::TempSuffix))
            out[rel] = AtomicFile::Sha256File(e.path().string());
    }
    return out;
}

// Temporary files ("*.~sv") below a folder.
inline std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().filename().string().ends_with(AtomicFile::TempSuffix)) out.push_back(e.path().string());
    return out;
}

}  // namespace selvano::testing
