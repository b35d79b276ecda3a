/*
 * Decides whether a path is on a network share from the path's own form, or else from the
 * file-system type of the mount that holds it. The path is made absolute first, because it is
 * matched against mount folders. The winning mount's type is reported even when it is not a
 * network one.
 */
#include "archive/storage_check.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "archive/mount_table.h"
#include "core/base/errors.h"

namespace selvano {
namespace {

// Compared whole and after lowering the mount's type, so entries must be lower case; "fuse.sshfs"
// matches, plain "fuse" does not.
constexpr std::array<std::string_view, 13> kNetworkTypes = {
    "smbfs", "nfs", "nfs4", "cifs", "smb2", "smb3", "afpfs",
    "webdav", "davfs", "fuse.sshfs", "9p", "ncpfs", "fuse.smbnetfs"};

bool IsUnc(std::string_view p) {
    return p.size() >= 2 && ((p[0] == '\\' && p[1] == '\\') || (p[0] == '/' && p[1] == '/'));
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

}  // namespace

bool StorageCheck::IsNetworkPath(std::string_view path, std::string& type) {
    type.clear();
    if (IsUnc(path)) {
        type = "UNC";
        return true;
    }
    try {
        const std::string full = std::filesystem::absolute(std::filesystem::path(path)).string();
        if (full.size() >= 2 && full[0] == '\\' && full[1] == '\\') {
            type = "UNC";
            return true;
        }
        // Points into mounts, which must stay unchanged while it is used. If / and /mnt/nas both
        // hold the path, lengths 1 and 8 make /mnt/nas win.
        const MountEntry* best = nullptr;
        std::size_t bestLength = 0;
        const auto mounts = MountTable::Read();
        for (const auto& m : mounts) {
            if (!MountHolds(m.MountPoint, full)) continue;
            // Longest mount folder wins; of equal ones the later listed, which
            // is the one mounted over the others and so the one in use.
            const std::size_t length = m.MountPoint.size();
            if (best == nullptr || length >= bestLength) {
                best = &m;
                bestLength = length;
            }
        }
        if (best == nullptr) return false;
        type = best->FsType;
        const std::string lower = Lower(type);
        return std::find(kNetworkTypes.begin(), kNetworkTypes.end(), lower) != kNetworkTypes.end();
    } catch (const IoError&) {
        return false;
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

}  // namespace selvano
