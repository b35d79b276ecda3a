/*
 * Reads whole files through RegularFile and joins a folder with a file name, adding a slash only
 * where the folder does not end in one.
 */
#include "archive/file_bytes.h"

#include "core/base/regular_file.h"

namespace selvano {

std::optional<std::string> ReadFileBytes(const std::string& path, bool missingIsNone) {
    return RegularFile::Read(path, missingIsNone);
}

std::string PathIn(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out = folder;
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace selvano
