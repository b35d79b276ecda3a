#pragma once

#include <string_view>

#include "update/trust_store.h"

namespace selvano {

// The built-in release trust root: one Ed25519 key, "selvano-release-1",
// set by the build (SELVANO_RELEASE_KEY).
struct EmbeddedRoots {
    static constexpr std::string_view ReleaseKid = "selvano-release-1";

    // A new store holding exactly the release key; nothing is cached. A
    // built-in key that is no curve point throws ArgumentError.
    static TrustStore CreateRelease();
    // The key as 43 base64url characters.
    static std::string_view ReleaseKeyText();
};

}  // namespace selvano
