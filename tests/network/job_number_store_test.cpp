/*
 * Runs the in-memory and the file-backed job number store against expected rows, exact JSON text
 * and real files on disk. Rows are keyed by week and sequence number and keep the place of their
 * first entry. Row builds predictable values to compare after a round trip, and the fixture gives
 * each of its tests a separate folder. A restart is played by opening a new store on the same
 * path, a crash by killing a forked child during its saves.
 */
#include "network/job_number_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/base/errors.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using network::JobState;

const Guid kOwner = *Guid::Parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");

// The stamp and the temporary flag follow from seq, and only an Ayrildi row gets a lease.
// Row("2507", 12, JobState::Bosaldi) has StampMs 1750000000012, LeaseMs 0 and Temporary false.
JobNumberRow Row(const char* week, int seq, JobState state = JobState::Ayrildi) {
    JobNumberRow r;
    r.Week = week;
    r.Seq = seq;
    r.Epoch = 1;
    r.State = state;
    r.Owner = kOwner;
    r.StampMs = 1'750'000'000'000 + seq;
    r.LeaseMs = state == JobState::Ayrildi ? 1'750'000'120'000 : 0;
    r.Temporary = seq % 2 == 1;
    r.OldSeq = -1;
    return r;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

bool HasTempFiles(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().string().ends_with(".~sv")) return true;
    }
    return false;
}

class JobNumberStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("selvano-netstore-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same process id would otherwise feed old rows
        // to this test.
        fs::remove_all(root);
        fs::create_directories(root);
        table = root / "dizin" / "is-no-ag.json";
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    fs::path table;
};

TEST(InMemoryJobNumberStoreTest, ReplacesByWeekAndSeqAndKeepsFirstEntryOrder) {
    InMemoryJobNumberStore store;
    store.Save(std::vector{Row("2507", 2), Row("2507", 1), Row("2508", 2)});
    store.Save(std::vector{Row("2507", 1, JobState::Kaydedildi), Row("2509", 1)});
    // 2507/1 is replaced where it first stood, and 2509/1 goes to the end. 2508/2 stays apart from
    // 2507/2 because the week is part of the key.
    EXPECT_EQ(store.Load(), (std::vector{Row("2507", 2), Row("2507", 1, JobState::Kaydedildi), Row("2508", 2), Row("2509", 1)}));
}

TEST_F(JobNumberStoreTest, MissingFileIsEmptyAndTheFirstSaveCreatesFolderAndFile) {
    setenv("SELVANO_HOME", root.c_str(), 1);
    FileJobNumberStore store(FileJobNumberStore::DefaultPath());
    // The path is already computed, so the variable is cleared before it can reach later tests in
    // the same process.
    unsetenv("SELVANO_HOME");
    ASSERT_EQ(store.Path(), table);
    EXPECT_TRUE(store.Load().empty());
    store.Save(std::vector{Row("2507", 1)});
    EXPECT_TRUE(fs::exists(table));
    EXPECT_FALSE(HasTempFiles(table.parent_path()));
}

TEST_F(JobNumberStoreTest, FileIsCompactWithMemberNamesInOrder) {
    FileJobNumberStore store(table);
    JobNumberRow freed = Row("2507", 12, JobState::Bosaldi);
    freed.OldSeq = 9;
    JobNumberRow noWeek = Row("", 3);
    store.Save(std::vector{freed});
    EXPECT_EQ(ReadAll(table),
              R"([{"Week":"2507","Seq":12,"Epoch":1,"State":"Bosaldi","Owner":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
              R"("StampMs":1750000000012,"LeaseMs":0,"Temporary":false,"OldSeq":9}])");
    // An empty week is written as null. The first 20 characters end right after the colon of the
    // Seq key.
    EXPECT_EQ(FileJobNumberStore::ToJson(std::vector{noWeek}).substr(0, 20), R"([{"Week":null,"Seq":)");
}

TEST_F(JobNumberStoreTest, SavingOneRowRewritesTheWholeTableInFirstEntryOrderAcrossRestarts) {
    {
        FileJobNumberStore store(table);
        store.Load();
        store.Save(std::vector{Row("2507", 5), Row("2507", 1)});
        // This call hands over one row, yet the file must then hold three, because a save also
        // writes the rows kept from earlier calls.
        store.Save(std::vector{Row("2508", 1)});
    }
    FileJobNumberStore reopened(table);
    ASSERT_EQ(reopened.Load(), (std::vector{Row("2507", 5), Row("2507", 1), Row("2508", 1)}));
    reopened.Save(std::vector{Row("2507", 1, JobState::Kaydedildi)});
    FileJobNumberStore third(table);
    EXPECT_EQ(third.Load(), (std::vector{Row("2507", 5), Row("2507", 1, JobState::Kaydedildi), Row("2508", 1)}));
    EXPECT_FALSE(HasTempFiles(table.parent_path()));
}

