/*
 * Wraps an SQLite connection, its statements and its transactions, and turns SQLite error codes
 * into exceptions. SqliteDb caches compiled statements by their SQL text and lends them out
 * through Prepare; a SqliteStatement binds by parameter name, steps through the rows and resets
 * the statement when it goes. Two live handles for the same text therefore share one cursor and
 * one set of bindings. The connection is opened without SQLite's own mutex, so callers must
 * serialise its use.
 */
#include "archive/index/sqlite_db.h"

namespace selvano {

SqliteStatement::~SqliteStatement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::Index(const char* name) const {
    // SQLite numbers parameters from 1, so 0 means the name does not occur in the statement.
    int i = sqlite3_bind_parameter_index(stmt_, name);
    if (i == 0) throw ArgumentError(std::string("SQL parametresi yok: ") + name);
    return i;
}

SqliteStatement& SqliteStatement::Bind(const char* name, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before the
    // statement runs.
    int rc = sqlite3_bind_text(stmt_, Index(name), text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) db_->Fail(rc);
    return *this;
}

SqliteStatement& SqliteStatement::Bind(const char* name, const std::optional<std::string>& text) {
    if (text) return Bind(name, std::string_view(*text));
    int rc = sqlite3_bind_null(stmt_, Index(name));
    if (rc != SQLITE_OK) db_->Fail(rc);
    return *this;
}

SqliteStatement& SqliteStatement::Bind(const char* name, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, Index(name), value);
    if (rc != SQLITE_OK) db_->Fail(rc);
    return *this;
}

SqliteStatement& SqliteStatement::Bind(const char* name, double value) {
    int rc = sqlite3_bind_double(stmt_, Index(name), value);
    if (rc != SQLITE_OK) db_->Fail(rc);
    return *this;
}

bool SqliteStatement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_->Fail(rc);
}

void SqliteStatement::Run() {
    while (Step()) {
    }
    sqlite3_reset(stmt_);
}

bool SqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

bool SqliteStatement::IsText(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_TEXT;
}

std::int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

double SqliteStatement::Double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string SqliteStatement::Text(int column) const { return std::string(View(column)); }

// The view points into SQLite's memory and ends with the next step or reset; Text makes a copy
// that lasts. NULL gives an empty view, which TextOrNull tells apart from empty text.
std::string_view SqliteStatement::View(int column) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p) return {};
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> SqliteStatement::TextOrNull(int column) const {
    if (IsNull(column)) return std::nullopt;
    return Text(column);
}

SqliteDb::SqliteDb(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                 SQLITE_OPEN_PRIVATECACHE,
                             nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the details and has to be
        // closed.
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(code, msg);
    }
    sqlite3_extended_result_codes(db_, 1);
}

SqliteDb::~SqliteDb() {
    // Statements must be finalized first, or sqlite3_close_v2 would keep the connection alive.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

void SqliteDb::Fail(int rc) const {
    std::string msg = sqlite3_errmsg(db_);
    if (msg.empty() || msg == "not an error") msg = sqlite3_errstr(rc);
    throw SqliteError(rc, msg);
}

void SqliteDb::Exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
}

SqliteStatement SqliteDb::Prepare(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) Fail(rc);
        it = cache_.emplace(sql, stmt).first;
    }
    return SqliteStatement(*this, it->second);
}

// IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
// through.
SqliteTransaction::SqliteTransaction(SqliteDb& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE;"); }

SqliteTransaction::~SqliteTransaction() {
    if (!done_) sqlite3_exec(db_.Handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
}

void SqliteTransaction::Commit() {
    db_.Exec("COMMIT;");
    // Reached only if COMMIT succeeded; after a failed one the destructor still rolls back.
    done_ = true;
}

}  // namespace selvano
