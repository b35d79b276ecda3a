#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace selvano {

// An absolute address split into its parts by libcurl's URL parser. Parts
// that the address lacks are none; Port is the scheme's default when none
// is written.
struct Url {
    std::string Scheme;
    std::string Host;
    int Port = 0;
    bool HasUser = false;
    std::string Path;
    std::optional<std::string> Query;
    std::optional<std::string> Fragment;

    // None when the text is no absolute address.
    static std::optional<Url> Parse(std::string_view text);
    // reference resolved against base (RFC 3986); none when either fails.
    static std::optional<std::string> Resolve(std::string_view base, std::string_view reference);
    // RFC 3986 unreserved characters as they are, every other byte as %XX.
    static std::string EscapeDataString(std::string_view text);
    // localhost, 127.0.0.0/8 or ::1.
    static bool IsLoopbackHost(std::string_view host);
};

}  // namespace selvano
