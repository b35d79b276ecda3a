#pragma once

#include <optional>
#include <string>

namespace selvano {

// The per-user settings folder both programs meet in.
//
// Stateless and thread-safe; reads the environment on every call.
struct SelvanoPaths {
    // The user's configuration folder: XDG_CONFIG_HOME when it is absolute,
    // else ".config" in home (the user's home folder when none is given).
    static std::string ConfigHome(const std::optional<std::string>& home = std::nullopt);

    // SELVANO_HOME when set and not empty (taken as it is), else "Selvano" in
    // the user's configuration folder. Does not create anything.
    static std::string Dir();

    // Whether path (absolute, or relative to the working directory) is the
    // settings folder or lies below it; compared by name, links not followed.
    static bool Contains(const std::string& path);
};

}  // namespace selvano
