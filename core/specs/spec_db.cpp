/*
 * Parses JSON text into a table and answers id lookups by scanning it from front to back.
 * LoadEmbedded hands its text to FromJson, and Get relies on TryGet, listing the known ids only
 * after a miss. Results point into the table held by the SpecDb, so they must not outlive it. An
 * absent preset or specification list counts as empty.
 */
#include "core/specs/spec_db.h"

#include <algorithm>
#include <optional>

#include "core/base/errors.h"

namespace selvano {

// Built from specs.json at build time.
std::optional<std::string_view> SpecsResource(std::string_view name);

namespace {

// Folds A to Z only, whatever the locale: 'Q' gives 'q', while bytes of non-ASCII letters must
// match exactly.
char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldAscii(x) == FoldAscii(y);
           });
}

}  // namespace

SpecDb SpecDb::LoadEmbedded() {
    auto text = SpecsResource("Selvano.Core.Specs.specs.json");
    if (!text) throw InvalidOperationError("specs.json gömülü değil");
    return FromJson(*text);
}

SpecDb SpecDb::FromJson(std::string_view text) {
    auto file = CoreJson::Read<SpecFile>(text);
    if (!file) throw InvalidDataError("specs.json boş");
    return SpecDb(std::move(*file));
}

bool SpecDb::TryGet(std::string_view id, const PhotoSpec*& spec) const {
    spec = nullptr;
    std::string_view key = id;
    if (file_.Presets) {
        for (const auto& p : *file_.Presets) {
            if (EqualsIgnoreCase(p.Id, id)) {
                // An alias is followed one step: its target is sought among the specifications,
                // not among the presets again.
                if (p.Spec) key = *p.Spec;
                break;
            }
        }
    }
    if (file_.Specs) {
        for (const auto& s : *file_.Specs) {
            if (EqualsIgnoreCase(s.Id, key)) {
                spec = &s;
                return true;
            }
        }
    }
    return false;
}

const PhotoSpec& SpecDb::Get(std::string_view id) const {
    const PhotoSpec* spec = nullptr;
    if (TryGet(id, spec)) return *spec;
    std::string known;
    auto add = [&](const std::string& k) {
        if (!known.empty()) known += ", ";
        known += k;
    };
    if (file_.Presets) {
        for (const auto& p : *file_.Presets) add(p.Id);
    }
    if (file_.Specs) {
        for (const auto& s : *file_.Specs) add(s.Id);
    }
    throw KeyNotFoundError("Bilinmeyen ölçü: " + std::string(id) + " (var olanlar: " + known + ")");
}

std::string SpecDb::DisplayId(std::string_view id) const {
    if (file_.Presets) {
        for (const auto& p : *file_.Presets) {
            // Table order decides: an earlier preset covering the id wins over a later one bearing
            // it.
            bool covers = p.Covers && std::find(p.Covers->begin(), p.Covers->end(), id) != p.Covers->end();
            if (covers || p.Id == id) return p.Id;
        }
    }
    return std::string(id);
}

}  // namespace selvano
