#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/time_stamp.h"

namespace selvano {

struct PackageItem {
    std::string Spec;
    std::int32_t Count = 0;
    bool operator==(const PackageItem&) const = default;
};

// The package ordered for a job.
struct JobPackage {
    std::string Id;
    std::string Name;
    std::string Paper;
    std::int32_t Copies = 0;
    std::vector<PackageItem> Items;
    bool operator==(const JobPackage&) const = default;
};

// A copied source frame; File is relative to the job folder with "/".
struct JobFrame {
    std::string File;
    std::string SourceSha256;
    std::optional<std::string> RecipeFile;
    bool operator==(const JobFrame&) const = default;
};

struct JobOutput {
    std::string File;
    std::string Kind;
    std::optional<std::string> Spec;
    std::string Sha256;
    bool operator==(const JobOutput&) const = default;
};

struct JobEvent {
    TimeStamp Ts;
    std::string State;
    std::string Detail;
    bool operator==(const JobEvent&) const = default;
};

// The job record "tarif.json" of a job folder with its "tarif.json.sha256"
// sidecar in the sha256sum form.
//
// A plain mutable object, not synchronised: each caller loads its own copy,
// changes it and saves it. Save and Load are the only file access.
class JobTarif {
public:
    static constexpr const char* FileName = "tarif.json";
    static constexpr const char* SidecarName = "tarif.json.sha256";
    static constexpr const char* Schema = "selvano.is-tarif";

    enum class Integrity { Ok = 0, ShaMissing = 1, ShaMismatch = 2 };

    struct Loaded;

    // State "taslak", created and updated now.
    JobTarif();

    std::string JobNo;
    std::optional<std::string> ParentJobNo;
    std::string State;
    std::optional<std::string> CustomerName;
    std::optional<std::string> Phone;
    std::optional<JobPackage> Package;
    std::vector<JobFrame> Frames;
    std::vector<JobOutput> Outputs;
    std::vector<JobEvent> History;
    std::optional<std::string> Compliance;
    std::vector<std::string> OldJobNos;
    TimeStamp Created;
    TimeStamp Updated;

    // Sets State and Updated to now and appends the event.
    void AddEvent(const std::string& state, const std::string& detail);

    // The exact file content.
    std::string ToJsonBytes() const;
    // Throws InvalidDataError (malformed JSON, wrong kinds, unreadable times,
    // "tarif şeması tanınmadı") or KeyNotFoundError (a required member missing).
    static JobTarif Parse(std::string_view bytes);

    // Writes tarif.json, then its sidecar, both verified; returns the hash.
    // Throws IoError.
    std::string Save(const std::string& folder) const;
    // Reads and parses folder/tarif.json and checks the sidecar; a sidecar
    // problem does not stop the parse. Throws IoError when the record cannot
    // be read, and the failures of Parse.
    static Loaded Load(const std::string& folder);

    bool operator==(const JobTarif&) const = default;

private:
    static JobTarif ParseDocument(std::string_view bytes);
};

struct JobTarif::Loaded {
    JobTarif Record;
    std::string Hash;
    Integrity Check = Integrity::Ok;
};

}  // namespace selvano
