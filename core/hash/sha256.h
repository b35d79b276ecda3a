#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace selvano {

// Incremental SHA-256 with the digest as 64 lower-case hexadecimal digits.
// One object per stream; not shared between threads.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::span<const std::uint8_t> bytes);
    void Update(std::string_view bytes);
    // Ends the stream; the object cannot be updated afterwards.
    std::string HexDigest();

    static std::string Hex(std::span<const std::uint8_t> bytes);
    static std::string Hex(std::string_view bytes);

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

}  // namespace selvano