TEST_F(JobNumberStoreTest, HandWrittenFilesLoad) {
    fs::create_directories(table.parent_path());
    struct Case {
        const char* name;
        const char* json;
        std::vector<JobNumberRow> expected;
    };
    // Every key a row lacks is its zero value.
    auto bare = [](const char* week, int seq, int state) {
        JobNumberRow r;
        r.Week = week;
        r.Seq = seq;
        r.State = static_cast<JobState>(state);
        // A missing OldSeq loads as 0, not as the -1 that Row uses.
        r.OldSeq = 0;
        return r;
    };
    // In later_row_wins the third object replaces 2507/1 but keeps its first place, ahead of
    // 2508/1. In keys_match_case the lowercase seq and state count as unknown keys, so Seq stays 4
    // and State 3. Rows with a malformed, missing or null week are dropped without failing the
    // rest of the file.
    const std::vector<Case> cases = {
        {"null", "null", {}},
        {"empty", "[]", {}},
        {"later_row_wins",
         R"([{"Week":"2507","Seq":1,"State":"Ayrildi"},{"Week":"2508","Seq":1,"State":1},)"
         R"({"Week":"2507","Seq":1,"Epoch":1,"State":"Bosaldi","Owner":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
         R"("StampMs":1750000000001,"LeaseMs":0,"Temporary":true,"OldSeq":-1}])",
         {Row("2507", 1, JobState::Bosaldi), bare("2508", 1, 1)}},
        {"numeric_state_upper_owner_extra_key",
         R"([{"Week":"2507","Seq":3,"Epoch":1,"State":3,"Owner":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
         R"("StampMs":1750000000003,"LeaseMs":0,"Temporary":true,"OldSeq":-1,"Extra":[1,2]}])",
         {Row("2507", 3, JobState::Bosaldi)}},
        {"keys_match_case", R"([{"Week":"2510","Seq":4,"seq":9,"state":"Bosaldi","State":3}])", {bare("2510", 4, 3)}},
        {"bad_weeks_skipped", R"([{"Week":"25a7","Seq":1},{"Seq":2},{"Week":null,"Seq":3},{"Week":"2507","Seq":4,"State":2}])",
         {bare("2507", 4, 2)}},
    };
    for (const Case& c : cases) {
        WriteAll(table, c.json);
        FileJobNumberStore store(table);
        EXPECT_EQ(store.Load(), c.expected) << c.name;
        // A second Load on the same store must give the same list, not the rows twice over.
        EXPECT_EQ(store.Load(), c.expected) << c.name << ", loaded twice";
    }
}

TEST_F(JobNumberStoreTest, MalformedFilesFailTheLoad) {
    fs::create_directories(table.parent_path());
    // Unlike null and [], an empty file or a top-level object is an error. Types are not
    // converted: a quoted number, 1 for a boolean and 1.5 for a stamp are refused. 4294967296 is
    // 2^32, past the range of a 32-bit integer.
    for (const char* json : {"", "{", "{}", "[1]", R"([{"Week":"2507","Seq":"1"}])", R"([{"Week":"2507","Seq":4294967296}])",
                             R"([{"Week":"2507","Owner":"nope"}])",
                             R"([{"Week":"2507","Temporary":1}])", R"([{"Week":"2507","StampMs":1.5}])"}) {
        WriteAll(table, json);
        FileJobNumberStore store(table);
        EXPECT_THROW(store.Load(), InvalidDataError) << json;
    }
}

TEST_F(JobNumberStoreTest, AFailedSaveStoresNoneOfItsRows) {
    // A folder where the file should be makes the rename fail.
    const fs::path blocked = root / "blocked" / "is-no-ag.json";
    fs::create_directories(blocked);
    FileJobNumberStore failing(blocked);
    EXPECT_THROW(failing.Save(std::vector{Row("2507", 2)}), IoError);
    EXPECT_FALSE(HasTempFiles(blocked.parent_path()));
    // fs::remove deletes a folder only when it is empty, and the path must be free before the next
    // save can rename its file there.
    fs::remove(blocked);
    // The node keeps what it could not save and hands it over again.
    failing.Save(std::vector{Row("2507", 3)});
    // 2507/2 must be absent: had the failed save left it in the store's memory, the second save
    // would have written it along with 2507/3.
    EXPECT_EQ(FileJobNumberStore(blocked).Load(), (std::vector{Row("2507", 3)}));
}

TEST_F(JobNumberStoreTest, RowsNoPacketCanCarryAreRefusedWithALogLine) {
    fs::create_directories(table.parent_path());
    // The fourth row has no state, which reads as 0. Rows with an unknown state are left out one
    // by one while 2507/5 still loads, whereas a value of the wrong JSON type fails the whole
    // file.
    WriteAll(table, R"([{"Week":"2507","Seq":1,"State":"Askida"},{"Week":"2507","Seq":2,"State":"Kayip"},)"
                    R"({"Week":"2507","Seq":3,"State":7},{"Week":"2507","Seq":4},{"Week":"2507","Seq":5,"State":2}])");
    std::vector<std::string> log;
    FileJobNumberStore store(table, [&](const std::string& line) { log.push_back(line); });
    const auto rows = store.Load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Seq, 5);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "iş numarası tablosu: 2507/1 satırı alınmadı, durumu bilinmiyor (Askida)",
                       "iş numarası tablosu: 2507/2 satırı alınmadı, durumu bilinmiyor (Kayip)",
                       "iş numarası tablosu: 2507/3 satırı alınmadı, durumu bilinmiyor (7)",
                       "iş numarası tablosu: 2507/4 satırı alınmadı, durumu bilinmiyor (0)",
                   }));
}

