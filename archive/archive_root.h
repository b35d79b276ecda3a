#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/time_stamp.h"

namespace selvano {

// The permanent identity of an archive: the file ".selvano-arsiv" in its base
// folder (the folder "Selvano" below the archive root).
struct ArchiveIdentity {
    std::string Id;  // random, 8-4-4-4-12 lower-case hex
    std::string Studio;
    TimeStamp Created;
    std::string CreatedBy;  // host name up to its first dot

    bool operator==(const ArchiveIdentity&) const = default;

    // The file's exact bytes: indented JSON, no final line break.
    std::string ToJson() const;

    // The identity in a file's content, or none when it is not one (see
    // ArchiveRoot::ReadIdentity). Never throws.
    static std::optional<ArchiveIdentity> Parse(std::string_view json);
};

// One line of the self-test of a candidate root.
struct RootCheck {
    std::string Name;
    std::string Level;  // "ok", "warn", "fail" or "info"
    std::string Detail;

    bool operator==(const RootCheck&) const = default;
};

// Finding, creating and checking the archive. Stateless and thread-safe; the
// volume list and the network check read the process's mount table.
struct ArchiveRoot {
    static constexpr const char* BaseName = "Selvano";
    static constexpr const char* IdentityFileName = ".selvano-arsiv";

    // The identity in `baseFolder`, or none when it is missing or unreadable.
    // Never throws.
    static std::optional<ArchiveIdentity> ReadIdentity(const std::string& baseFolder);

    // The identity under root, created (with the base folder) when there is
    // none yet; an existing one is returned untouched. Failures of the folder
    // creation and of the verified write reach the caller.
    static ArchiveIdentity Init(const std::string& root, const std::string& studio);

    // The archive base to use: root/Selvano when its identity matches
    // `archiveId` (or no id is given), else the first volume folder that holds
    // the archive with that id (at the root's place on the volume, or at the
    // volume's top). Empty root or id count as none. Never creates anything.
    static std::optional<std::string> Resolve(const std::optional<std::string>& root,
                                              const std::optional<std::string>& archiveId);

    // Whether the folder exists; failures count as no.
    static bool SafeExists(const std::string& folder);

    // The absolute root without its leading "/"; "" for an empty root.
    static std::string RelativeToVolume(const std::optional<std::string>& root);

    // Where archive disks may be mounted: the mount folders, then the entries
    // of /Volumes and /mnt, then the disks below /media/<user> and
    // /run/media/<user>; no duplicates.
    static std::vector<std::string> Volumes();

    // The self-test lines for a candidate root. Works in its own randomly named
    // folder below the base and removes it; the base stays. I/O and access
    // failures become "fail" lines.
    static std::vector<RootCheck> Test(const std::string& root);

    // Free bytes for the user on the mounted file system holding path, or -1
    // when no mount holds it. A failing space query throws IoError.
    static std::int64_t FreeBytes(const std::string& path);
};

}  // namespace selvano
