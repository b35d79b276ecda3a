#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/job_tarif.h"

namespace selvano {

// The text rules of the job index's search: Turkish folding, the tokens a job
// is found by, and the FTS5 match expression of a typed query. The dotless ı
// and its kin are folded here because FTS5's unicode61 tokenizer leaves them.
//
// Pure functions; thread-safe.
struct ArchiveSearch {
    // Turkish letters to their ASCII base (ı, İ, Î to i; Ç to c; ...), A-Z to
    // lower case, other non-ASCII letters to their own lower case (É to é).
    static std::string Fold(std::string_view text);

    // White-space separated pieces with only their letters and digits kept;
    // empty pieces dropped. No folding.
    static std::vector<std::string> Words(std::string_view text);

    // JobNumber::Normalize in lower case ("abc25010a").
    static std::string JobNumberForm(std::string_view text);

    // The product key of a package: folded "name id paper spec spec ...";
    // empty without a package.
    static std::string ProductKey(const std::optional<JobPackage>& package);

    // The search key stored with a row: folded name, phone digits, normalised
    // job number, blank separated.
    static std::string SearchKey(std::string_view jobNo, const std::optional<std::string>& customer,
                                 const std::optional<std::string>& phone);

    // The blank-separated tokens of a job, first occurrence kept.
    static std::string Tokens(std::string_view jobNo, const std::optional<std::string>& customer,
                              const std::optional<std::string>& phone, std::string_view product,
                              std::string_view aliases);

    // The FTS5 match expression of typed text, or none when it yields no
    // term. Every alternative is letters and digits only, written as a quoted
    // prefix query, so typed text never reaches FTS5's syntax.
    static std::optional<std::string> MatchExpression(std::string_view text);
};

}  // namespace selvano
