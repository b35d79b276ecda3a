/*
 * Parses, resolves and escapes web addresses on top of libcurl's URL handle. Parsing first rejects
 * blanks and control bytes, then copies each part out of a temporary handle into a plain struct,
 * so no curl memory outlives a call. Resolving runs the base through the same parser before
 * letting curl merge in the reference. The functions share no state.
 */
#include "update/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "core/base/text.h"

namespace selvano {

namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Handle = std::unique_ptr<CURLU, UrlFree>;

// Copies the part and frees curl's string; a missing part and a curl error both give none.
std::optional<std::string> Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

// Addresses with white space or control bytes are no addresses.
bool Plain(std::string_view text) {
    // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and
    // fail the 0x20 test.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::optional<Url> Url::Parse(std::string_view text) {
    if (text.empty() || !Plain(text)) return std::nullopt;
    Handle u(curl_url());
    if (!u) return std::nullopt;
    std::string s(text);
    // Any scheme passes here, so callers must check Scheme themselves. Dot segments such as
    // "/a/../b" stay in Path as written.
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
        return std::nullopt;
    }
    Url url;
    url.Scheme = Part(u.get(), CURLUPART_SCHEME).value_or("");
    url.Host = Part(u.get(), CURLUPART_HOST).value_or("");
    auto port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    // Stays 0 when no port is written and curl knows no default for the scheme.
    url.Port = port ? std::atoi(port->c_str()) : 0;
    url.HasUser = Part(u.get(), CURLUPART_USER).has_value() || Part(u.get(), CURLUPART_PASSWORD).has_value();
    url.Path = Part(u.get(), CURLUPART_PATH).value_or("/");
    url.Query = Part(u.get(), CURLUPART_QUERY);
    url.Fragment = Part(u.get(), CURLUPART_FRAGMENT);
    if (url.Scheme.empty() || url.Host.empty()) return std::nullopt;
    // A bare "?" or "#" still counts as a query or fragment.
    if (!url.Query && text.find('?') != std::string_view::npos) url.Query = "";
    if (!url.Fragment && text.find('#') != std::string_view::npos) url.Fragment = "";
    return url;
}

std::optional<std::string> Url::Resolve(std::string_view base, std::string_view reference) {
    if (!Parse(base)) return std::nullopt;
    Handle u(curl_url());
    if (!u) return std::nullopt;
    std::string b(base), r(reference);
    if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    return Part(u.get(), CURLUPART_URL);
}

std::string Url::EscapeDataString(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High nibble first: byte 0xC3 becomes "%C3".
            out.push_back(Hex[c >> 4]);
            out.push_back(Hex[c & 15]);
        }
    }
    return out;
}

bool Url::IsLoopbackHost(std::string_view host) {
    if (Text::EqualsIgnoreCase(host, "localhost")) return true;
    // Curl keeps the brackets on an IPv6 host, so both spellings are accepted.
    if (host == "[::1]" || host == "::1") return true;
    std::string h(host);
    in_addr a{};
    if (inet_pton(AF_INET, h.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
    return false;
}

}  // namespace selvano
