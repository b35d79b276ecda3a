/*
 * Turns the kernel's mountinfo text into a list of mounts and tests whether a path lies under a
 * folder. Read picks the source path under a lock, loads the whole file and hands it to Parse,
 * which splits each line into fields and decodes the escapes only afterwards, so an escaped blank
 * cannot split a field.
 */
#include "archive/mount_table.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/base/errors.h"

namespace selvano {
namespace {

std::mutex sourceLock;
std::string sourcePath;  // empty: the kernel's table

// mountinfo writes blank, tab, line feed and backslash as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The first digit stops at 3 so that the value fits one byte. \040 gives 0*64 + 4*8 + 0 =
        // 32, a blank; an incomplete escape is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The views point into the line and must not outlive its text.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::vector<MountEntry> MountTable::Parse(std::string_view mountinfo) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::vector<MountEntry> out;
    while (!mountinfo.empty()) {
        const std::size_t end = mountinfo.find('\n');
        const std::string_view line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view{} : mountinfo.substr(end + 1);
        const auto f = Fields(line);
        // The number of optional fields varies, so the dash is searched from index 6. In "25 1 8:1
        // / /data rw shared:5 - ext4 /dev/sda1 rw" it is field 7, which puts the type at 8 and the
        // source at 9.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 6 || dash + 2 >= f.size()) continue;
        MountEntry e;
        e.MountPoint = Unescape(f[4]);
        e.FsType = Unescape(f[dash + 1]);
        e.Source = Unescape(f[dash + 2]);
        if (e.MountPoint.empty() || e.MountPoint.front() != '/') continue;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<MountEntry> MountTable::Read() {
    std::string path;
    {
        // Only the path is copied under the lock; the file is read without it.
        std::lock_guard lock(sourceLock);
        path = sourcePath.empty() ? "/proc/self/mountinfo" : sourcePath;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw IoError(path + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw IoError(path + ": " + std::strerror(EIO));
    return Parse(text.str());
}

void MountTable::SetSource(std::string path) {
    std::lock_guard lock(sourceLock);
    sourcePath = std::move(path);
}

// "/" shrinks to an empty folder, so the first character of the path must then be the slash. For
// "/mnt/a" and "/mnt/ab", the character at index 6 is b, and the answer is false.
bool MountHolds(std::string_view folder, std::string_view path) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace selvano
