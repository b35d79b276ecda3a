/*
 * Turns the argument list into an AppArgs by looking arguments up in two tables of setters, one
 * for options that take a value and one for plain flags. Parse walks the list once from left to
 * right, and the setters write straight into the record being built, so a repeated option
 * overwrites its earlier value. The tables are function-local statics, built on first use and only
 * read afterwards. A malformed value or unknown option leaves as an exception, so the caller gets
 * a finished record or none.
 */
#include "app/host/app_args.h"

#include <charconv>
#include <functional>
#include <map>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/text.h"

namespace selvano {

namespace {

// An optionally signed decimal 32-bit integer with blanks allowed around it.
std::optional<std::int32_t> ReadInt(std::string_view text) {
    text = Text::Trim(text);
    // from_chars reads a leading minus but not a plus, so the plus is dropped here; the check
    // behind it keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to reach the end of the text: "12px" fails although from_chars read 12. A
    // value beyond 32 bits, such as 3000000000, comes back as an error in ec.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

[[noreturn]] void Bad(std::string_view option, std::string_view value, std::string_view wanted) {
    throw ArgumentError(std::string(option) + ": geçersiz değer \"" + std::string(value) + "\" (" +
                        std::string(wanted) + " bekleniyor)");
}

void ReadSize(AppArgs& a, const std::string& value) {
    const auto x = value.find('x');
    if (x == std::string::npos) Bad("--size", value, "GENİŞLİKxYÜKSEKLİK");
    // The height ends at a second x if there is one: "800x600x2" gives 800 and 600. Without one,
    // find returns npos and substr takes the whole rest.
    const auto rest = std::string_view(value).substr(x + 1);
    const auto width = ReadInt(std::string_view(value).substr(0, x));
    const auto height = ReadInt(rest.substr(0, rest.find('x')));
    if (!width || !height) Bad("--size", value, "GENİŞLİKxYÜKSEKLİK");
    a.Width = *width;
    a.Height = *height;
}

using ValueSetter = std::function<void(AppArgs&, const std::string&)>;
using FlagSetter = std::function<void(AppArgs&)>;

const std::map<std::string, ValueSetter, std::less<>>& ValueOptions() {
    static const std::map<std::string, ValueSetter, std::less<>> options{
        {"--log",
         [](AppArgs& a, const std::string& v) {
             // A missing value arrives as an empty string too, so a trailing --log is refused
             // here.
             if (v.empty()) throw ArgumentError("--log: günlük dosyası verilmedi");
             a.Log = v;
         }},
        {"--folder", [](AppArgs& a, const std::string& v) { a.Folder = v; }},
        {"--watch", [](AppArgs& a, const std::string& v) { a.Watch = v; }},
        {"--archive", [](AppArgs& a, const std::string& v) { a.Archive = v; }},
        {"--theme", [](AppArgs& a, const std::string& v) { a.Theme = v; }},
        {"--size", ReadSize},
        {"--output", [](AppArgs& a, const std::string& v) { a.Output = v; }},
        {"--package", [](AppArgs& a, const std::string& v) { a.Package = v; }},
        {"--shots", [](AppArgs& a, const std::string& v) { a.Shots = v; }},
        {"--think",
         [](AppArgs& a, const std::string& v) {
             const auto ms = ReadInt(v);
             if (!ms) Bad("--think", v, "milisaniye");
             a.Think = *ms;
         }},
    };
    return options;
}

const std::map<std::string, FlagSetter, std::less<>>& FlagOptions() {
    static const std::map<std::string, FlagSetter, std::less<>> options{
        {"--maximized", [](AppArgs& a) { a.Maximized = true; }},
        {"--headless", [](AppArgs& a) { a.Headless = true; }},
        {"--no-lan", [](AppArgs& a) { a.NoLan = true; }},
        {"--no-update", [](AppArgs& a) { a.NoUpdate = true; }},
        {"--check-packages", [](AppArgs& a) { a.CheckPackages = true; }},
        {"--auto", [](AppArgs& a) { a.Auto = true; }},
        {"--edit-demo", [](AppArgs& a) { a.EditDemo = true; }},
        {"--extra-shots", [](AppArgs& a) { a.ExtraShots = "all"; }},
        {"--exit", [](AppArgs& a) { a.Exit = true; }},
    };
    return options;
}

}  // namespace

AppArgs AppArgs::Parse(const std::vector<std::string>& args) {
    AppArgs a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (const auto it = ValueOptions().find(arg); it != ValueOptions().end()) {
            // Advancing i consumes the value, so it is not looked up as an option: "--log --exit"
            // sets Log to "--exit" and leaves Exit false.
            const std::string value = i + 1 < args.size() ? args[++i] : std::string();
            it->second(a, value);
        } else if (const auto flag = FlagOptions().find(arg); flag != FlagOptions().end()) {
            flag->second(a);
        } else if (arg.starts_with("--")) {
            throw ArgumentError(arg + ": bilinmeyen seçenek");
        }
    }
    return a;
}

}  // namespace selvano
