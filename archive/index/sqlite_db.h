#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/system_text.h"

namespace selvano {

// An error reported by SQLite, with its primary result code (SQLITE_CORRUPT,
// SQLITE_NOTADB, ...). The message is SQLite's own.
class SqliteError : public Error {
public:
    SqliteError(int code, const std::string& message) : Error(SystemText::Turkish(message)), code_(code) {}
    int Code() const { return code_ & 0xFF; }
    int ExtendedCode() const { return code_; }

private:
    int code_;
};

class SqliteDb;

// One prepared statement in use: bind by "$name", step, read columns. Resets
// and clears its bindings when it goes out of scope, so a cached statement
// can be taken again.
class SqliteStatement {
public:
    SqliteStatement(SqliteDb& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // A missing value binds SQL NULL. An unknown name throws ArgumentError.
    SqliteStatement& Bind(const char* name, std::string_view text);
    SqliteStatement& Bind(const char* name, const std::string& text) {
        return Bind(name, std::string_view(text));
    }
    SqliteStatement& Bind(const char* name, const char* text) { return Bind(name, std::string_view(text)); }
    SqliteStatement& Bind(const char* name, const std::optional<std::string>& text);
    SqliteStatement& Bind(const char* name, std::int64_t value);
    SqliteStatement& Bind(const char* name, double value);

    // True while a row is ready.
    bool Step();
    // Runs to the end and resets, ready for new bindings.
    void Run();

    bool IsNull(int column) const;
    bool IsText(int column) const;
    std::int64_t Int(int column) const;
    double Double(int column) const;
    std::string Text(int column) const;
    // The column's text in SQLite's own buffer, valid until the next Step.
    std::string_view View(int column) const;
    std::optional<std::string> TextOrNull(int column) const;

private:
    int Index(const char* name) const;

    SqliteDb* db_;
    sqlite3_stmt* stmt_;
};

// One SQLite connection with a cache of prepared statements. Not thread-safe:
// the owner serialises every call.
class SqliteDb {
public:
    // Opens read-write, created when missing, no shared cache, no mutex of
    // SQLite's own. Throws SqliteError.
    explicit SqliteDb(const std::string& path);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Runs a script of statements without parameters.
    void Exec(const char* sql);
    // The statement for sql, prepared once and kept.
    SqliteStatement Prepare(const std::string& sql);

    [[noreturn]] void Fail(int rc) const;
    sqlite3* Handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// BEGIN IMMEDIATE in the constructor; ROLLBACK unless Commit ran.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDb& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    void Commit();

private:
    SqliteDb& db_;
    bool done_ = false;
};

}  // namespace selvano
