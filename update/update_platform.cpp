/*
 * Supplies the platform id, fixed at compile time, and the program's version.
 */
#include "update/update_platform.h"

namespace selvano {

std::string UpdatePlatform::CurrentRid() {
#if defined(__x86_64__)
    return "linux-x64";
#elif defined(__aarch64__)
    return "linux-arm64";
#else
#error "unsupported processor"
#endif
}

std::string UpdatePlatform::VersionOf(std::string_view stamped) {
    // "1.4.2+abc" becomes "1.4.2"; without a "+", find returns npos and the whole text stays.
    stamped = stamped.substr(0, stamped.find('+'));
    return stamped.empty() ? "0.0.0" : std::string(stamped);
}

std::string UpdatePlatform::CurrentVersion() { return VersionOf(SELVANO_PRODUCT_VERSION); }

}  // namespace selvano
