#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "core/json/core_json.h"
#include "core/json/ordered_map.h"

namespace selvano {

// Weights, ramp thresholds and caps of the frame score. The built-in table
// is read-only once loaded and may be shared by any number of threads.
struct ScoreConfig {
    int ConfigVersion = 1;
    std::optional<OrderedMap<double>> Weights = OrderedMap<double>{};
    std::optional<OrderedMap<double>> Params = OrderedMap<double>{};
    std::optional<OrderedMap<double>> Caps = OrderedMap<double>{};

    // The built-in table, loaded on first use and kept. A failed load is not
    // kept: the next call tries again.
    static const ScoreConfig& Default();
    // Parses the embedded table afresh. Throws InvalidOperationError when it
    // is not embedded, InvalidDataError when it is the literal null.
    static ScoreConfig LoadEmbedded();

    // A threshold. Throws KeyNotFoundError "puan parametresi yok: <key>".
    double P(std::string_view key) const;
    // A weight, or null.
    const double* Weight(std::string_view key) const;
    // A cap, or null.
    const double* Cap(std::string_view key) const;

    bool operator==(const ScoreConfig&) const = default;
};

constexpr auto JsonMembers(const ScoreConfig*) {
    using S = ScoreConfig;
    return std::tuple{JsonMember("config_version", &S::ConfigVersion), JsonMember("weights", &S::Weights),
                      JsonMember("params", &S::Params), JsonMember("caps", &S::Caps)};
}

}  // namespace selvano
