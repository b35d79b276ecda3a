/*
 * Loads the embedded scoring table and answers lookups in it. Default publishes one shared copy
 * through an atomic pointer, while LoadEmbedded parses a new one per call.
 */
#include "core/analyze/score_config.h"

#include <atomic>
#include <memory>
#include <string>

#include "core/base/errors.h"

namespace selvano {

// Built from scoring.json at build time.
std::optional<std::string_view> AnalyzeResource(std::string_view name);

const ScoreConfig& ScoreConfig::Default() {
    static std::atomic<const ScoreConfig*> held{nullptr};
    if (const ScoreConfig* c = held.load(std::memory_order_acquire)) return *c;
    // A throw here happens before anything is published, so held stays null for the next caller.
    auto loaded = std::make_unique<const ScoreConfig>(LoadEmbedded());
    // A failed exchange writes the winner's pointer here. The winning table is released from its
    // owner and never freed, so returned references stay valid.
    const ScoreConfig* expected = nullptr;
    // Racing first loads give equal tables; the loser's copy is dropped.
    if (held.compare_exchange_strong(expected, loaded.get(), std::memory_order_acq_rel)) return *loaded.release();
    return *expected;
}

ScoreConfig ScoreConfig::LoadEmbedded() {
    auto text = AnalyzeResource("Selvano.Core.Analyze.scoring.json");
    if (!text) throw InvalidOperationError("scoring.json gömülü değil");
    auto config = CoreJson::Read<ScoreConfig>(*text);
    if (!config) throw InvalidDataError("scoring.json boş");
    return std::move(*config);
}

double ScoreConfig::P(std::string_view key) const {
    // An absent Params section is reported like a missing key.
    const double* v = Params ? Params->Find(key) : nullptr;
    if (v == nullptr) throw KeyNotFoundError("puan parametresi yok: " + std::string(key));
    return *v;
}

const double* ScoreConfig::Weight(std::string_view key) const { return Weights ? Weights->Find(key) : nullptr; }

const double* ScoreConfig::Cap(std::string_view key) const { return Caps ? Caps->Find(key) : nullptr; }

}  // namespace selvano
