/*
 * Gives tests a throwaway folder, a tmpfs mounted on such a folder, and helpers that write and
 * read whole files. TmpfsMount owns a TempFolder, so its destructor unmounts first and the folder
 * is removed after that. Failures are kept as state, an empty Path() or a text in Error(), so a
 * test checks Mounted() before it uses the mount.
 */
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace selvano::testing {

// A fresh folder below /tmp, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/selvano-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        // mkdtemp returns null on failure; the empty path then tells the destructor and TmpfsMount
        // that there is no folder.
        path_ = made != nullptr ? made : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A tmpfs mounted on a folder of its own for the life of the object. Mounting
// needs root; Error() says why it did not work.
class TmpfsMount {
public:
    explicit TmpfsMount(const std::string& options, unsigned long flags = 0) {
        if (folder_.Path().empty()) {
            error_ = "no temporary folder";
            return;
        }
        if (::mount("tmpfs", folder_.Path().c_str(), "tmpfs", flags, options.c_str()) != 0) {
            error_ = std::string("mount tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~TmpfsMount() {
        // A plain unmount fails while a file on the mount is in use; MNT_DETACH then takes it out
        // of the tree at once, so folder_ can be removed next.
        if (mounted_ && ::umount2(folder_.Path().c_str(), 0) != 0) ::umount2(folder_.Path().c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return folder_.Path(); }

private:
    TempFolder folder_;
    bool mounted_ = false;
    std::string error_;
};

inline void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace selvano::testing
