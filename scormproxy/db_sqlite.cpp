#include "scormproxy/db_sqlite.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace ScormLocal::dbSQLite {

namespace {

// Between two tries of what SQLite refuses at once while the file is busy:
// short beside the setting up of a new file, which the other connections are doing.
constexpr std::chrono::milliseconds kBusyRetryPause { 2 };

const char* codeName(int code)
{
    switch (code & 0xff) {
    case SQLITE_OK: return "SQLITE_OK";
    case SQLITE_ERROR: return "SQLITE_ERROR";
    case SQLITE_INTERNAL: return "SQLITE_INTERNAL";
    case SQLITE_PERM: return "SQLITE_PERM";
    case SQLITE_ABORT: return "SQLITE_ABORT";
    case SQLITE_BUSY: return "SQLITE_BUSY";
    case SQLITE_LOCKED: return "SQLITE_LOCKED";
    case SQLITE_NOMEM: return "SQLITE_NOMEM";
    case SQLITE_READONLY: return "SQLITE_READONLY";
    case SQLITE_INTERRUPT: return "SQLITE_INTERRUPT";
    case SQLITE_IOERR: return "SQLITE_IOERR";
    case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND: return "SQLITE_NOTFOUND";
    case SQLITE_FULL: return "SQLITE_FULL";
    case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL: return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY: return "SQLITE_EMPTY";
    case SQLITE_SCHEMA: return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG: return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT: return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH: return "SQLITE_MISMATCH";
    case SQLITE_MISUSE: return "SQLITE_MISUSE";
    case SQLITE_NOLFS: return "SQLITE_NOLFS";
    case SQLITE_AUTH: return "SQLITE_AUTH";
    case SQLITE_FORMAT: return "SQLITE_FORMAT";
    case SQLITE_RANGE: return "SQLITE_RANGE";
    case SQLITE_NOTADB: return "SQLITE_NOTADB";
    case SQLITE_NOTICE: return "SQLITE_NOTICE";
    case SQLITE_WARNING: return "SQLITE_WARNING";
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    default: return "UNKNOWN_ERROR";
    }
}

[[noreturn]] void fail(sqlite3* database, int code)
{
    throw CppSQLite3Exception(code, database ? sqlite3_errmsg(database) : sqlite3_errstr(code));
}

}

CppSQLite3Exception::CppSQLite3Exception(int code, const char* message)
    : m_code(code)
{
    const char* text = message ? message : "";
    const int size = std::snprintf(nullptr, 0, "%s[%d]: %s", codeName(code), code, text);
    m_message.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    std::snprintf(m_message.data(), m_message.size() + 1, "%s[%d]: %s", codeName(code), code, text);
}

Statement::Statement(sqlite3* database, std::string_view sql)
    : m_database(database)
{
    if (!database)
        throw CppSQLite3Exception(SQLITE_MISUSE, "Database not open");
    const int code = sqlite3_prepare_v2(database, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr);
    if (code != SQLITE_OK)
        fail(code);
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

void Statement::fail(int code) const
{
    dbSQLite::fail(m_database, code);
}

Statement& Statement::bind(int index, std::string_view text)
{
    const int code = sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (code != SQLITE_OK)
        fail(code);
    return *this;
}

Statement& Statement::bind(int index, int64_t value)
{
    const int code = sqlite3_bind_int64(m_statement, index, value);
    if (code != SQLITE_OK)
        fail(code);
    return *this;
}

bool Statement::step()
{
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    sqlite3_reset(m_statement);
    fail(code);
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
}

int64_t Statement::columnInt(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

std::string Statement::columnText(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text)
        return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
}

bool Statement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

Database::~Database()
{
    close();
}

void Database::open(const std::string& path, int busyTimeoutMs)
{
    if (m_database)
        return;
    sqlite3* database = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code != SQLITE_OK) {
        CppSQLite3Exception error(code, database ? sqlite3_errmsg(database) : sqlite3_errstr(code));
        sqlite3_close_v2(database);
        throw error;
    }
    sqlite3_busy_timeout(database, busyTimeoutMs);
    m_database = database;
    m_busyTimeoutMs = busyTimeoutMs;
}

void Database::close()
{
    if (!m_database)
        return;
    sqlite3_close_v2(m_database);
    m_database = nullptr;
    m_syncMode = SyncMode::unknown;
}

void Database::exec(const char* sql)
{
    if (!m_database)
        throw CppSQLite3Exception(SQLITE_MISUSE, "Database not open");
    char* message = nullptr;
    const int code = sqlite3_exec(m_database, sql, nullptr, nullptr, &message);
    if (code == SQLITE_OK)
        return;
    CppSQLite3Exception error(code, message ? message : sqlite3_errmsg(m_database));
    sqlite3_free(message);
    throw error;
}

bool Database::useWriteAheadLog()
{
    // Switching the mode needs the file to itself, and SQLite fails it at once
    // rather than wait while another connection reads the file (waiting
    // could deadlock with that one), so it is tried again within the busy time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_busyTimeoutMs);
    for (;;) {
        try {
            Statement mode(m_database, "pragma journal_mode = wal");
            return mode.step() && mode.columnText(0) == "wal";
        } catch (const CppSQLite3Exception& e) {
            if ((e.errorCode() & 0xff) == SQLITE_READONLY)
                return false;
            if ((e.errorCode() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        std::this_thread::sleep_for(kBusyRetryPause);
    }
}

void Database::syncEveryCommit(bool every)
{
    const SyncMode wanted = every ? SyncMode::everyCommit : SyncMode::later;
    if (m_syncMode == wanted)
        return;
    // Unknown until the pragma has run: a failed one leaves the mode to be set again.
    m_syncMode = SyncMode::unknown;
    exec(every ? "pragma synchronous = full;" : "pragma synchronous = normal;");
    m_syncMode = wanted;
}

void Database::syncWriteAheadLog()
{
    if (!m_database)
        throw CppSQLite3Exception(SQLITE_MISUSE, "Database not open");
    sqlite3_file* log = nullptr;
    int code = sqlite3_file_control(m_database, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (code != SQLITE_OK)
        dbSQLite::fail(m_database, code);
    // Without a log file nothing was written through it.
    if (!log || !log->pMethods)
        return;
    code = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (code != SQLITE_OK)
        throw CppSQLite3Exception(code, "the write-ahead log could not be synced");
}

int64_t Database::scalar(const char* sql)
{
    Statement statement(m_database, sql);
    return statement.step() ? statement.columnInt(0) : 0;
}

int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_database);
}

}
