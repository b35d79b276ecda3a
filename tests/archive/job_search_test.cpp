/*
 * Tests how jobs are found: the folding of text, the tokens stored for a job, the match expression
 * built from what a user types, and the results of whole searches. Stored tokens and typed terms
 * have to be folded in compatible ways, since a term matches a token by its beginning; a change on
 * one side needs the same change on the other. The later tests add date, state and product filters
 * and check that results come newest first by instant. Some of them write to the SQLite file
 * behind the archive's back to see that searches still follow the rows.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "archive/index/archive_search.h"
#include "archive/index/job_archive.h"
#include "tests/archive/job_index_fixture.h"

using namespace selvano;
using namespace selvano::testing;

TEST(ArchiveSearchText, FoldsTurkishLetters) {
    EXPECT_EQ(ArchiveSearch::Fold("IŞIL ışıl İnci Çağlar Öz Ünal Âşık Îmar"),
              "isil isil inci caglar oz unal asik imar");
    // Letters outside the Turkish folding are put in lower case but keep their accents, so a
    // search for elodie without the accent is a different word.
    EXPECT_EQ(ArchiveSearch::Fold("ÉLODIE Ñ"), "élodie ñ");
    EXPECT_EQ(ArchiveSearch::Fold("6'lı Vesikalık 13x18"), "6'li vesikalik 13x18");
}

TEST(ArchiveSearchText, TokensOfTheWorkedExample) {
    // The product key begins with the display name, then the package code, the paper and the
    // product codes. It is folded but keeps its punctuation, which Tokens removes later: 6'li
    // becomes 6li and tr-vesikalik becomes trvesikalik.
    JobPackage package{"ves6", "6'lı Vesikalık", "13x18", 6, {{"tr-vesikalik", 6}}};
    std::string product = ArchiveSearch::ProductKey(package);
    EXPECT_EQ(product, "6'li vesikalik ves6 13x18 tr-vesikalik");
    // Matching works from the start of a token, so the useful endings are stored as tokens of
    // their own. The phone gives its full digits, the form without the leading zero, the last
    // seven and the last four; the job number gives 25010a and 0a beside the full form, and its
    // studio and week alone.
    EXPECT_EQ(ArchiveSearch::Tokens("ABC-2501-0A", "Şükrü Çağlar", "0 (532) 123 45 67", product, ""),
              "sukru caglar 05321234567 5321234567 1234567 4567 abc25010a 25010a 0a abc 2501 "
              "6li vesikalik ves6 13x18 trvesikalik");
    // An international number also yields both national forms, with and without the zero. X is not
    // a job number and is stored as a single token, and a missing name adds nothing.
    EXPECT_EQ(ArchiveSearch::Tokens("X", std::nullopt, "+90 532 123 45 67", "", ""),
              "905321234567 5321234567 05321234567 1234567 4567 x");
}

TEST(ArchiveSearchText, MatchExpressions) {
    // Without any usable term there is no expression at all, which differs from one that matches
    // nothing.
    EXPECT_EQ(ArchiveSearch::MatchExpression("  "), std::nullopt);
    // Terms separated by blanks must all match, each as a prefix.
    EXPECT_EQ(ArchiveSearch::MatchExpression("şükrü 4567"), "(\"sukru\"*) AND (\"4567\"*)");
    EXPECT_EQ(ArchiveSearch::MatchExpression("abc-2501"), "(\"abc2501\"*)");
    // Groups of digits belong to one phone number and are joined into a single term. Left apart,
    // 123 would be looked up as the start of a token and miss.
    EXPECT_EQ(ArchiveSearch::MatchExpression("(0532) 123-45-67"), "(\"05321234567\"*)");
    // A letter O beside digits may be a mistyped zero, so the term is searched both as typed and
    // folded. The plain word or in the case below gets no second form.
    EXPECT_EQ(ArchiveSearch::MatchExpression("O-12"), "(\"o12\"* OR \"012\"*)");
    // Quotes and FTS5 operators never reach the expression.
    EXPECT_EQ(ArchiveSearch::MatchExpression("\"a\" OR b* NEAR("), "(\"a\"*) AND (\"or\"*) AND (\"b\"*) AND (\"near\"*)");
    EXPECT_EQ(ArchiveSearch::MatchExpression("\"*()"), std::nullopt);
}

namespace {

struct SearchCase {
    const char* Name;
    const char* Text;
    std::vector<std::string> Expected;
};

// The archive is built once for all cases, which is sound because they only search it. A case that
// wrote to it would change what the later ones find.
class JobSearch : public ::testing::TestWithParam<SearchCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        archive_ = new JobArchive(OptionsIn(*dir_));
        auto add = [](const std::string& no, const char* name, const char* phone,
                      std::optional<JobPackage> package = {}) {
            JobTarif record;
            record.JobNo = no;
            record.CustomerName = name;
            record.Phone = phone;
            record.Package = std::move(package);
            // The folder lies under arsiv and is created before the record and its path are passed
            // to Update.
            std::string folder = *dir_ / ("arsiv/" + no);
            std::filesystem::create_directories(folder);
            archive_->Update(record, folder, "basildi", "test");
        };
        add("ABC-2501-0A", "Şükrü Çağlar", "0 (532) 123 45 67",
            JobPackage{"ves6", "6'lı Vesikalık", "13x18", 6, {{"tr-vesikalik", 6}}});
        add("ABC-2501-01", "Işıl Yılmaz", "+90 544 765 43 21");
        add("ABC-2501-0I", "Ömer Öz", "0212 999 88 77");
        add("ABC-2502-05", "ŞÜKRÜ Demir", "0555 111 22 33");
        // The last seven digits are 4500000, so the term 45 finds this job as well as the one
        // ending in 4567.
        add("DEF-2501-03", "Ayşe Kara", "0533 450 00 00");
    }
    static void TearDownTestSuite() {
        // The archive goes first, because its files lie in the directory.
        delete archive_;
        delete dir_;
    }
    static TempDir* dir_;
    static JobArchive* archive_;
};

TempDir* JobSearch::dir_ = nullptr;
JobArchive* JobSearch::archive_ = nullptr;

}  // namespace

TEST_P(JobSearch, FindsTheExpectedJobs) {
    ArchiveQuery q;
    q.Text = GetParam().Text;
    std::vector<std::string> found;
    for (const auto& row : archive_->Search(q)) found.push_back(row.JobNo);
    // Both lists are sorted, so these cases check which jobs are found and not their order.
    std::sort(found.begin(), found.end());
    auto expected = GetParam().Expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << GetParam().Text;
}

// TwoDigits shows the prefix rule: 45 must begin a stored token, so 0544 765 43 21 is not found
// although it contains neither ending. IFoldsToOne finds two jobs because 0I is also indexed as
// 01. QuoteOnly leaves no term, so the text condition falls away and all five jobs come back,
// whereas NoMatch has a term and finds none.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobSearch,
    ::testing::Values(
        SearchCase{"PlainName", "sukru", {"ABC-2501-0A", "ABC-2502-05"}},
        SearchCase{"UpperTurkishName", "ŞÜKRÜ", {"ABC-2501-0A", "ABC-2502-05"}},
        SearchCase{"NamePrefix", "Şük", {"ABC-2501-0A", "ABC-2502-05"}},
        SearchCase{"Surname", "caglar", {"ABC-2501-0A"}},
        SearchCase{"DotlessI", "isil", {"ABC-2501-01"}},
        SearchCase{"DotlessIUpper", "IŞIL", {"ABC-2501-01"}},
        SearchCase{"NameAndPhone", "ŞÜKRÜ 4567", {"ABC-2501-0A"}},
        SearchCase{"LastFour", "4567", {"ABC-2501-0A"}},
        SearchCase{"LastSeven", "1234567", {"ABC-2501-0A"}},
        SearchCase{"PhoneWithBlanks", "0532 123 45 67", {"ABC-2501-0A"}},
        SearchCase{"PhoneWithBrackets", "(0532) 123-45-67", {"ABC-2501-0A"}},
        SearchCase{"PhoneWithoutZero", "5321234567", {"ABC-2501-0A"}},
        SearchCase{"TwoDigits", "45", {"ABC-2501-0A", "DEF-2501-03"}},
        SearchCase{"InternationalPhone", "+90 544 765 43 21", {"ABC-2501-01"}},
        SearchCase{"NationalOfInternational", "0544 765 43 21", {"ABC-2501-01"}},
        SearchCase{"JobNumberForm", "abc25010a", {"ABC-2501-0A"}},
        SearchCase{"JobNumberWithHyphens", "ABC-2501-0A", {"ABC-2501-0A"}},
        SearchCase{"JobNumberInThreeTerms", "abc 2501 0a", {"ABC-2501-0A"}},
        SearchCase{"SequenceAndSuffix", "25010a", {"ABC-2501-0A"}},
        SearchCase{"IFoldsToOne", "ABC-2501-01", {"ABC-2501-01", "ABC-2501-0I"}},
        SearchCase{"StudioAndWeek", "abc-2501", {"ABC-2501-0A", "ABC-2501-01", "ABC-2501-0I"}},
        SearchCase{"ProductWord", "vesikalik", {"ABC-2501-0A"}},
        SearchCase{"Paper", "13x18", {"ABC-2501-0A"}},
        SearchCase{"OWithUmlaut", "öz", {"ABC-2501-0I"}},
        SearchCase{"NoMatch", "zzz", {}},
        SearchCase{"QuoteOnly", "\"", {"ABC-2501-0A", "ABC-2501-01", "ABC-2501-0I", "ABC-2502-05", "DEF-2501-03"}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.Name); });

TEST(JobSearchFilters, DatesFiltersProductAndDeletedJobs) {
    // Fixes the local zone at three hours ahead of UTC, so the day borders agree with the offsets
    // used below. In this notation the sign is reversed: -3 means east of Greenwich.
    const ZoneScope zone("<+03>-3");
    TempDir dir;
    TimeStamp now = At(2025, 1, 19, 12, 0, 180);  // a Sunday
    // The lambda holds now by reference, so assigning to it later moves the archive's clock.
    JobArchive archive(OptionsIn(dir), [&] { return now; });
    // The first two jobs lie one minute apart on either side of midnight, to catch a day border
    // that is off by one. The fourth lies one hour before the week begins.
    IndexJob(archive, dir, "ABC-2503-01", "basildi", "A", {}, At(2025, 1, 15, 23, 59, 180));
    IndexJob(archive, dir, "ABC-2503-02", "basildi", "B", {}, At(2025, 1, 16, 0, 0, 180));
    IndexJob(archive, dir, "ABC-2503-03", "islendi", "C", {}, At(2025, 1, 13, 9, 0, 180));
    IndexJob(archive, dir, "ABC-2502-04", "basildi", "D", {}, At(2025, 1, 12, 23, 0, 180));
    IndexJob(archive, dir, "ABC-2503-05", "silinecek", "E", {}, At(2025, 1, 19, 8, 0, 180));
    IndexJob(archive, dir, "ABC-2503-06", "basildi", "F", {}, At(2025, 1, 19, 9, 0, 180));

    auto nos = [&](ArchiveQuery q) {
        std::vector<std::string> out;
        for (const auto& r : archive.Search(q)) out.push_back(r.JobNo);
        return out;
    };
    ArchiveQuery q;
    // The end day is included in full: 23:59 on the 15th is in, 00:00 on the 16th is out. No start
    // day is set, so the job from the week before is found too.
    q.To = std::chrono::year_month_day(std::chrono::year(2025) / 1 / 15);
    EXPECT_EQ(nos(q), (std::vector<std::string>{"ABC-2503-01", "ABC-2503-03", "ABC-2502-04"}));

    ArchiveQuery week;
    week.Filter = "hafta";  // Sunday: from Monday the 13th
    EXPECT_EQ(nos(week), (std::vector<std::string>{"ABC-2503-06", "ABC-2503-02", "ABC-2503-01", "ABC-2503-03"}));
    // The week filter sets a start and no end. With the clock back on Monday the jobs dated later
    // in the week are still returned, and the one from Sunday the 12th stays out.
    now = At(2025, 1, 13, 10, 0, 180);  // Monday: from today
    EXPECT_EQ(nos(week), (std::vector<std::string>{"ABC-2503-06", "ABC-2503-02", "ABC-2503-01", "ABC-2503-03"}));
    now = At(2025, 1, 19, 12, 0, 180);

    ArchiveQuery today;
    today.Filter = "bugun";
    EXPECT_EQ(nos(today), (std::vector<std::string>{"ABC-2503-06"}));
    ArchiveQuery pending;
    // Just the job in islendi counts as unfinished; the printed ones and the one in silinecek do
    // not.
    pending.Filter = "yarim";
    EXPECT_EQ(nos(pending), (std::vector<std::string>{"ABC-2503-03"}));

    // The customer of the fifth job is E, so the text would match; its state silinecek keeps it
    // out. An empty query leaves it out as well and returns five of the six.
    ArchiveQuery deleted;
    deleted.Text = "e";
    EXPECT_TRUE(nos(deleted).empty());
    EXPECT_EQ(nos(ArchiveQuery{}).size(), 5u);
    ArchiveQuery limited;
    // The limit is applied after sorting, so it keeps the two newest jobs.
    limited.Limit = 2;
    EXPECT_EQ(nos(limited), (std::vector<std::string>{"ABC-2503-06", "ABC-2503-02"}));
}

TEST(JobSearchFilters, ProductLikeTakesWildcardsLiterally) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    JobTarif a;
    a.JobNo = "ABC-2501-01";
    a.Package = JobPackage{"ves6", "6'lı Vesikalık", "13x18", 6, {}};
    std::filesystem::create_directories(dir / "a");
    archive.Update(a, dir / "a", "basildi", "x");
    ArchiveQuery q;
    // The filter is trimmed and folded before it is compared with the stored product key.
    q.Product = " VESİKALIK ";
    EXPECT_EQ(archive.Search(q).size(), 1u);
    // In an SQL LIKE pattern the underscore stands for any character, so v_s would match the start
    // of ves6. No result shows that it is taken as a plain underscore.
    q.Product = "v_s";
    EXPECT_EQ(archive.Search(q).size(), 0u);
}

TEST(JobSearchFilters, OrdersByInstantAcrossOffsets) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    // As text the first sorts later; as instants the second is later.
    IndexJob(archive, dir, "ABC-2502-01", "basildi", "A", {}, At(2025, 1, 10, 10, 0, 180));
    // 09:30 at UTC is later than 10:00 at +03:00, which is 07:00 UTC.
    IndexJob(archive, dir, "ABC-2502-02", "basildi", "B", {}, At(2025, 1, 10, 9, 30, 0));
    auto rows = archive.Search(ArchiveQuery{});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].JobNo, "ABC-2502-02");
    ArchiveQuery q;
    q.From = std::chrono::year_month_day(std::chrono::year(2025) / 1 / 10);
    // The same start and end day covers that whole day instead of an empty span.
    q.To = q.From;
    EXPECT_EQ(archive.Search(q).size(), 2u);
}

// Few matches are sorted after a lookup, many are found by walking the
// creation order; both give the newest first, across offsets.
TEST(JobSearchFilters, NewestFirstWithFewAndManyMatches) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    std::vector<std::pair<TimeStamp, std::string>> ali;
    for (int i = 0; i < 60; ++i) {
        char no[16];
        std::snprintf(no, sizeof no, "ABC-2502-%02d", i + 1);
        // 37 and 60 share no factor, so the sixty jobs get sixty different minutes in a scattered
        // order. No two instants are equal, which leaves one correct order to compare with.
        int minute = (i * 37) % 60;
        int offset = i % 3 == 0 ? 0 : 180;
        TimeStamp created = At(2025, 1, 10, 10, minute, offset);
        std::string customer = i % 2 ? "Ali Kaya" : "Veli Demir";
        IndexJob(archive, dir, no, "basildi", customer, {}, created);
        if (i % 2) ali.emplace_back(created, no);
    }
    std::stable_sort(ali.begin(), ali.end(),
                     [](const auto& a, const auto& b) { return a.first.Utc > b.first.Utc; });
    // Thirty jobs belong to Ali, so 3 cuts the list short and 100 returns all of it. The expected
    // size is the smaller of the limit and thirty.
    for (std::int32_t limit : {3, 100}) {
        ArchiveQuery q;
        q.Text = "ali";
        q.Limit = limit;
        auto rows = archive.Search(q);
        ASSERT_EQ(rows.size(), std::min<std::size_t>(limit, ali.size())) << limit;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k].Created.Utc, ali[k].first.Utc) << limit << " " << k;
            EXPECT_EQ(rows[k].Customer, "Ali Kaya");
        }
    }
}

// An index from before the integer creation column gains it at open.
TEST(JobSearchFilters, OlderIndexGainsCreationOrder) {
    TempDir dir;
    {
        JobArchive archive(OptionsIn(dir));
        IndexJob(archive, dir, "ABC-2502-01", "basildi", "A", {}, At(2025, 1, 10, 10, 0, 180));
        IndexJob(archive, dir, "ABC-2502-02", "basildi", "B", {}, At(2025, 1, 10, 9, 30, 0));
    }
    {
        // The first archive is closed by its scope before this second connection changes the
        // table. The triggers and the index go before the column, since SQLite refuses to drop a
        // column they still use.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "dizin/selvano.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "DROP TRIGGER jobs_created_ms_insert; DROP TRIGGER jobs_created_ms_update; "
                               "DROP INDEX jobs_created_ms; ALTER TABLE jobs DROP COLUMN created_ms;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // Opening has to restore the column and also fill it for the two rows already there. The new
    // job at 09:00 UTC belongs between 09:30 and 07:00, so an unfilled value would show as a wrong
    // order.
    JobArchive archive(OptionsIn(dir));
    IndexJob(archive, dir, "ABC-2502-03", "basildi", "C", {}, At(2025, 1, 10, 9, 0, 0));
    auto rows = archive.Search(ArchiveQuery{});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].JobNo, "ABC-2502-02");
    EXPECT_EQ(rows[1].JobNo, "ABC-2502-03");
    EXPECT_EQ(rows[2].JobNo, "ABC-2502-01");
}

// Text searches order their matches by creation instants held beside the
// connection. After writes through the archive, writes straight into the
// file and a rowid far beyond the others they still agree with the same
// search narrowed by an all-embracing start day, which reads every
// condition from the rows.
TEST(JobSearchFilters, TextSearchFollowsEveryWrite) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    std::vector<JobTarif> records;
    for (int i = 0; i < 40; ++i) {
        char no[16];
        std::snprintf(no, sizeof no, "ABC-2502-%02d", i + 1);
        // The records are kept so that one can be cancelled later; odd positions are Ali's. Hours,
        // minutes and offsets vary so that neither insertion order nor the text of the date gives
        // the right sorting.
        records.push_back(IndexJob(archive, dir, no, "basildi", i % 2 ? "Ali Kaya" : "Veli Demir", {},
                                   At(2025, 1, 10, 8 + i % 7, (i * 37) % 60, i % 3 == 0 ? 0 : 180)));
    }
    const std::string db = dir / "dizin/selvano.db";
    auto nos = [&](std::int32_t limit, bool narrowed) {
        ArchiveQuery q;
        q.Text = "ali";
        q.Limit = limit;
        if (narrowed) q.From = std::chrono::year_month_day(std::chrono::year(2000) / 1 / 1);
        std::vector<std::string> out;
        for (const auto& r : archive.Search(q)) out.push_back(r.JobNo);
        return out;
    };
    // A limit of 4 checks that the newest are chosen, and 100 checks that the whole set agrees.
    // Both searches run after each step, so values held from before a write would be noticed at
    // once.
    auto agree = [&](const char* step) {
        for (std::int32_t limit : {4, 100}) EXPECT_EQ(nos(limit, false), nos(limit, true)) << step << " " << limit;
    };
    auto newest = [&] { return nos(1, false).at(0); };
    auto found = [&](const std::string& no) {
        auto all = nos(100, false);
        return std::find(all.begin(), all.end(), no) != all.end();
    };
    agree("start");
    // Half of the forty jobs are Ali's.
    EXPECT_EQ(nos(100, false).size(), 20u);

    // The newest match is ABC-2502-28, at 14:39 UTC. Taking the first result away means a stale
    // entry would still stand at the top.
    std::string gone = newest();
    IndexJob(archive, dir, gone, "silinecek", "Ali Kaya");
    agree("silinecek");
    EXPECT_FALSE(found(gone));

    // The reference stays valid because nothing is added to the vector from here on. The check
    // that the job is found guards against the step above having hidden this very one.
    JobTarif& cancelled = records[1];
    ASSERT_TRUE(found(cancelled.JobNo));
    archive.Cancel(cancelled, dir / ("arsiv/" + cancelled.JobNo), "test");
    agree("cancel");
    EXPECT_FALSE(found(cancelled.JobNo));

    // A day later than all the others, so it must come first at once.
    IndexJob(archive, dir, "ABC-2502-50", "basildi", "Ali Veli", {}, At(2025, 1, 11, 9, 0, 180));
    agree("new job");
    EXPECT_EQ(newest(), "ABC-2502-50");

    // This statement goes straight to the file, so no method of the archive learns of the change.
    // The job moves from the middle of the list to the top by its date alone.
    RawExec(db, "UPDATE jobs SET created = '2025-02-01T10:00:00.0000000+03:00' WHERE job_no = 'ABC-2502-04'");
    agree("created changed outside");
    EXPECT_EQ(newest(), "ABC-2502-04");
    // The job just moved to the top is deleted, again outside the archive, and must not linger in
    // the results.
    RawExec(db, "DELETE FROM jobs WHERE job_no = 'ABC-2502-04'");
    agree("deleted outside");
    EXPECT_FALSE(found("ABC-2502-04"));

    // The row and its search tokens are inserted by hand and belong together through the same
    // rowid. That rowid is 2 to the power of 30, so anything sized by the highest rowid would
    // become huge for about forty rows.
    RawExec(db,
            "INSERT INTO jobs(rowid, job_no, created, updated, state, folder) VALUES(1073741824, 'ABC-2502-99', "
            "'2025-03-01T10:00:00.0000000+03:00', '2025-03-01T10:00:00.0000000+03:00', 'basildi', 'x');"
            "INSERT INTO jobs_fts(rowid, tokens) VALUES(1073741824, 'ali');");
    agree("far rowid");
    EXPECT_EQ(newest(), "ABC-2502-99");
    // SQLite by default gives a new row the highest rowid plus one, so this job also lands beyond
    // the gap and still has to be found and sorted first.
    IndexJob(archive, dir, "ABC-2502-51", "basildi", "Ali Can", {}, At(2025, 4, 1, 9, 0, 180));
    agree("after far rowid");
    EXPECT_EQ(newest(), "ABC-2502-51");
}
