/*
 * Turns a finished report into a JSON file and a Turkish text file side by side in one folder.
 * WriteFiles checks the id before it touches the disk, so a rejected id leaves no file behind.
 * ToText builds its lines from the report's own fields and takes the mark of each line from Sym,
 * where an unknown level gets the same mark as "manual".
 */
#include "core/compose/compliance_report.h"

#include <filesystem>
#include <fstream>

#include "core/base/errors.h"
#include "core/base/file_out.h"

namespace selvano {

namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
    FileOut::WriteAll(path.string(), text);
}

}  // namespace

void ComplianceReport::WriteFiles(const std::string& folder, std::string_view specId) const {
    // The id becomes part of a file name and must not leave the folder.
    if (specId.empty() || specId == "." || specId == ".." ||
        specId.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        throw ArgumentError("geçersiz ölçü kimliği: " + std::string(specId));
    }
    const std::filesystem::path dir(folder);
    WriteText(dir / (std::string(specId) + "_uyum.json"), CoreJson::Write(*this));
    // If this write throws, the JSON file is already in the folder.
    WriteText(dir / (std::string(specId) + "_uyum.txt"), ToText());
}

std::string_view ComplianceReport::Sym(std::string_view level) {
    if (level == "pass") return "OK  ";
    if (level == "warn") return "UYAR";
    if (level == "fail") return "RED ";
    return "ELLE";
}

std::string ComplianceReport::ToText() const {
    std::string overall = Overall;
    // Changes ASCII letters alone, independent of the locale: "warn" becomes "WARN".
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
