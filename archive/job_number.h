#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/time_stamp.h"

namespace selvano {

// A job number: studio code, ISO week key and the sequence within the week,
// written "ABC-2501-0I" (three base-36 digits from 1296 on).
//
// Pure value functions; thread-safe.
struct JobNumber {
    static constexpr std::string_view Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr std::int32_t MaxSeq = 46655;

    std::string Studio;
    std::string Week;
    std::int32_t Seq = 0;

    // Throws ArgumentError when Seq is negative or above MaxSeq.
    std::string ToString() const;

    // "YYWW" of the ISO week-year and week of a local date.
    static std::string WeekOf(std::chrono::year_month_day date);
    static std::string WeekOf(const TimeStamp& time);

    // value in exactly digits base-36 characters, zero-padded. Throws
    // ArgumentError for a negative value and "sıra hane sayısına sığmıyor"
    // when it needs more digits.
    static std::string Base36(std::int32_t value, int digits);

    // The canonical form of typed text: upper case, separators and letters
    // outside the alphabet dropped, I/L/İ/ı read as 1 and O as 0.
    static std::string Normalize(std::string_view text);
    // Normalize, which must leave exactly three characters; else throws
    // ArgumentError "stüdyo kodu 3 hane base36 olmalı: " + text.
    static std::string NormalizeStudio(std::string_view text);

    // Reads a job number back digit for digit (I, L and O keep their base-36
    // values). False, with an empty number, for anything malformed.
    static bool TryParse(std::string_view text, JobNumber& number);

    // Whether text is a job number exactly as ToString writes it, or such a
    // number followed by a sub-job suffix "-" + person index (decimal, from
    // 1). Only such texts may become part of a path: TryParse also reads
    // "../../abc2501xy".
    static bool IsCanonical(std::string_view text);

    bool operator==(const JobNumber&) const = default;
};

}  // namespace selvano
