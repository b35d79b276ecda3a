#pragma once

#include <string>

#include "archive/time_stamp.h"

namespace selvano {

// Numbers, lengths, durations, times and dates as the Turkish screens show
// them: decimal comma, U+202F between thousands, halves rounded to even.
// Stateless; any thread.
struct Fmt {
    // Whole number with grouped thousands: 1234567.5 gives "1 234 568".
    static std::string Int(double value);
    // Exactly decimals (0..15, else ArgumentError) digits after a comma, no
    // grouping: Dec(2.25, 1) gives "2,2".
    static std::string Dec(double value, int decimals);
    // Millimetres: whole when within 0.05 of a whole number, else 1 decimal.
    static std::string Mm(double value);
    // Milliseconds as seconds with 1 decimal and " sn".
    static std::string Sec(double milliseconds);
    // "HH:mm" and "dd.MM.yyyy" in the computer's time zone.
    static std::string Time(const TimeStamp& time);
    static std::string Date(const TimeStamp& time);
};

}  // namespace selvano
