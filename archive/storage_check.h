#pragma once

#include <string>
#include <string_view>

namespace selvano {

// Whether a path lies on a network share (the job index refuses one for its
// database, the archive-root self-test reports it). Thread-safe.
struct StorageCheck {
    // True for "//..." and "\\..." paths (type "UNC") and for paths on a mount
    // of a network file system (cifs, nfs4, fuse.sshfs, ...). `type` receives
    // the file-system type of the mount holding the path, empty when none was
    // found. Never throws: an unreadable mount table gives false.
    static bool IsNetworkPath(std::string_view path, std::string& type);
};

}  // namespace selvano
