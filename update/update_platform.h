#pragma once

#include <string>
#include <string_view>

namespace selvano {

// This program's platform id and version. Stateless.
struct UpdatePlatform {
    // "linux-x64" on x86-64 Linux.
    static std::string CurrentRid();
    // The product version stamped by the build, cut before "+"; "0.0.0"
    // when none was stamped.
    static std::string CurrentVersion();
    static std::string VersionOf(std::string_view stamped);
};

}  // namespace selvano
