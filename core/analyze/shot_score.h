#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/core_json.h"

namespace selvano {

// One weighted part of a frame score.
struct ScoreComponent {
    std::string Id;
    std::string Name;
    // 0 to 100, one decimal.
    double Score = 0;
    double Weight = 0;
    // The measurement as shown.
    std::string Value;
    // Only when the check level is warn or fail.
    std::optional<std::string> Reason;

    bool operator==(const ScoreComponent&) const = default;
};

// A frame's 0 to 100 score with the reasons that cost points.
struct ShotScore {
    double Total = 0;
    double Uncapped = 0;
    std::optional<std::vector<ScoreComponent>> Components = std::vector<ScoreComponent>{};
    std::optional<std::vector<std::string>> Reasons = std::vector<std::string>{};
    std::optional<std::vector<std::string>> Caps = std::vector<std::string>{};

    // The reasons joined with ", ", or "uygun" without any.
    std::string Summary() const {
        if (!Reasons || Reasons->empty()) return "uygun";
        std::string s;
        for (const auto& r : *Reasons) {
            if (!s.empty()) s += ", ";
            s += r;
        }
        return s;
    }

    bool operator==(const ShotScore&) const = default;
};

constexpr auto JsonMembers(const ScoreComponent*) {
    using C = ScoreComponent;
    return std::tuple{JsonMember("id", &C::Id),       JsonMember("name", &C::Name),
                      JsonMember("score", &C::Score), JsonMember("weight", &C::Weight),
                      JsonMember("value", &C::Value), JsonMember("reason", &C::Reason)};
}

constexpr auto JsonMembers(const ShotScore*) {
    using S = ShotScore;
    return std::tuple{JsonMember("total", &S::Total),     JsonMember("uncapped", &S::Uncapped),
                      JsonMember("components", &S::Components), JsonMember("reasons", &S::Reasons),
                      JsonMember("caps", &S::Caps),       JsonOutput("summary", &S::Summary)};
}

}  // namespace selvano
