#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <stack>
#include <string>

#include "archive/job_tarif.h"
#include "core/compose/compliance_report.h"
#include "core/edit/edit_params.h"
#include "core/imaging/bitmap.h"
#include "core/pipeline/process_result.h"
#include "core/print/package_catalog.h"
#include "core/specs/spec_db.h"

namespace selvano {

// The one job the operator works on: number, record, folder, package, the
// chosen source frame, the photos and compliance reports per specification,
// the edits and the sheets to print. Held in memory only; what must survive
// lies in the job folder.
//
// No lock: the main view model decides which thread works on it at a time.
struct JobContext {
    std::string No;
    std::optional<std::string> Parent;
    JobTarif Tarif;
    std::string Folder;
    PackageDef Package;
    std::string SourcePath;
    std::string SourceName;
    // By specification id, compared exactly.
    std::map<std::string, Bitmap> Images;
    std::map<std::string, ComplianceReport> Reports;
    std::optional<std::string> Error;
    std::optional<ProcessResult> Result;
    EditParams Edit = EditParams::None();
    std::stack<EditParams> Undo;
    double ProcessMs = 0;
    std::int32_t Copies = 1;
    bool EditsDirty = false;

    // Some item of the package names a known biometric specification.
    bool Biometric(const SpecDb& specs) const;
    // "fail" before "warn" before "pass"; "pass" without reports.
    std::string Worst() const;
    // Every report allows official printing (true without reports).
    bool PrintAllowed() const;
};

enum class OutputKind { Print = 0, Pdf = 1, Jpeg = 2, Tiff = 3 };

// "Print", "Pdf", "Jpeg" or "Tiff".
std::string ToString(OutputKind kind);

// What an output or a reprint hands back to its caller.
struct OutputResult {
    bool Ok = false;
    std::string Message;
    std::optional<std::string> File;  // none for a print and every reprint
    double Ms = 0;

    // Two not-a-number times count as equal.
    bool operator==(const OutputResult& other) const;
    // "OutputResult { Ok = True, Message = ..., File = ..., Ms = ... }"
    std::string ToString() const;
};

std::ostream& operator<<(std::ostream& out, const OutputResult& result);

}  // namespace selvano
