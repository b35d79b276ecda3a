// Search over 100,000 job rows, each query form against a bare FTS5 MATCH of
// the same expression on the same table (the floor), both in every iteration.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/index/archive_search.h"
#include "archive/index/job_archive.h"

using namespace selvano;
namespace fs = std::filesystem;

namespace {

constexpr int Rows = 100000;

const char* const Names[] = {"Şükrü", "Işıl", "Ayşe", "Mehmet", "Gülşen", "Ömer", "Çağrı", "Zeynep",
                             "Mustafa", "Elif", "Hüseyin", "Büşra", "İbrahim", "Derya", "Oğuz", "Nurcan"};
const char* const Surnames[] = {"Çağlar", "Yılmaz", "Kaya", "Demir", "Şahin", "Öztürk", "Aydın", "Arslan",
                                "Doğan", "Kılıç", "Aslan", "Çetin", "Kara", "Koç", "Kurt", "Özdemir"};
const char* const Packages[] = {"6'lı Vesikalık", "4'lü Biyometrik", "Vize ABD", "Ehliyet", "Okul 8'li"};

struct Index {
    std::string Dir;
    std::unique_ptr<JobArchive> Archive;
    sqlite3* Raw = nullptr;
};

// Built once per run into a temporary folder, straight through SQLite with
// the archive's own row and token forms (creating 100,000 job folders would
// take minutes and measure the disk, not the search).
Index& Shared() {
    static Index* index = [] {
        auto* ix = new Index;
        std::string pattern = (fs::temp_directory_path() / "selvano-bench-XXXXXX").string();
        ix->Dir = mkdtemp(pattern.data());
        ArchiveOptions o;
        o.IndexDir = ix->Dir + "/dizin";
        o.BufferDir = ix->Dir + "/tampon";
        o.Studio = "ABC";
        { JobArchive create(o); }
        sqlite3* db = nullptr;
        sqlite3_open((ix->Dir + "/dizin/selvano.db").c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* row = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO jobs(job_no, created, updated, state, customer, phone, package, "
                           "folder, location, search, product, aliases) VALUES(?1, ?2, ?2, 'basildi', ?3, "
                           "?4, ?5, ?6, 'yerel', ?7, ?8, '')",
                           -1, &row, nullptr);
        sqlite3_stmt* fts = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO jobs_fts(rowid, tokens) VALUES(last_insert_rowid(), ?1)", -1,
                           &fts, nullptr);
        for (int i = 0; i < Rows; ++i) {
            int week = 1 + (i / 2000) % 52;
            JobNumber n{"ABC", "25" + std::string(week < 10 ? "0" : "") + std::to_string(week), 1 + i % 2000};
            std::string no = n.ToString();
            std::string customer = std::string(Names[i % 16]) + " " + Surnames[(i / 16) % 16];
            char phone[32];
            std::snprintf(phone, sizeof phone, "0532 %03d %02d %02d", (i / 10000) % 1000, (i / 100) % 100, i % 100);
            JobPackage pkg{"p" + std::to_string(i % 5), Packages[i % 5], i % 2 ? "13x18" : "10x15", 1, {}};
            std::string product = ArchiveSearch::ProductKey(pkg);
            char created[64];
            std::snprintf(created, sizeof created, "2025-%02d-%02dT%02d:%02d:00.0000000+03:00", 1 + (i / 8400) % 12,
                          1 + (i / 300) % 28, 8 + (i / 60) % 10, i % 60);
            std::string folder = "2025/W" + n.Week.substr(2) + "/" + no;
            std::string key = ArchiveSearch::SearchKey(no, customer, std::string(phone));
            sqlite3_bind_text(row, 1, no.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(row, 2, created, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(row, 3, customer.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(row, 4, phone, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(row, 5, pkg.Name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(row, 6, folder.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(row, 7, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(row, 8, product.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(row);
            sqlite3_reset(row);
            std::string tokens = ArchiveSearch::Tokens(no, customer, std::string(phone), product, "");
            sqlite3_bind_text(fts, 1, tokens.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(fts);
            sqlite3_reset(fts);
        }
        sqlite3_finalize(row);
        sqlite3_finalize(fts);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        ix->Raw = db;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Shared().Dir, ec);
        });
        ix->Archive = std::make_unique<JobArchive>(o);
        return ix;
    }();
    return *index;
}

const char* const Queries[] = {
    "isil",              // a name without Turkish letters
    "ŞÜKRÜ çağlar",      // two name words
    "4567",              // last digits of a telephone
    "0532 001 23 45",    // a telephone with blanks
    "ABC-2507-0A",       // a job number with hyphens
    "abc-2507",          // studio and week
    "vesikalik",         // a product word
    "mehmet 13x18",      // name and paper
};

// Rowids of the bare match: the same match expression on the same FTS5
// table, nothing else (the floor).
std::size_t BareMatch(sqlite3_stmt* s, const std::string& expr) {
    sqlite3_bind_text(s, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
    std::size_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) ++n;
    sqlite3_reset(s);
    return n;
}

// Each iteration runs the search and then the bare match of the same terms,
// each timed on its own, so both see the same machine; the manual time is
// the search's, x_floor the ratio of the two sums.
void BM_Search(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    auto& ix = Shared();
    ArchiveQuery q;
    q.Text = Queries[state.range(0)];
    q.Limit = 200;
    const std::string expr = *ArchiveSearch::MatchExpression(Queries[state.range(0)]);
    sqlite3_stmt* bare = nullptr;
    sqlite3_prepare_v2(ix.Raw, "SELECT rowid FROM jobs_fts WHERE jobs_fts MATCH ?1", -1, &bare, nullptr);
    std::size_t rows = 0, matches = 0;
    double searchSum = 0, bareSum = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        auto found = ix.Archive->Search(q);
        const Clock::time_point t1 = Clock::now();
        matches = BareMatch(bare, expr);
        const Clock::time_point t2 = Clock::now();
        rows = found.size();
        benchmark::DoNotOptimize(found);
        const double searchS = std::chrono::duration<double>(t1 - t0).count();
        searchSum += searchS;
        bareSum += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(searchS);
    }
    sqlite3_finalize(bare);
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_us"] = bareSum / n * 1e6;
    state.counters["x_floor"] = bareSum > 0 ? searchSum / bareSum : 0;
    state.SetLabel(std::string(Queries[state.range(0)]) + " rows=" + std::to_string(rows) +
                   " matches=" + std::to_string(matches));
}

void BM_NewestWithoutText(benchmark::State& state) {
    auto& ix = Shared();
    ArchiveQuery q;
    q.Limit = 200;
    for (auto _ : state) benchmark::DoNotOptimize(ix.Archive->Search(q));
}

}  // namespace

BENCHMARK(BM_Search)->DenseRange(0, 7)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewestWithoutText)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
