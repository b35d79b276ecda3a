#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.h"

namespace selvano {

enum class EnvelopeError : std::int32_t {
    None = 0,
    Version = 1,
    Type = 2,
    UnknownKey = 3,
    Alg = 4,
    Encoding = 5,
    Signature = 6,
    Cert = 7,
    Json = 8,
};

std::string_view EnvelopeErrorName(EnvelopeError e);

// A failed envelope check. The message is "envelope: " + the error's name,
// and " (" + detail + ")" when a detail was given.
class EnvelopeException : public Error {
public:
    explicit EnvelopeException(EnvelopeError error, const std::optional<std::string>& detail = std::nullopt);
    EnvelopeError Error() const { return error_; }

private:
    EnvelopeError error_;
};

}  // namespace selvano
