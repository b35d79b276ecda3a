#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/core_json.h"
#include "core/specs/photo_spec.h"

namespace selvano {

// An alias id that resolves to one specification and stands for several.
struct SpecPreset {
    std::string Id;
    std::optional<OrderedMap<std::string>> Names;
    // Absent (null in the table) makes lookups use the preset id itself.
    std::optional<std::string> Spec = std::string{};
    std::optional<std::vector<std::string>> Covers = std::vector<std::string>{};
    std::optional<std::string> Note;
    bool operator==(const SpecPreset&) const = default;
};

// The whole specification table, presets and specifications in lookup order.
struct SpecFile {
    std::int32_t SchemaVersion = 0;
    std::optional<std::string> Generated;
    std::optional<std::string> Note;
    std::optional<std::vector<SpecPreset>> Presets = std::vector<SpecPreset>{};
    std::optional<std::vector<PhotoSpec>> Specs = std::vector<PhotoSpec>{};
    bool operator==(const SpecFile&) const = default;
};

constexpr auto JsonMembers(const SpecPreset*) {
    return std::tuple{JsonMember("id", &SpecPreset::Id), JsonMember("names", &SpecPreset::Names),
                      JsonMember("spec", &SpecPreset::Spec), JsonMember("covers", &SpecPreset::Covers),
                      JsonMember("note", &SpecPreset::Note)};
}

constexpr auto JsonMembers(const SpecFile*) {
    return std::tuple{JsonMember("schema_version", &SpecFile::SchemaVersion),
                      JsonMember("generated", &SpecFile::Generated),
                      JsonMember("note", &SpecFile::Note),
                      JsonMember("presets", &SpecFile::Presets),
                      JsonMember("specs", &SpecFile::Specs)};
}

}  // namespace selvano
