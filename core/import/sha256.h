#pragma once

#include <cstdint>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace selvano {

// SHA-256 as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// SHA-256 of bytes that arrive in pieces, as Sha256Hex of their
// concatenation. One thread at a time.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::span<const std::uint8_t> bytes);
    // Finishes the digest; Update may not follow.
    std::string Hex();

private:
    evp_md_ctx_st* ctx_;
};

}  // namespace selvano
