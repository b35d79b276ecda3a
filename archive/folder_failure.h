#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/errors.h"

namespace selvano {

// Runs f for one job folder; returns none, or the message of a failure that
// makes that one folder unusable (unreadable or malformed record, file
// trouble) without stopping a walk over many. Other failures pass on.
template <typename F>
std::optional<std::string> FolderFailure(F&& f) {
    try {
        f();
        return std::nullopt;
    } catch (const IoError& e) {
        return e.what();
    } catch (const InvalidDataError& e) {
        return e.what();
    } catch (const JsonFormatError& e) {
        return e.what();
    } catch (const FormatError& e) {
        return e.what();
    } catch (const KeyNotFoundError& e) {
        return e.what();
    } catch (const InvalidOperationError& e) {
        return e.what();
    } catch (const ArgumentError& e) {
        return e.what();
    } catch (const std::filesystem::filesystem_error& e) {
        return e.what();
    }
}

}  // namespace selvano
