#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/time_stamp.h"

namespace selvano {

// One entry of a job's delivery log.
struct DeliveryEntry {
    TimeStamp Ts = ZeroTime();
    std::string Kind;    // "baski", "tekrar-baski", "dosya", "dijital", ...
    std::string Detail;
    std::string Status = "tamam";  // "tamam", "hata" or "bekliyor"
    std::optional<std::string> Quality;
    std::optional<std::string> RecipientMasked;
    std::optional<TimeStamp> ConsentAt;
    std::optional<TimeStamp> ExpiresAt;
    std::optional<std::string> DeliveryId;

    bool operator==(const DeliveryEntry&) const = default;

    // 0001-01-01T00:00:00+00:00, the time of an entry without "ts".
    static TimeStamp ZeroTime();
};

// The delivery log "gonderim.json" of a job folder. Holds no lock: one writer
// per job folder at a time (JobArchive::AddDelivery).
struct DeliveryLog {
    static constexpr const char* FileName = "gonderim.json";

    // The entries in file order. A missing log, and one that is not a valid
    // log (bad JSON, no "entries" array, a bad time), read as empty. Failures
    // of reading the file itself throw IoError.
    static std::vector<DeliveryEntry> Read(const std::string& jobFolder);

    // Adds entry at the end and rewrites the log crash-safely. A log that
    // cannot be read as one is first renamed to "gonderim.json.bozuk-" + the
    // local time (yyyyMMdd-HHmmss), never deleted, and the new log starts
    // with entry alone; the kept file's path is returned then. Throws IoError.
    static std::optional<std::string> Append(const std::string& jobFolder, const DeliveryEntry& entry);

    // The log's exact bytes for the entries.
    static std::string ToJson(const std::vector<DeliveryEntry>& entries);

    // The display label of a kind word; unknown words come back unchanged.
    static std::string Kind(std::string_view kind);

    // "a•••@example.com": first character, three bullets, the part from the
    // first at sign; "•••" without a usable at sign.
    static std::string MaskEmail(std::string_view address);
};

}  // namespace selvano
