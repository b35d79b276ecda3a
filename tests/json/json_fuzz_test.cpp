/*
 * Feeds damaged JSON to the reader and accepts two outcomes: a JsonFormatError, or a value that
 * survives a write and a second read. One test edits a valid-looking document so that the damage
 * reaches deep into the record reader; the other sends random bytes to the parser alone.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/json/json_test_records.h"

namespace selvano::testing {
namespace {

// Malformed input must end in the reader's own failure, never in another
// exception or a crash; whatever reads must write and read back unchanged.
void ReadMutated(const std::string& text) {
    std::optional<Sample> s;
    try {
        s = CoreJson::Read<Sample>(text);
    } catch (const JsonFormatError&) {
        return;
    }
    // A read can also give no value without throwing, and then there is nothing to write back.
    if (!s) return;
    std::string written = CoreJson::Write(*s);
    auto again = CoreJson::Read<Sample>(written);
    ASSERT_TRUE(again);
    // Compares texts and not records, because a NaN member would differ from itself.
    ASSERT_EQ(CoreJson::Write(*again), written);
}

TEST(JsonRandomised, MutatedDocumentsFailCleanly) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly.
    const std::string seed = R"({
  "name": "\u00F6l\u00E7\u00FC \uD83D\uDE00",
  "note": "x",
  "flag": true,
  "count": -7,
  "big": 9007199254740993,
  "maybe_count": 0,
  "gain": 1.5,
  "ratio": 1e-7,
  "maybe_ratio": "NaN",
  "kind": 2,
  "tags": ["a", "b"],
  "weights": [0.1, "-Infinity"],
  "names": {"tr": "T\u00FCrkiye", "en": "Turkey"},
  "timings": {"Decode": 12.25},
  "when": "2026-11-09T14:03:07.25+03:00",
  "range": {"min": 28.6},
  "rects": [[1, 2.5], []],
  "extra": {"deep": [[[null, true, false, "ş"]]]}
})";
    ReadMutated(seed);
    const std::string alphabet = "{}[]\":,.-+eE0123456789 \\nulltruefalse\x80\xC3\xEF\xBB\xBF";
    std::mt19937 rng(20261109);
    for (int round = 0; round < 20000; ++round) {
        std::string t = seed;
        int edits = 1 + static_cast<int>(rng() % 4);
        // An edit can empty the text, and the modulo below would then divide by zero.
        for (int e = 0; e < edits && !t.empty(); ++e) {
            std::size_t at = rng() % t.size();
            switch (rng() % 5) {
            case 0: t[at] = alphabet[rng() % alphabet.size()]; break;
            case 1: t.erase(at, 1 + rng() % 8); break;
            case 2: t.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            case 3: t.resize(at); break;
            // Repeats up to 15 characters of the text elsewhere, which can double keys or
            // brackets.
            default: t.insert(at, t.substr(rng() % t.size(), rng() % 16)); break;
            }
        }
        // An ASSERT inside ReadMutated leaves just that function; this wrapper also stops the loop
        // and prints the input.
        ASSERT_NO_FATAL_FAILURE(ReadMutated(t)) << t;
    }
}

TEST(JsonRandomised, RandomBytesFailCleanly) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string t(rng() % 40, '\0');
        for (auto& c : t) c = static_cast<char>(rng());
        try {
            JsonValue::Parse(t);
        } catch (const JsonFormatError&) {
        }
    }
}

}  // namespace
}  // namespace selvano::testing
