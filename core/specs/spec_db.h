#pragma once

#include <string>
#include <string_view>

#include "core/specs/spec_file.h"

namespace selvano {

// The photo specifications by id, over one table that never changes.
// Immutable: lookups from any number of threads need no lock. Loading parses
// the 23 KB built-in table (about half a millisecond).
class SpecDb {
public:
    explicit SpecDb(SpecFile file) : file_(std::move(file)) {}

    // The table built into the program. Throws InvalidOperationError
    // "specs.json gömülü değil" without it, InvalidDataError "specs.json
    // boş" for a null document and JsonFormatError for a broken one.
    static SpecDb LoadEmbedded();
    // A table from JSON text, with the failures of LoadEmbedded.
    static SpecDb FromJson(std::string_view text);

    // A preset id (ASCII case ignored) resolves to its specification, any
    // other id to the specification of that id (case ignored likewise);
    // the first match in table order wins.
    bool TryGet(std::string_view id, const PhotoSpec*& spec) const;
    // As TryGet; throws KeyNotFoundError "Bilinmeyen ölçü: <id> (var
    // olanlar: <all preset and specification ids>)" when there is none.
    const PhotoSpec& Get(std::string_view id) const;
    // The id of the first preset that covers or is the id (exact case),
    // else the id unchanged.
    std::string DisplayId(std::string_view id) const;

    bool operator==(const SpecDb&) const = default;

private:
    SpecFile file_;
};

}  // namespace selvano
