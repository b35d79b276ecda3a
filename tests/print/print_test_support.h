/*
 * Gives a test its own new folder and deletes it with its contents when the object goes out of
 * scope.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace selvano::test {

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X in place, so it needs a writable string, and the final name
        // is known only afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path() / "selvano-print-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time, and while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace selvano::test
