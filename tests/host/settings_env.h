/*
 * Redirects the process environment to a temporary tree for the lifetime of one object. The
 * constructor creates the folders and overrides three variables, each time recording the old
 * value, and the destructor puts those values back. The environment is shared by the whole
 * process, so two live instances would override each other.
 */
#pragma once

#include <stdlib.h>

#include <string>

#include "tests/archive/temp_dir.h"

namespace selvano::testing {

// A fresh settings folder (SELVANO_HOME) and home folder for one test.
class SettingsEnv {
public:
    SettingsEnv() : settings_(root_.Path() / "ayar") {
        std::filesystem::create_directories(settings_);
        std::filesystem::create_directories(root_.Path() / "ev");
        Set("SELVANO_HOME", settings_.string());
        Set("HOME", (root_.Path() / "ev").string());
        Set("XDG_CONFIG_HOME", (root_.Path() / "ev" / ".config").string());
    }
    ~SettingsEnv() {
        // An empty optional means the variable did not exist, so it is removed again, not set to
        // an empty string.
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    SettingsEnv(const SettingsEnv&) = delete;
    SettingsEnv& operator=(const SettingsEnv&) = delete;

    std::string Settings() const { return settings_.string(); }
    std::string Home() const { return (root_.Path() / "ev").string(); }
    std::string File() const { return (settings_ / "ayarlar.json").string(); }
    const std::filesystem::path& Root() const { return root_.Path(); }

private:
    void Set(const std::string& name, const std::string& value) {
        const char* old = ::getenv(name.c_str());
        // Copied into a string before setenv, which may invalidate the pointer from getenv.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Declared before settings_, whose initialiser calls root_.Path().
    TempDir root_;
    std::filesystem::path settings_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace selvano::testing
