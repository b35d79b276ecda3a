#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/print/print_backend.h"

namespace selvano {

struct ProcessOutput {
    int ExitCode = 0;
    std::string Out;
    std::string Err;

    bool operator==(const ProcessOutput&) const = default;
};

// Runs a program by name with an argument vector and returns what it printed.
using ProcessRunner =
    std::function<ProcessOutput(const std::string& program, const std::vector<std::string>& args)>;

// Printing through lpstat, lpoptions and lp. Holds no mutable state.
class CupsBackend : public IPrintBackend {
public:
    // Without a runner the tools run through Run.
    explicit CupsBackend(ProcessRunner runner = {});

    std::vector<PrinterInfo> ListPrinters() override;
    std::vector<PaperForm> ListForms(const std::string& printer) override;
    PrintResult Print(const PrintJob& job) override;

    // The choices of the PageSize and media lines of `lpoptions -l`.
    static std::vector<PaperForm> ParsePageSizes(const std::string& text);
    // Millimetre size of a media keyword (w288h432 in points, iso_a4_210x297mm,
    // na_letter_8.5x11in, A4, ...);
    // 0 x 0 when not recognised.
    static std::pair<double, double> KnownSize(const std::string& keyword);
    // The arguments of lp: destination, copies, title, media, no scaling,
    // portrait, then the absolute path of the file.
    static std::vector<std::string> BuildArgs(const PrintJob& job, const std::optional<PaperForm>& form);

    // The operator's text of a refused print: a Turkish reason, then the
    // detail as lp gave it ("yazıcı bulunamadı — lp çıkış 1: lp: The printer
    // or class does not exist.").
    static std::string FailureText(const std::string& detail);

    // Starts the program through the search path without a shell, each
    // argument passed as it is, and waits at most 30 s for it to end. Any
    // failure (missing program, no exit in time) is exit code 127 with the
    // reason as error text; a program still running then is killed.
    static ProcessOutput Run(const std::string& program, const std::vector<std::string>& args);
    static ProcessOutput Run(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit);

private:
    ProcessRunner runner_;
};

}  // namespace selvano
