#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/print/paper.h"

namespace selvano {

struct PrinterInfo {
    std::string Name;  // the CUPS destination
    bool IsDefault = false;
    std::optional<std::string> Description;

    bool operator==(const PrinterInfo&) const = default;
};

// One media choice of a printer; 0 x 0 when its size is not recognised.
struct PaperForm {
    std::string Name;
    double WidthMm = 0;
    double HeightMm = 0;
    std::string Key;  // the value given to lp as media=

    bool operator==(const PaperForm&) const = default;
};

struct PrintJob {
    std::string Printer;  // "" when none is chosen
    std::string File;     // the sheet PDF
    selvano::Paper Paper;
    int Copies = 1;
    std::string Title;

    bool operator==(const PrintJob&) const = default;
};

struct PrintResult {
    bool Ok = false;
    std::string Backend;
    std::string Detail;                // for the operator or the log
    std::vector<std::string> Command;  // "lp" and its arguments, as run
    std::optional<PaperForm> Form;     // the form chosen for the paper

    bool operator==(const PrintResult&) const = default;
};

// Printing. Implementations never throw for a failing tool: it becomes an
// empty list or a result with a message. Calls block until the tools end, so
// run them on background tasks; any thread, several at once.
class IPrintBackend {
public:
    virtual ~IPrintBackend() = default;
    virtual std::vector<PrinterInfo> ListPrinters() = 0;
    virtual std::vector<PaperForm> ListForms(const std::string& printer) = 0;
    virtual PrintResult Print(const PrintJob& job) = 0;
};

struct PrintBackends {
    // A CUPS backend over the real tools.
    static std::unique_ptr<IPrintBackend> ForCurrentOs();

    // The form nearest the paper (either orientation) within 2 mm; the earlier
    // one among equals; none when no form is that close.
    static std::optional<PaperForm> MatchForm(const std::vector<PaperForm>& forms, const Paper& paper);
};

}  // namespace selvano
