#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/core_json.h"

namespace selvano {

// One check line of a compliance report.
struct ComplianceItem {
    std::string Id;
    std::string Title;
    // "pass", "warn", "fail" or "manual".
    std::string Level;
    std::string Detail;
    std::string Basis;

    bool operator==(const ComplianceItem&) const = default;
};

// The checks of one output photo against its specification.
struct ComplianceReport {
    // As shown to the operator.
    std::string Spec;
    std::string SpecName;
    bool Biometric = false;
    // "pass", "warn" or "fail".
    std::string Overall;
    bool PrintAllowed = false;
    std::vector<ComplianceItem> Items;

    // The Turkish text file: a header line and one line per item, each
    // ended by a line feed.
    std::string ToText() const;
    // Writes "<specId>_uyum.json" (the JSON form) and "<specId>_uyum.txt"
    // (ToText) into folder, UTF-8 without a byte-order mark. Throws
    // ArgumentError for an id that is not a plain file name part, IoError
    // when a write fails.
    void WriteFiles(const std::string& folder, std::string_view specId) const;
    // Four characters: "OK  ", "UYAR", "RED " or "ELLE".
    static std::string_view Sym(std::string_view level);

    bool operator==(const ComplianceReport&) const = default;
};

constexpr auto JsonMembers(const ComplianceItem*) {
    using I = ComplianceItem;
    return std::tuple{JsonMember("id", &I::Id), JsonMember("title", &I::Title),
                      JsonMember("level", &I::Level), JsonMember("detail", &I::Detail),
                      JsonMember("basis", &I::Basis)};
}

constexpr auto JsonMembers(const ComplianceReport*) {
    using R = ComplianceReport;
    return std::tuple{JsonMember("spec", &R::Spec),
                      JsonMember("spec_name", &R::SpecName),
                      JsonMember("biometric", &R::Biometric),
                      JsonMember("overall", &R::Overall),
                      JsonMember("print_allowed", &R::PrintAllowed),
                      JsonMember("items", &R::Items)};
}

}  // namespace selvano
