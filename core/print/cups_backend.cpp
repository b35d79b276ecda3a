/*
 * Prints by running lpstat, lpoptions and lp and reading their text output. A print first asks
 * lpoptions for the printer's forms, picks the one nearest to the job's paper, builds the lp
 * arguments from it and turns lp's exit code into the result. Every tool call goes through
 * runner_, which defaults to Run: a spawned process with two pipes and one deadline. A tool that
 * cannot be run shows up as exit code 127, which the listing methods turn into an empty list and
 * Print into a failed result.
 */
#include "core/print/cups_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <charconv>
#include <string_view>
#include <thread>

#include "core/print/number_text.h"

// Handed to posix_spawnp so the tools see this process's environment.
extern char** environ;

namespace selvano {
namespace {

std::string Trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Splits at line feeds and keeps empty pieces: "a\n" gives "a" and "", so callers skip empty lines
// themselves.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further line feed, find gives npos and min turns it into the text's end; start
        // then passes the size and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Closes a descriptor once.
struct Fd {
    // -1 means closed; Run's read loop also takes it as "this stream has ended". Refer to an Fd by
    // reference, since a copy would close the same descriptor again.
    int Value = -1;
    ~Fd() { Reset(); }
    void Reset() {
        if (Value >= 0) ::close(Value);
        Value = -1;
    }
};

// 127 is also the shell's code for a command that was not found. FailureText recognises it in the
// detail Print builds.
ProcessOutput Failed(const std::string& message) { return {127, "", message}; }

// Never throws: printing reports failures as results (a lost working folder
// leaves the path as given, and lp then names the problem).
std::string AbsolutePath(const std::string& file) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(file, ec);
    return ec ? file : p.string();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the number (digits, optionally a point and digits) at s[at],
// advancing at past it; 0 when none starts there.
std::size_t NumberAt(std::string_view s, std::size_t& at) {
    const std::size_t start = at;
    while (at < s.size() && IsDigit(s[at])) ++at;
    if (at == start) return 0;
    // A point counts only when a digit follows: "8.5x11" reads 8.5, while "4.x" reads 4 and leaves
    // at on the point.
    if (at + 1 < s.size() && s[at] == '.' && IsDigit(s[at + 1])) {
        at += 1;
        while (at < s.size() && IsDigit(s[at])) ++at;
    }
    return at - start;
}

// A number too large for a double reads as infinity; it then matches no paper.
double ReadNumber(std::string_view s) {
    double v = 0;
    // from_chars ignores the locale, so the point is the decimal sign everywhere. It leaves v
    // unchanged when out of range, hence the check of the error code.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc::result_out_of_range ? HUGE_VAL : v;
}

}  // namespace

CupsBackend::CupsBackend(ProcessRunner runner) : runner_(std::move(runner)) {
    // Calling an empty std::function would throw. The lambda is needed to pick the two-argument
    // overload of Run.
    if (!runner_)
        runner_ = [](const std::string& p, const std::vector<std::string>& a) { return Run(p, a); };
}

std::vector<PrinterInfo> CupsBackend::ListPrinters() {
    const ProcessOutput all = runner_("lpstat", {"-e"});
    if (all.ExitCode != 0) return {};
    const ProcessOutput def = runner_("lpstat", {"-d"});
    std::string defaultName;
    bool hasDefault = false;
    // Only the text after the first colon is used: "system default destination: Foto" gives
    // "Foto". Output without a colon means no printer is marked as default.
    if (const std::size_t colon = def.Out.find(':'); colon != std::string::npos) {
        defaultName = Trim(def.Out.substr(colon + 1));
        hasDefault = true;
    }
    std::vector<PrinterInfo> out;
    for (const std::string& raw : Lines(all.Out)) {
        const std::string line = Trim(raw);
        if (line.empty()) continue;
        out.push_back({line, hasDefault && line == defaultName, std::nullopt});
    }
    return out;
}

std::vector<PaperForm> CupsBackend::ListForms(const std::string& printer) {
    const ProcessOutput r = runner_("lpoptions", {"-p", printer, "-l"});
    // An empty list makes Print fall back to a custom media size.
    if (r.ExitCode != 0) return {};
    return ParsePageSizes(r.Out);
}

std::string CupsBackend::FailureText(const std::string& detail) {
    auto has = [&](const char* piece) { return detail.find(piece) != std::string::npos; };
    // The groups below are tried in order and the first match decides, so a detail that fits two
    // of them gets the earlier reason. A detail that fits none keeps this general one.
    const char* reason = "yazıcı işi kabul etmedi";
    if (has("does not exist") || has("No such destination") || has("Unknown destination") || has("not found"))
        reason = "yazıcı bulunamadı";
    else if (has("not accepting"))
        reason = "yazıcı iş kabul etmiyor (durdurulmuş)";
    else if (has("Forbidden") || has("Unauthorized") || has("not authorized") || has("Permission denied"))
        reason = "yazdırma izni yok";
    else if (has("Scheduler not responding") || has("Unable to connect") || has("Connection refused") ||
             has("cups server"))
        reason = "yazdırma hizmeti (CUPS) yanıt vermiyor";
    else if (has("lp çıkış 127"))
        reason = "yazdırma programı (lp) çalıştırılamadı";
    return std::string(reason) + (detail.empty() ? "" : " — " + detail);
}

PrintResult CupsBackend::Print(const PrintJob& job) {
    const std::optional<PaperForm> form = PrintBackends::MatchForm(ListForms(job.Printer), job.Paper);
    const std::vector<std::string> args = BuildArgs(job, form);
    const ProcessOutput r = runner_("lp", args);
    PrintResult out;
    out.Ok = r.ExitCode == 0;
    out.Backend = "cups";
    // FailureText searches for this "lp çıkış " prefix with code 127, so the two texts must change
    // together.
    out.Detail = out.Ok ? Trim(r.Out) : "lp çıkış " + std::to_string(r.ExitCode) + ": " + Trim(r.Err);
    out.Command.push_back("lp");
    out.Command.insert(out.Command.end(), args.begin(), args.end());
    // Empty when no form was close enough and the custom size was sent.
    out.Form = form;
    return out;
}

std::vector<PaperForm> CupsBackend::ParsePageSizes(const std::string& text) {
    std::vector<PaperForm> out;
    for (const std::string& line : Lines(text)) {
        if (line.empty()) continue;
        // A line such as "PageSize/Media Size: *A4 Letter Custom.WIDTHxHEIGHT" passes and yields
        // A4 and Letter.
        if (line.rfind("PageSize", 0) != 0 && line.rfind("media", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string rest = line.substr(colon + 1);
        std::size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && rest[i] == ' ') ++i;
            std::size_t j = i;
            while (j < rest.size() && rest[j] != ' ') ++j;
            std::string piece = rest.substr(i, j - i);
            i = j;
            if (piece.empty()) continue;
            // The asterisk marks the printer's current choice and is not part of the keyword lp
            // expects.
            piece.erase(0, piece.find_first_not_of('*') == std::string::npos ? piece.size()
                                                                               : piece.find_first_not_of('*'));
            // This is a placeholder for free sizes, not a size; BuildArgs writes its own Custom
            // value when it needs one.
            if (piece.rfind("Custom", 0) == 0) continue;
            const auto [w, h] = KnownSize(piece);
            // Keywords of unknown size stay in the list as 0 x 0. MatchForm passes over them for
            // any real paper, because the distance is then the paper's width plus height.
            out.push_back({piece, w, h, piece});
        }
    }
    return out;
}

// Tries three readings in turn: points, then a size with a unit inside the keyword, then a table
// of bare names.
std::pair<double, double> CupsBackend::KnownSize(const std::string& keyword) {
    const std::string_view k0 = keyword;
    // w<pt>h<pt>, the whole keyword, case-sensitive.
    if (!k0.empty() && k0[0] == 'w') {
        std::size_t at = 1;
        const std::size_t w = NumberAt(k0, at);
        if (w && at < k0.size() && k0[at] == 'h') {
            const std::size_t wEnd = at;
            ++at;
            const std::size_t h = NumberAt(k0, at);
            // The second number must end the keyword, so a suffix sends it on to the readings
            // below. w288h432 gives 288 * 25.4 / 72 = 101.6 by 152.4 mm.
            if (h && at == k0.size())
                return {ReadNumber(k0.substr(1, w)) * 25.4 / 72, ReadNumber(k0.substr(wEnd + 1, h)) * 25.4 / 72};
        }
    }
    // <n>x<n>mm or <n>x<n>in anywhere, any case; the first that matches.
    for (std::size_t i = 0; i < k0.size(); ++i) {
        // Starts only at the first digit of a run; otherwise "210x297mm" could also be read as
        // "10x297mm".
        if (!IsDigit(k0[i]) || (i > 0 && IsDigit(k0[i - 1]))) continue;
        std::size_t at = i;
        const std::size_t a = NumberAt(k0, at);
        // A number without an x after it is passed over and the search goes on: in
        // iso_a4_210x297mm the 4 is skipped and 210 by 297 is found.
        if (at >= k0.size() || (k0[at] != 'x' && k0[at] != 'X')) continue;
        const std::size_t bStart = at + 1;
        at = bStart;
        const std::size_t b = NumberAt(k0, at);
        if (!b || at + 2 > k0.size()) continue;
        const char u0 = static_cast<char>(std::tolower(static_cast<unsigned char>(k0[at])));
        const char u1 = static_cast<char>(std::tolower(static_cast<unsigned char>(k0[at + 1])));
        const bool mm = u0 == 'm' && u1 == 'm', in = u0 == 'i' && u1 == 'n';
        if (!mm && !in) continue;
        // For na_letter_8.5x11in the factor 25.4 gives 215.9 by 279.4 mm.
        const double f = in ? 25.4 : 1.0;
        return {ReadNumber(k0.substr(i, a)) * f, ReadNumber(k0.substr(bStart, b)) * f};
    }
    std::string k = keyword;
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names that carry no size, no unit, or cm, which the search above does not accept. The whole
    // lower-cased keyword must match.
    static const std::array<std::tuple<const char*, double, double>, 9> table = {{
        {"a4", 210, 297},
        {"a5", 148, 210},
        {"a6", 105, 148},
        {"letter", 215.9, 279.4},
        {"4x6", 101.6, 152.4},
        {"4x6.fullbleed", 101.6, 152.4},
        {"5x7", 127, 177.8},
        {"10x15cm", 100, 150},
        {"13x18cm", 130, 180},
    }};
    for (const auto& [name, w, h] : table)
        if (k == name) return {w, h};
    return {0, 0};
}

std::vector<std::string> CupsBackend::BuildArgs(const PrintJob& job, const std::optional<PaperForm>& form) {
    const std::string media = form ? form->Key
                                   : "Custom." + NumberText::UpTo2(job.Paper.WidthMm) + "x" +
                                         NumberText::UpTo2(job.Paper.HeightMm) + "mm";
    // Copies below 1 are sent as 1. The media value is a form's key or, for example,
    // Custom.100x150mm, and the options after it keep the printed photo at its size in
    // millimetres.
    return {"-d", job.Printer,
            "-n", std::to_string(std::max(1, job.Copies)),
            "-t", job.Title,
            "-o", "media=" + media,
            "-o", "print-scaling=none",
            "-o", "fit-to-page=false",
            "-o", "scaling=100",
            "-o", "orientation-requested=3",
            AbsolutePath(job.File)};
}

ProcessOutput CupsBackend::Run(const std::string& program, const std::vector<std::string>& args) {
    return Run(program, args, std::chrono::milliseconds(30000));
}

ProcessOutput CupsBackend::Run(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
    // One deadline covers both reading the output and waiting for the exit. The steady clock keeps
    // it right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps these ends out of other children started meanwhile, which would hold a write
    // end open and delay the end of file. The copies made by dup2 below do not carry the flag, so
    // the program keeps its own.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return Failed(program + " başlatılamadı: " + std::strerror(errno));
    Fd outRead{outPipe[0]}, outWrite{outPipe[1]};
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return Failed(program + " başlatılamadı: " + std::strerror(errno));
    Fd errRead{errPipe[0]}, errWrite{errPipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a tool that asks for input reads end of file instead of waiting
    // for an answer.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Value, 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.Value, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // argv must end with a null pointer. The pointers refer to program and args, which outlive the
    // call.
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number rather than setting errno.
    if (rc != 0) return Failed(program + " başlatılamadı: " + std::strerror(rc));
    // The parent must drop its write ends; while they are open, the reads below never reach end of
    // file.
    outWrite.Reset();
    errWrite.Reset();

    const auto remainingMs = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return std::max<long long>(0, left.count());
    };
    // Killing alone would leave a zombie, so the child is also reaped. Output read so far is
    // dropped.
    const auto giveUp = [&](const std::string& why) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return Failed(why);
    };
    const std::string late =
        program + " " + std::to_string(limit.count() / 1000) + " sn içinde bitmedi";

