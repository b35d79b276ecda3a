#pragma once

#include <string>
#include <string_view>

namespace selvano {

// Small ASCII text helpers for configuration lines, command lines and
// protocol fields (never for Turkish text, whose case rules differ).
struct Text {
    static constexpr std::string_view Blanks = " \t\n\r\v\f";

    static bool IsBlank(char c) { return Blanks.find(c) != std::string_view::npos; }

    // s without the blanks at either end.
    static std::string_view Trim(std::string_view s) {
        while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
        while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
        return s;
    }

    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    static bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (Lower(a[i]) != Lower(b[i])) return false;
        return true;
    }

    static std::string ToLower(std::string_view s) {
        std::string out(s);
        for (char& c : out) c = Lower(c);
        return out;
    }
};

}  // namespace selvano
