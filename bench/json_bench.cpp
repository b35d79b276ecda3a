// The core JSON forms on the built-in specification table (about 23 KB):
// parse only, parse and bind, write; against a memcpy of the same bytes and
// nlohmann-json's order-keeping parse of the same text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "core/specs/spec_db.h"

namespace selvano {
// Declared by hand, so namespace, name and parameter type must match the definition; a mismatch
// shows up only when linking.
std::optional<std::string_view> SpecsResource(std::string_view name);
}

namespace {

using namespace selvano;

// Hands out a view rather than a copy of the text, so calling it adds no copying to a benchmark.
std::string_view Table() {
    return *SpecsResource("Selvano.Core.Specs.specs.json");
}

void BM_SpecsMemcpy(benchmark::State& state) {
    std::string_view t = Table();
    std::string dst(t.size(), '\0');
    for (auto _ : state) {
        std::memcpy(dst.data(), t.data(), t.size());
        benchmark::DoNotOptimize(dst.data());
        // Together with the escaped pointer, this makes the compiler treat the copied bytes as
        // read; otherwise it could drop the memcpy as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.size()));
}
BENCHMARK(BM_SpecsMemcpy);

void BM_SpecsParse(benchmark::State& state) {
    std::string_view t = Table();
    // The parsed value is a temporary, so freeing its tree is timed along with the parse, as in
    // the nlohmann variant.
    for (auto _ : state) benchmark::DoNotOptimize(JsonValue::Parse(t));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.size()));
}
BENCHMARK(BM_SpecsParse);

void BM_SpecsParseNlohmann(benchmark::State& state) {
    std::string_view t = Table();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(t));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.size()));
}
BENCHMARK(BM_SpecsParseNlohmann);

void BM_SpecDbLoadEmbedded(benchmark::State& state) {
    for (auto _ : state) {
        SpecDb db = SpecDb::LoadEmbedded();
        benchmark::DoNotOptimize(&db);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Table().size()));
}
BENCHMARK(BM_SpecDbLoadEmbedded);

void BM_SpecsWrite(benchmark::State& state) {
    // Bound once before the loop, so only writing is timed.
    SpecFile file = *CoreJson::Read<SpecFile>(Table());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = CoreJson::Write(file);
        // The rate counts the bytes written, which need not equal the size of the embedded table.
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    // The written table must read back to the same records.
    if (*CoreJson::Read<SpecFile>(CoreJson::Write(file)) != file) state.SkipWithError("round trip");
}
BENCHMARK(BM_SpecsWrite);

void BM_SpecDbGet(benchmark::State& state) {
    SpecDb db = SpecDb::LoadEmbedded();
    // Taking the address of the returned reference avoids timing a copy of the record.
    for (auto _ : state) benchmark::DoNotOptimize(&db.Get("AE-VISA"));
}
BENCHMARK(BM_SpecDbGet);

}  // namespace

BENCHMARK_MAIN();
