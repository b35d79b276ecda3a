#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/time_stamp.h"

namespace selvano {

// The carrier's proof that a local job folder is copied and verified in the
// archive: the file ".arsivde.json" in the local folder (never in the archive
// copy). It holds while TarifSha equals the hash of the folder's current
// tarif.json; a record saved later makes it stale.
struct MoverMarker {
    static constexpr const char* FileName = ".arsivde.json";

    TimeStamp VerifiedAt;
    std::string ArchiveId;  // empty when the archive had no readable identity
    std::string TarifSha;
    std::int32_t Files = 0;
    std::int64_t Bytes = 0;

    bool operator==(const MoverMarker&) const = default;

    // The file's exact bytes: indented JSON, no final line break.
    std::string ToJson() const;

    // The marker in a file's content, or none (see Read). Never throws.
    static std::optional<MoverMarker> Parse(std::string_view json);

    // The marker of a job folder, or none when it is missing, unreadable or
    // malformed (a missing key, a wrong kind, a bad time, a number that does not
    // fit). Never throws. Used by both programs.
    static std::optional<MoverMarker> Read(const std::string& jobFolder);

    // Writes the marker crash-safely with read-back; failures of the write
    // reach the caller (IoError). Used by the carrier.
    static void Write(const std::string& jobFolder, const MoverMarker& marker);
};

}  // namespace selvano
