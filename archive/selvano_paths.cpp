/*
 * Works out the settings folder from environment variables, falling back to the user's home
 * folder, and tests whether a path belongs to it.
 */
#include "archive/selvano_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace selvano {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeDir() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // pw_dir points into buf, so it is copied into the returned string before buf goes. A zero
    // result with found still null means the user has no entry.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// An empty a gives b alone, so no leading slash turns it into an absolute path.
std::string Join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    return a.back() == '/' ? a + b : a + "/" + b;
}

}  // namespace

std::string SelvanoPaths::Dir() {
    std::string home = Env("SELVANO_HOME");
    if (!home.empty()) return home;
    return Join(ConfigHome(), "Selvano");
}

std::string SelvanoPaths::ConfigHome(const std::optional<std::string>& home) {
    const std::string config = Env("XDG_CONFIG_HOME");
    if (!config.empty() && config.front() == '/') return config;
    return Join(home ? *home : HomeDir(), ".config");
}

bool SelvanoPaths::Contains(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::absolute(Dir(), ec).lexically_normal();
    if (ec || Dir().empty()) return false;
    const fs::path rel = fs::absolute(path, ec).lexically_normal().lexically_relative(dir);
    // For /c/Selvano, the path /c/Selvano/a gives "a" and the folder itself ".", while /c/Selvano2
    // gives "../Selvano2" and is refused.
    return !ec && !rel.empty() && *rel.begin() != "..";
}

}  // namespace selvano