TEST_F(JobNumberStoreTest, LoadSweepsOnlyTheTemporaryFilesOfItsOwnFiles) {
    const fs::path dir = table.parent_path();
    fs::create_directories(dir);
    const std::vector<std::string> ours = {"is-no-ag.json.~sv", "is-no-ag.json.1a2b3c4d.~sv",
                                           "is-no-ag-sayac.txt.0badf00d.~sv"};
    // is-no-ag.jsonx.~sv begins with the table's name but belongs to another file, so matching on
    // the bare prefix would delete too much.
    const std::vector<std::string> others = {"is-dizini.db.12345678.~sv", "is-no-ag.jsonx.~sv", "yedek.~sv"};
    for (const auto& name : ours) WriteAll(dir / name, "[");
    for (const auto& name : others) WriteAll(dir / name, "[");
    std::vector<std::string> log;
    FileJobNumberStore store(table, [&](const std::string& line) { log.push_back(line); });
    // The table itself does not exist here, so the sweep has to happen even when Load finds no
    // rows to read.
    EXPECT_TRUE(store.Load().empty());
    for (const auto& name : ours) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(log, (std::vector<std::string>{"iş numarası tablosu: yarım kalmış 3 geçici dosya silindi"}));
}

TEST_F(JobNumberStoreTest, RenumberingMarkAndCounterCeilingSurviveARestart) {
    JobNumberRow won = Row("2507", 7, JobState::Kaydedildi);
    won.Lost = JobState::Ayrildi;
    {
        FileJobNumberStore store(table);
        store.Load();
        EXPECT_EQ(store.LoadCounterCeiling(), 0u);
        store.Save(std::vector{won, Row("2507", 8)});
        store.SaveCounterCeiling(1'790'000'000'000ULL << 10);
    }
    // Only a marked row carries the extra key, after the others.
    EXPECT_NE(ReadAll(table).find(R"("OldSeq":-1,"Lost":"Ayrildi"},{)"), std::string::npos);
    // The search starts at the gap between the two rows, so it covers only 2507/8, which has no
    // mark.
    EXPECT_EQ(ReadAll(table).find("Lost", ReadAll(table).find("},{")), std::string::npos);
    FileJobNumberStore reopened(table);
    EXPECT_EQ(reopened.Load(), (std::vector{won, Row("2507", 8)}));
    EXPECT_EQ(reopened.LoadCounterCeiling(), 1'790'000'000'000ULL << 10);

    std::vector<std::string> log;
    WriteAll(reopened.CounterPath(), "12x");
    FileJobNumberStore garbled(table, [&](const std::string& line) { log.push_back(line); });
    // 12x is rejected as a whole rather than read as 12, and the result is 0 with one log line
    // instead of an exception.
    EXPECT_EQ(garbled.LoadCounterCeiling(), 0u);
    EXPECT_EQ(log.size(), 1u);
}

// A child saves two different tables in turn as fast as it can and is killed
// at random moments; every kill must leave one whole table.
TEST_F(JobNumberStoreTest, SurvivesSigkillDuringSaves) {
    std::vector<JobNumberRow> small;
    std::vector<JobNumberRow> large;
    for (int i = 1; i <= 3; ++i) small.push_back(Row("2507", i, JobState::Kaydedildi));
    for (int i = 1; i <= 400; ++i) large.push_back(Row("2507", i, JobState::Bosaldi));
    const std::string smallJson = FileJobNumberStore::ToJson(small);
    // The large table replaces the small rows by key, so the map holds it whole.
    const std::string largeJson = FileJobNumberStore::ToJson(large);

    std::mt19937 rng(1605);
    for (int round = 0; round < 12; ++round) {
        // Without this the wait below would see the table of the round before and could kill the
        // child before its first save.
        fs::remove_all(table.parent_path());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                for (;;) {
                    // A new store that has not loaded starts with no rows, so small after large
                    // writes 3 rows and not a merge of 400. That leaves exactly two valid file
                    // contents to compare against.
                    FileJobNumberStore(table).Save(small);
                    FileJobNumberStore(table).Save(large);
                }
            } catch (...) {
            }
            // _exit ends the child without returning into the test runner, running TearDown or
            // flushing output buffers copied from the parent.
            _exit(3);
        }
        // Let it write a few rounds first, so a table exists.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!fs::exists(table) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 20'000));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // kill also succeeds on a child that has exited but is not yet reaped, so only the wait
        // status tells whether a failing save ended it with code 3.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself";

        const std::string text = ReadAll(table);
        EXPECT_TRUE(text == smallJson || text == largeJson) << "torn table after round " << round << ", " << text.size() << " bytes";
        const auto loaded = FileJobNumberStore(table).Load();
        EXPECT_TRUE(loaded == small || loaded == large);
    }
}

}  // namespace
}  // namespace selvano
