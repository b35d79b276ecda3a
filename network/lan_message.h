#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "network/guid.h"
#include "network/job_number_row.h"

namespace selvano {

enum class LanMessageType : std::uint8_t {
    Query = 1,
    Status = 2,
    Claim = 3,
    Conflict = 4,
    Commit = 5,
    Release = 6,
    Pulse = 7,
    JobSaved = 8,
};

// A job folder saved to the shared archive, as announced on the LAN.
struct JobSavedAnnouncement {
    std::string JobNo;         // full job number, sub-job suffix included
    std::string RelativePath;  // job folder relative to the archive root
    std::string ArchiveId;     // empty when the sender has no archive id
    std::chrono::sys_time<std::chrono::milliseconds> UpdatedAt{};
    // The header's sender on an opened announcement; empty on one built to send.
    Guid SenderPc;

    friend bool operator==(const JobSavedAnnouncement&, const JobSavedAnnouncement&) = default;
};

// One opened packet: the header and the body fields of its type; the fields
// of other types keep their defaults.
struct LanMessage {
    std::uint8_t Type = 0;
    Guid Sender;
    std::uint64_t Counter = 0;
    std::int64_t TimeMs = 0;
    std::uint64_t Nonce = 0;
    std::string Week;                    // Query, Status
    std::vector<JobNumberRow> Entries;   // Status to Pulse; one row for Claim to Release
    std::optional<JobSavedAnnouncement> Saved;
    std::uint32_t QueryId = 0;           // Query, Status
    std::int32_t HighestSeq = -1;        // Status
    bool Full = false;                   // Status; true only for the byte 1

    friend bool operator==(const LanMessage&, const LanMessage&) = default;
};

}  // namespace selvano
