#include "core/compose/compliance_report.h"

namespace selvano {

std::string_view ComplianceReport::Sym(std::string_view level) {
    if (level == "pass") return "OK  ";
    if (level == "warn") return "UYAR";
    if (level == "fail") return "RED ";
    return "ELLE";
}

std::string ComplianceReport::ToText() const {
    std::string overall = Overall;
    for (char& c : overall) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string t = "Uyum raporu — " + SpecName + " (" + Spec + ") — genel: " + overall;
    if (!PrintAllowed) t += " — RESMÎ BASKI ENGELLİ";
    t += '\n';
    for (const auto& item : Items) {
        t += "  [";
        t += Sym(item.Level);
        t += "] " + item.Title + ": " + item.Detail + '\n';
    }
    return t;
}

}  // namespace selvano
