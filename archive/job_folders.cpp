#include "archive/job_folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "archive/job_tarif.h"

namespace fs = std::filesystem;

namespace selvano {

namespace {

// Sub-folders of folder (symbolic links to folders included), sorted; empty
// when folder cannot be listed.
std::vector<std::string> SubFolders(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return {};
    for (; it != end; it.increment(ec)) {
        if (ec) return {};
        std::error_code typeError;
        if (it->is_directory(typeError)) out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

bool JobFolders::IsYearName(const std::string& name) {
    return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void JobFolders::Walk(const std::string& base, const std::function<void(const std::string&)>& visit) {
    for (const auto& year : SubFolders(base)) {
        if (!IsYearName(NameOf(year))) continue;
        for (const auto& week : SubFolders(year)) {
            if (!NameOf(week).starts_with('W')) continue;
            for (const auto& job : SubFolders(week)) {
                std::error_code ec;
                if (fs::is_regular_file(fs::path(job) / JobTarif::FileName, ec)) visit(job);
            }
        }
    }
}

std::vector<std::string> JobFolders::List(const std::string& base) {
    std::vector<std::string> out;
    Walk(base, [&](const std::string& folder) { out.push_back(folder); });
    return out;
}

}  // namespace selvano
