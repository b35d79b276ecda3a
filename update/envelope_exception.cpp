/*
 * Names envelope error codes and builds the exception text from them, for example "envelope:
 * UnknownKey (k1)".
 */
#include "update/envelope_exception.h"

namespace selvano {

std::string_view EnvelopeErrorName(EnvelopeError e) {
    switch (e) {
        case EnvelopeError::None: return "None";
        case EnvelopeError::Version: return "Version";
        case EnvelopeError::Type: return "Type";
        case EnvelopeError::UnknownKey: return "UnknownKey";
        case EnvelopeError::Alg: return "Alg";
        case EnvelopeError::Encoding: return "Encoding";
        case EnvelopeError::Signature: return "Signature";
        case EnvelopeError::Cert: return "Cert";
        case EnvelopeError::Json: return "Json";
    }
    // Reached by a number cast to the enum that matches no enumerator.
    return "?";
}

namespace {

std::string MessageOf(EnvelopeError e, const std::optional<std::string>& detail) {
    std::string m = "envelope: " + std::string(EnvelopeErrorName(e));
    if (detail) m += " (" + *detail + ")";
    return m;
}

}  // namespace

// The base class needs its qualified name, because inside EnvelopeException plain Error finds the
// member function.
EnvelopeException::EnvelopeException(EnvelopeError error, const std::optional<std::string>& detail)
    : selvano::Error(MessageOf(error, detail)), error_(error) {}

}  // namespace selvano
