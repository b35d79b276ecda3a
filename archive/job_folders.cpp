/*
 * Finds job folders by listing the year, week and job levels of a base as each is reached, and
 * deletes them in two stages. Walk and FinishRemovals share one pass over the weeks and part its
 * entries by name: Walk skips the marked names that Remove gives, and FinishRemovals deletes just
 * those. Nothing is kept in memory between calls, so the marked name on disk is what links an
 * interrupted Remove to a later FinishRemovals.
 */
#include "archive/job_folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "archive/atomic_file.h"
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
        // A separate code, so an entry whose type cannot be read is left out while the listing
        // goes on.
        std::error_code typeError;
        if (it->is_directory(typeError)) out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

constexpr std::string_view kRemovalSuffix = ".silinir";

bool IsRemoval(const std::string& name) { return name.starts_with('.') && name.ends_with(kRemovalSuffix); }

// Year and week folders of base, in walk order.
template <typename F>
void ForEachWeek(const std::string& base, F&& f) {
    for (const auto& year : SubFolders(base)) {
        if (!JobFolders::IsYearName(NameOf(year))) continue;
        for (const auto& week : SubFolders(year))
            if (NameOf(week).starts_with('W')) f(week);
    }
}

}  // namespace

bool JobFolders::IsYearName(const std::string& name) {
    return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void JobFolders::Walk(const std::string& base, const std::function<void(const std::string&)>& visit) {
    ForEachWeek(base, [&](const std::string& week) {
        for (const auto& job : SubFolders(week)) {
            std::error_code ec;
            // The name is tested as well as the file, because a half-removed folder can still hold
            // its tarif.json.
            if (!IsRemoval(NameOf(job)) && fs::is_regular_file(fs::path(job) / JobTarif::FileName, ec)) visit(job);
        }
    });
}

bool JobFolders::Remove(const std::string& folder) {
    const fs::path path(folder);
    const fs::path parent = path.parent_path();
    std::string name(1, '.');
    name += path.filename().string();
    name += kRemovalSuffix;
    const fs::path marked = parent / name;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // Tested before ec, since a missing path may set ec too. The link itself is examined, so a
    // dangling link still counts as present.
    if (status.type() == fs::file_type::not_found) return true;
    if (ec) return false;
    // An older leftover under the same name goes first, or the rename fails.
    fs::remove_all(marked, ec);
    if (ec) return false;
    fs::rename(path, marked, ec);
    if (ec) return false;
    // The rename should be on disk before the contents start to go; otherwise a crash could bring
    // back the old name with files missing.
    AtomicFile::FsyncDirectory(parent.string());
    fs::remove_all(marked, ec);
    return !ec;
}

std::int32_t JobFolders::FinishRemovals(const std::string& base) {
    std::int32_t done = 0;
    ForEachWeek(base, [&](const std::string& week) {
        for (const auto& job : SubFolders(week)) {
            if (!IsRemoval(NameOf(job))) continue;
            std::error_code ec;
            fs::remove_all(job, ec);
            // A folder that fails here is not counted and keeps its marked name for the next call.
            if (!ec) ++done;
        }
    });
    return done;
}

std::vector<std::string> JobFolders::List(const std::string& base) {
    std::vector<std::string> out;
    Walk(base, [&](const std::string& folder) { out.push_back(folder); });
    return out;
}

}  // namespace selvano
