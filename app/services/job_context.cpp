/*
 * Derives a job's verdicts from its package items and reports afresh on each call, so no cached
 * answer can go stale. Output results are compared and turned into text here too, and streaming
 * one reuses its ToString.
 */
#include "app/services/job_context.h"

#include <cmath>
#include <sstream>

namespace selvano {

bool JobContext::Biometric(const SpecDb& specs) const {
    for (const PackageItemDef& item : Package.Items) {
        const PhotoSpec* spec = nullptr;
        // An id the database lacks is skipped; the order of the test keeps the null spec from
        // being read.
        if (specs.TryGet(item.Spec, spec) && spec->Biometric) return true;
    }
    return false;
}

std::string JobContext::Worst() const {
    bool warn = false;
    for (const auto& [id, report] : Reports) {
        if (report.Overall == "fail") return "fail";
        // A warning can't return yet, since a later report may fail: warn, then fail gives "fail".
        warn = warn || report.Overall == "warn";
    }
    return warn ? "warn" : "pass";
}

bool JobContext::PrintAllowed() const {
    for (const auto& [id, report] : Reports)
        if (!report.PrintAllowed) return false;
    return true;
}

std::string ToString(OutputKind kind) {
    switch (kind) {
        case OutputKind::Print: return "Print";
        case OutputKind::Pdf: return "Pdf";
        case OutputKind::Jpeg: return "Jpeg";
        case OutputKind::Tiff: return "Tiff";
    }
    // A value outside the enum gives its number, so 7 becomes "7".
    return std::to_string(static_cast<int>(kind));
}

bool OutputResult::operator==(const OutputResult& other) const {
    // NaN never equals itself, hence the extra test.
    const bool sameMs = Ms == other.Ms || (std::isnan(Ms) && std::isnan(other.Ms));
    return Ok == other.Ok && Message == other.Message && File == other.File && sameMs;
}

std::string OutputResult::ToString() const {
    std::ostringstream out;
    // Keeps the global locale from changing the decimal point or grouping digits in Ms.
    out.imbue(std::locale::classic());
    out << "OutputResult { Ok = " << (Ok ? "True" : "False") << ", Message = " << Message
        << ", File = " << (File ? *File : "") << ", Ms = " << Ms << " }";
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const OutputResult& result) { return out << result.ToString(); }

}  // namespace selvano