    ProcessOutput out;
    std::array<char, 65536> buf;
    // Both streams are drained together. Reading one to its end first could hang, because the
    // child blocks once the other pipe is full.
    while (outRead.Value >= 0 || errRead.Value >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        if (outRead.Value >= 0) fds[n++] = {outRead.Value, POLLIN, 0};
        if (errRead.Value >= 0) fds[n++] = {errRead.Value, POLLIN, 0};
        const long long wait = remainingMs();
        if (wait == 0) return giveUp(late);
        // The cap keeps the wait within int. After a timeout no revents are set, and the next turn
        // finds no time left.
        const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(wait, 1 << 30)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return giveUp(program + " okunamadı: " + std::strerror(errno));
        }
        for (nfds_t i = 0; i < n; ++i) {
            // A closed pipe may report only a hang-up without POLLIN, so any event leads to a
            // read, which then returns 0 and closes this end.
            if (fds[i].revents == 0) continue;
            // Matched by descriptor, not by index: once standard output has ended, standard error
            // sits in slot 0.
            Fd& fd = fds[i].fd == outRead.Value ? outRead : errRead;
            std::string& into = &fd == &outRead ? out.Out : out.Err;
            const ssize_t got = ::read(fd.Value, buf.data(), buf.size());
            if (got > 0)
                into.append(buf.data(), static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                fd.Reset();
        }
    }

