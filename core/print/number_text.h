#pragma once

#include <string>

namespace selvano {

// Number texts of the print messages. Invariant forms use a decimal point.
struct NumberText {
    // Shortest text that reads back as the same double: 2 -> "2", 101.6 -> "101.6".
    static std::string Shortest(double v);
    // At most two decimals, no trailing zeros: 1.333 -> "1.33", 0 -> "0".
    static std::string UpTo2(double v);
    // Millimetres for the operator: a whole number within 0.05 of one, else one
    // decimal with a decimal comma (50.8 -> "50,8").
    static std::string Mm(double v);
};

}  // namespace selvano
