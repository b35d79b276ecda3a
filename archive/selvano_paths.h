#pragma once

#include <string>

namespace selvano {

// The per-user settings folder both programs meet in.
//
// Stateless and thread-safe; reads the environment on every call.
struct SelvanoPaths {
    // SELVANO_HOME when set and not empty (taken as it is), else "Selvano" in
    // the user's configuration folder. Does not create anything.
    static std::string Dir();
};

}  // namespace selvano