    // A program can close its output and keep running, so the exit is polled without blocking and
    // the deadline still holds.
    for (;;) {
        int status = 0;
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            // Death by a signal is reported the way shells do it: signal 9 gives 137.
            out.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return out;
        }
        if (w < 0 && errno != EINTR) return Failed(program + " beklenemedi: " + std::strerror(errno));
        if (remainingMs() == 0) return giveUp(late);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::unique_ptr<IPrintBackend> PrintBackends::ForCurrentOs() { return std::make_unique<CupsBackend>(); }

// Picks the form with the smallest sum of width and height differences, in whichever orientation
// fits better. On a tie the earlier form stays.
std::optional<PaperForm> PrintBackends::MatchForm(const std::vector<PaperForm>& forms, const Paper& paper) {
    std::optional<PaperForm> best;
    double bestDist = 0;
    for (const PaperForm& f : forms) {
        const double d = std::min(std::abs(f.WidthMm - paper.WidthMm) + std::abs(f.HeightMm - paper.HeightMm),
                                  std::abs(f.WidthMm - paper.HeightMm) + std::abs(f.HeightMm - paper.WidthMm));
        // For 102 x 152 paper a 101.6 x 152.4 form is 0.8 off and matches; for 100 x 150 paper it
        // is 4 off and is passed over.
        if (d > 2) continue;
        if (!best || d < bestDist) {
            best = f;
            bestDist = d;
        }
    }
    return best;
}

}  // namespace selvano
