#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace selvano {

// The whole file; none when it does not exist and missingIsNone is set. A
// FIFO, device or folder is refused at once ("düz bir dosya değil").
// IoError "dosya okunamadı: <path>: <reason>" for every other failure.
std::optional<std::string> ReadFileBytes(const std::string& path, bool missingIsNone = true);

// A folder path joined with a file name ("" gives the name alone).
std::string PathIn(const std::string& folder, std::string_view name);

}  // namespace selvano
