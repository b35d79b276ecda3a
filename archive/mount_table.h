#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace selvano {

// One mounted file system as the kernel lists it.
struct MountEntry {
    std::string MountPoint;  // absolute folder, escapes decoded
    std::string FsType;      // e.g. "ext4", "fuse.sshfs"
    std::string Source;      // device or share, e.g. "//nas/arsiv"

    bool operator==(const MountEntry&) const = default;
};

// The process's mount table, read from /proc/self/mountinfo in the kernel's
// order. Thread-safe.
struct MountTable {
    // Parses mountinfo text; malformed lines are skipped.
    static std::vector<MountEntry> Parse(std::string_view mountinfo);

    // Reads and parses the current source; throws IoError when it cannot be
    // read.
    static std::vector<MountEntry> Read();

    // Replaces the file Read takes the table from (tests feed fabricated
    // tables); an empty path restores /proc/self/mountinfo.
    static void SetSource(std::string path);
};

// Whether `path` is `folder` or lies below it, comparing whole path components
// ("/mnt/a" holds "/mnt/a/x" but not "/mnt/ab"). Trailing slashes of the folder
// are ignored, so "/" holds every absolute path.
bool MountHolds(std::string_view folder, std::string_view path);

}  // namespace selvano
