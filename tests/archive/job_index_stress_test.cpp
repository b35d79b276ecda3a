/*
 * Puts the job index under load and under sudden death, then checks that it is still whole. The
 * first test lets eight threads share one archive object and looks for numbers given out twice,
 * errors, and search tokens that no longer fit their rows. The second starts a separate writer
 * program again and again on the same folders, kills it after a random delay and reopens the
 * index, comparing its rows with the job records on disk. Both end in the same comparison of rows
 * and tokens, and environment variables can lengthen either run.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "archive/index/archive_search.h"
#include "archive/index/job_archive.h"
#include "tests/archive/job_index_fixture.h"

using namespace selvano;
using namespace selvano::testing;
namespace fs = std::filesystem;

namespace {

// Every row's search tokens as they must be for the row's own columns.
void ExpectRowsAndTokensAgree(const std::string& db) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // The LEFT JOIN keeps a job that has no token row: its tokens come back null and fail the
    // comparison below. An inner join would silently leave that job out.
    ASSERT_EQ(sqlite3_prepare_v2(h,
                                 "SELECT j.job_no, j.customer, j.phone, j.product, j.aliases, f.tokens "
                                 "FROM jobs j LEFT JOIN jobs_fts f ON f.rowid = j.rowid",
                                 -1, &s, nullptr),
              SQLITE_OK);
    // Keeps null apart from an empty string. That matters for the tokens column, where a missing
    // row must not pass for empty text.
    auto text = [&](int c) -> std::optional<std::string> {
        auto p = sqlite3_column_text(s, c);
        if (!p) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(p));
    };
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::string expected = ArchiveSearch::Tokens(*text(0), text(1), text(2), text(3).value_or(""),
                                                     text(4).value_or(""));
        EXPECT_EQ(text(5), expected) << *text(0);
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
}

// An unset or empty variable gives the fallback. Text that is no number gives 0 through atoi, and
// the loop it controls then does nothing.
int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

}  // namespace

TEST(JobIndexConcurrency, ManyThreadsReserveCreateUpdateAndSearch) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    constexpr int Threads = 8;
    // By default 8 threads do 60 operations each, 480 in all.
    const int perThread = EnvInt("SELVANO_JOB_INDEX_OPS", 60);
    // Guards the numbers vector and nothing else. Calls on the archive are made without a lock,
    // because its own locking is what is being tried.
    std::mutex numbersLock;
    std::vector<std::string> numbers;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            // A generator per thread needs no lock, and the fixed seeds 1 to 8 repeat each
            // thread's sequence of choices, though not how the threads interleave.
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            // Jobs made by this thread. No other thread updates them, so a record held here is not
            // outdated by someone else's write.
            std::vector<std::pair<JobTarif, std::string>> mine;
            try {
                for (int i = 0; i < perThread; ++i) {
                    switch (rng() % 4) {
                    case 0: {
                        auto n = archive.Reserve();
                        std::lock_guard g(numbersLock);
                        numbers.push_back(n.ToString());
                        break;
                    }
                    case 1: {
                        auto n = archive.Reserve();
                        {
                            // The inner block frees the lock before CreateJob, so that creations
                            // in different threads can overlap.
                            std::lock_guard g(numbersLock);
                            numbers.push_back(n.ToString());
                        }
                        mine.push_back(archive.CreateJob(n.ToString(), std::nullopt, std::nullopt));
                        break;
                    }
                    case 2:
                        if (!mine.empty()) {
                            // Bound by reference, so the new name stays in mine and the next
                            // update of this job starts from it.
                            auto& [record, folder] = mine[rng() % mine.size()];
                            record.CustomerName = "Işıl " + std::to_string(i);
                            archive.Update(record, folder, "islendi", "güncellendi");
                        }
                        break;
                    default: {
                        ArchiveQuery q;
                        q.Text = "isil";
                        q.Limit = 20;
                        archive.Search(q);
                        archive.Recent(5);
                    }
                    }
                }
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the whole process, so it is
                // counted and reported here instead.
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    // The set drops repeats, so equal sizes mean that no number was given out twice.
    std::set<std::string> unique(numbers.begin(), numbers.end());
    EXPECT_EQ(unique.size(), numbers.size());
    EXPECT_EQ(archive.QuickCheck(), "ok");
    ExpectRowsAndTokensAgree(archive.DbPath());
}

// Rounds of a child process that updates jobs in a loop, killed at random
// moments: the index must open sound with every job whole.
TEST(JobIndexCrash, KilledWriterLeavesASoundIndex) {
    TempDir dir;
    const int rounds = EnvInt("SELVANO_JOB_INDEX_CRASH_ROUNDS", 15);
    std::mt19937 rng(11);
    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // The child's standard output becomes the pipe, and the first byte it writes there
            // tells the parent that it is running.
            dup2(fds[1], 1);
            execl(SELVANO_JOB_INDEX_CHILD, SELVANO_JOB_INDEX_CHILD, (dir / "dizin").c_str(),
                  (dir / "tampon").c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit keeps the forked copy from running on into the
            // test runner's own code.
            _exit(127);
        }
        // Without this the parent would hold a write end itself, and a child that died before
        // writing would leave the read below waiting forever instead of returning 0.
        close(fds[1]);
        char ready = 0;
        ASSERT_EQ(read(fds[0], &ready, 1), 1) << "child did not start";
        // Waits 0 to 59999 microseconds, so the kill lands at a different point of the writer's
        // loop from round to round.
        usleep(static_cast<useconds_t>(rng() % 60000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself in round " << round;

        auto archive = JobArchive::Open(OptionsIn(dir));
        ASSERT_EQ(archive->Startup().QuickCheck, "ok") << "round " << round;
        // The same 8 is expected in round 0 and in all later ones, so the writer must have its
        // jobs in place before it sends its byte and must not add more when started again.
        ASSERT_EQ(archive->Count(), 8);
        for (const auto& row : archive->Search(ArchiveQuery{})) {
            auto folder = archive->FolderPath(row);
            ASSERT_TRUE(folder) << row.JobNo;
            auto record = JobTarif::Load(*folder).Record;
            EXPECT_EQ(record.JobNo, row.JobNo);
            // The row lags the record by at most the write that was cut off.
            EXPECT_GE(record.History.size(), archive->Events(row.JobNo, 100000).size());
        }
        ExpectRowsAndTokensAgree(archive->DbPath());
    }
}
