#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_manifest.h"

namespace selvano {

enum class UpdateCheckStatus : std::int32_t {
    UpToDate = 0,
    Available = 1,
    NoRelease = 2,
    Network = 3,
    Invalid = 4,
    ForeignUrl = 5,
    NoFileForPlatform = 6,
};

std::string_view UpdateCheckStatusName(UpdateCheckStatus s);

// The outcome of one update check. Detail is a short English reason for the
// log.
struct UpdateCheckResult {
    UpdateCheckStatus Status = UpdateCheckStatus::UpToDate;
    std::optional<UpdateManifest> Manifest;
    std::optional<UpdateFile> File;
    std::optional<std::string> Detail;

    bool operator==(const UpdateCheckResult&) const = default;
    bool IsAvailable() const { return Status == UpdateCheckStatus::Available && Manifest && File; }
};

}  // namespace selvano
