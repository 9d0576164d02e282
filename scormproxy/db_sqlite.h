#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// A thin layer over SQLite's C interface. Every value goes to a statement as
// a bound parameter; only fixed statement texts are compiled.

namespace ScormLocal::dbSQLite {

/// An SQLite failure: SQLite's result code and "NAME[code]: message".
/// Not a std::exception.
class KAV_EXPORT CppSQLite3Exception {
public:
    CppSQLite3Exception(int code, const char* message);

    int errorCode() const { return m_code; }
    const std::string& errorMessage() const { return m_message; }

private:
    int m_code;
    std::string m_message;
};

class Statement {
public:
    Statement(sqlite3* database, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    /// Parameters count from 1.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, int64_t value);
    /// Advances to the next row; false when there is none (the statement is done).
    bool step();
    /// Runs a statement that gives no rows.
    void run();
    /// Makes the statement ready to run again; bindings are kept.
    void reset();

    /// Columns count from 0; NULL reads as 0 or an empty text.
    int64_t columnInt(int column) const;
    std::string columnText(int column) const;
    bool columnIsNull(int column) const;

private:
    [[noreturn]] void fail(int code) const;

    sqlite3* m_database;
    sqlite3_stmt* m_statement = nullptr;
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    /// Opens (creating when missing) the file at a UTF-8 path.
    void open(const std::string& path, int busyTimeoutMs);
    void close();
    bool isOpen() const { return m_database != nullptr; }

    /// Runs one or more fixed statements.
    void exec(const char* sql);
    /// Switches the file to write-ahead logging, waiting up to the busy
    /// timeout for other connections; false when it cannot use it (a
    /// read-only file, a file system without shared memory).
    bool useWriteAheadLog();
    /// Whether each commit waits for the disk (SQLite's synchronous mode
    /// "full") or leaves its writes to a later sync ("normal"). The mode is
    /// set only when it changes.
    void syncEveryCommit(bool every);
    /// Syncs the write-ahead log to the disk, making every transaction
    /// committed in it durable, also those committed without a sync.
    void syncWriteAheadLog();
    /// The first column of the first row as an integer; 0 without a row.
    int64_t scalar(const char* sql);
    /// The row id of this connection's last insert.
    int64_t lastInsertId() const;

    sqlite3* handle() const { return m_database; }

private:
    sqlite3* m_database = nullptr;
    int m_busyTimeoutMs = 0;
    enum class SyncMode { unknown, everyCommit, later };
    SyncMode m_syncMode = SyncMode::unknown;
};

}
