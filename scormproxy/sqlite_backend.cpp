/*
 * Keeps users, tests and learning sessions in SQLite, through one connection shared by the store
 * and its current session. The store opens the file on construction or on first need, remembers
 * who is logged in and checks rights against that. A user has to be logged in before initialize()
 * makes a session, which inserts its row at once and rewrites it whenever changed() runs. Those
 * rewrites may switch the connection to commits without a disk sync; ensure() switches it back for
 * the store's own writes, and commit, terminate and log-out settle what is outstanding.
 */
#include "scormproxy/sqlite_backend.h"

#include "scormproxy/duration.h"
#include "scormproxy/scorm_exception.h"
#include "scormproxy/text.h"
#include "src/rtl/password.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace ScormLocal {

using dbSQLite::CppSQLite3Exception;
using dbSQLite::Statement;
using Scorm::utf8FromWide;
using Scorm::wideFromUtf8;

namespace {

constexpr int busyTimeoutMs = 60000;

// These run at every open and leave an existing table as it is, so a column added here would not
// appear in older files. With autoincrement SQLite never gives a deleted row's id to a new one.
const char* const tableStatements[] = {
    "create table if not exists  users ('id' integer not null primary key autoincrement, login text, pass text, "
    "first_name text, middle_name text, last_name text, 'group' text )",
    "create table if not exists  tests('id' integer not null primary key autoincrement, catalog_id text, "
    "entry_id text, name text )",
    "create table if not exists  sessions('id' integer not null primary key autoincrement, 'uid' int not null, "
    "'testid' int not null, 'completion_status' text, 'success_status' text, 'progress_measure' numeric(3,3), "
    "'exit' text, 'session_time' text,'date' datetime,'score_scaled' numeric(10,7),'score_raw' numeric(10,7),"
    "'score_min' numeric(10,7),'score_max' numeric(10,7) )",
};

// userFromRow() reads these columns by position, so both must change together. The word group is
// an SQL keyword and needs its quotes.
const char* const userQuery = "select id, login, first_name, middle_name, last_name, \"group\" from users";

// The left join keeps a session whose test row is gone; its last three columns are then null.
const char* const sessionQuery =
    "select s.id, s.uid, s.completion_status, s.success_status, s.progress_measure, s.exit, s.session_time, "
    "s.date, s.score_scaled, s.score_raw, s.score_min, s.score_max, t.catalog_id, t.entry_id, t.name "
    "from sessions s left join tests t on t.id = s.testid";

// Database errors of the operations that report them leave a line on the
// standard wide error stream before they continue.
template <class Body>
auto reported(Body body) -> decltype(body())
{
    try {
        return body();
    } catch (const CppSQLite3Exception& e) {
        std::wcerr << L"SQL Exception " << e.errorCode() << L" ";
        Scorm::writeWidened(std::wcerr, e.errorMessage());
        std::wcerr << L"\n";
        throw;
    }
}

Scorm::UserInfo userFromRow(const Statement& row)
{
    Scorm::UserInfo user;
    user.setId(static_cast<int32_t>(row.columnInt(0)));
    user.setLogin(wideFromUtf8(row.columnText(1)));
    user.setFirstName(wideFromUtf8(row.columnText(2)));
    user.setMiddleName(wideFromUtf8(row.columnText(3)));
    user.setLastName(wideFromUtf8(row.columnText(4)));
    user.setGroup(wideFromUtf8(row.columnText(5)));
    return user;
}

// Positions follow sessionQuery: 0 to 11 describe the session, 12 to 14 its test. Numeric scores
// are read as text too.
Scorm::SessionInfo sessionFromRow(const Statement& row)
{
    Scorm::SessionInfo session;
    session.setId(static_cast<int32_t>(row.columnInt(0)));
    session.setUid(static_cast<int32_t>(row.columnInt(1)));
    session.setCompletionStatus(wideFromUtf8(row.columnText(2)));
    session.setSuccessStatus(wideFromUtf8(row.columnText(3)));
    session.setProgressMeasure(wideFromUtf8(row.columnText(4)));
    session.setExit(wideFromUtf8(row.columnText(5)));
    session.setSessionTime(wideFromUtf8(row.columnText(6)));
    session.setDate(wideFromUtf8(row.columnText(7)));
    session.setScoreScaled(wideFromUtf8(row.columnText(8)));
    session.setScoreRaw(wideFromUtf8(row.columnText(9)));
    session.setScoreMin(wideFromUtf8(row.columnText(10)));
    session.setScoreMax(wideFromUtf8(row.columnText(11)));
    session.test().setCatalogId(wideFromUtf8(row.columnText(12)));
    session.test().setEntryId(wideFromUtf8(row.columnText(13)));
    session.test().setName(wideFromUtf8(row.columnText(14)));
    return session;
}

// Runs body inside a transaction begun with begin; rolls back when it throws.
template <class Body>
void inTransaction(dbSQLite::Database& database, const char* begin, Body body)
{
    // Outside the try block: when begin fails there is no transaction to roll back.
    database.exec(begin);
    try {
        body();
        database.exec("commit transaction;");
    } catch (...) {
        // A failing rollback is swallowed so that the caller gets the error that caused it.
        try {
            database.exec("rollback transaction;");
        } catch (...) {
        }
        throw;
    }
}

// The parts of an initialization string: every part before a "|", and the
// part after the last one when it is not empty.
std::vector<std::string> splitInitialization(const std::string& text)
{
    // "a|b|c" gives three parts and "|b|c" also three, the first empty, but "a|b|" gives two, so
    // initialize() refuses an empty test name.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
        parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    if (start < text.size())
        parts.push_back(text.substr(start));
    return parts;
}

}

std::string SQLiteBackend::initialAdminPassword()
{
    const char* setting = std::getenv("KAV_SCORM_ADMIN_PASSWORD");
    return setting && *setting ? setting : "80716";
}

SQLiteBackend::SQLiteBackend(const std::wstring& path)
    : m_path(path)
{
    if (!m_path.empty())
        open();
}

SQLiteBackend::~SQLiteBackend()
{
    // The sync can fail, and an exception must not leave a destructor.
    try {
        settleSession();
    } catch (...) {
    }
    // The session holds a plain pointer to the database and a statement prepared on it, so it has
    // to go first.
    m_session.reset();
    m_database.reset();
}

void SQLiteBackend::open()
{
    if (m_database)
        return;
    // Held locally until the set-up is done: if a step throws, m_database stays null and the next
    // ensure() starts again.
    auto database = std::make_unique<dbSQLite::Database>();
    database->open(Scorm::pathFromWide(m_path), busyTimeoutMs);
    reported([&] {
        // With write-ahead logging a session's value writes are seen by every
        // connection at once without a disk sync each; commit settles them.
        // Everything else is synced when it is written.
        m_writeAheadLog = database->useWriteAheadLog();
        database->syncEveryCommit(true);
        for (const char* statement : tableStatements)
            database->exec(statement);
        // Several processes may set up a new file at once: the row goes in
        // only when no other got there first.
        if (database->scalar("select count(1) from users where id = 1") == 0) {
            Statement insert(database->handle(),
                             "insert or ignore into users (id, login, pass, first_name, middle_name, last_name, "
                             "\"group\") values (1, 'Administrator', ?, '', '', '', 'Admins')");
            insert.bind(1, kav::password_hash(initialAdminPassword())).run();
        }
    });
    m_database = std::move(database);
}

void SQLiteBackend::settleSession()
{
    if (auto* session = dynamic_cast<SQLiteSession*>(m_session.get()))
        session->commit();
}

bool SQLiteBackend::commit()
{
    settleSession();
    return true;
}

void SQLiteBackend::ensure()
{
    if (!m_database) {
        if (m_path.empty())
            throw std::runtime_error("Database filename is not set");
        open();
    }
    if (!m_database)
        throw std::runtime_error("Database not connected");
    // The session's value writes may have left the connection without a
    // sync at each commit; what the store writes itself is synced.
    m_database->syncEveryCommit(true);
}

bool SQLiteBackend::initialize(const std::wstring& initialization)
{
    ensure();
    if (m_userId <= 0)
        throw std::runtime_error("Not logged in");
    const std::string text = utf8FromWide(initialization);
    const std::vector<std::string> parts = splitInitialization(text);
    if (parts.size() != 3)
        throw std::runtime_error("Invalid initialization string " + text);

    // The tests table has no unique key, so two processes may each insert the same pair; ordering
    // by id makes both settle on the lowest.
    auto findTest = [&]() -> int64_t {
        Statement query(m_database->handle(), "select id from tests where catalog_id = ? and entry_id = ? order by id");
        query.bind(1, parts[0]).bind(2, parts[1]);
        return query.step() ? query.columnInt(0) : 0;
    };
    int64_t testid = findTest();
    if (!testid) {
        Statement insert(m_database->handle(), "insert into tests (catalog_id, entry_id, name) values (?, ?, ?)");
        insert.bind(1, parts[0]).bind(2, parts[1]).bind(3, parts[2]).run();
        // Looks the row up again instead of taking the inserted id: if another process added the
        // pair first as 5 and this one as 6, both use 5.
        testid = findTest();
        if (!testid)
            throw std::runtime_error("Failed to create " + text + " test record");
    }

    // The new row is written in sync, which settles the previous session's writes too.
    setSession(new SQLiteSession(m_database.get(), m_userId, static_cast<int32_t>(testid), m_writeAheadLog));
    return true;
}

bool SQLiteBackend::terminate(const std::wstring&)
{
    // Must come before the session is dropped, as only the session object knows that it has
    // unsynced writes. The user stays logged in and may initialize again.
    settleSession();
    setSession(nullptr);
    return true;
}

int SQLiteBackend::userLogin(const std::wstring& login, const std::wstring& pass)
{
    return reported([&] {
        ensure();
        // Logging out first means that a failed log-in leaves nobody logged in.
        userLogout();

        const std::string password = utf8FromWide(pass);
        int64_t id = 0;
        bool storedInClear = false;
        {
            Statement query(m_database->handle(), "select id, pass from users where login = ? order by id");
            query.bind(1, utf8FromWide(login));
            // Rows may share a login, as the table does not forbid it; the lowest id whose
            // password matches wins. A null password never matches.
            while (query.step()) {
                if (query.columnIsNull(1))
                    continue;
                const std::string stored = query.columnText(1);
                const bool hashed = kav::password_is_hash(stored);
                // A stored text that is not a hash is compared as clear text; such a row is
                // rewritten as a hash below, once the password has matched.
                if (hashed ? kav::password_verify(password, stored) : kav::constant_time_equal(password, stored)) {
                    id = query.columnInt(0);
                    storedInClear = !hashed;
                    break;
                }
            }
        }
        if (!id)
            return 0;
        if (storedInClear) {
            Statement update(m_database->handle(), "update users set pass = ? where id = ?");
            update.bind(1, kav::password_hash(password)).bind(2, id).run();
        }
        m_userId = static_cast<int32_t>(id);
        m_isAdmin = m_userId == 1;
        return m_userId;
    });
}

bool SQLiteBackend::userLogout()
{
    if (m_userId <= 0)
        return false;
    if (m_session) {
        // Set while the session still exists and before it is settled, so that the sync covers any
        // write this causes.
        m_session->setExit(Scorm::Exit::logout);
        settleSession();
        setSession(nullptr);
        // Log-in and unregistering write on after the log-out: in sync.
        m_database->syncEveryCommit(true);
    }
    m_userId = 0;
    m_isAdmin = false;
    return true;
}

int SQLiteBackend::userRegister(const std::wstring& login, const std::wstring& pass, const Scorm::PersonName& name,
                                const std::wstring& group)
{
    return reported([&] {
        ensure();
        if (login.empty())
            throw std::runtime_error("Login is empty");
        const std::string loginText = utf8FromWide(login);
        // Hashed before the transaction begins, so that the slow work does not hold the write lock
        // other processes wait for.
        const std::string hash = kav::password_hash(utf8FromWide(pass));
        int64_t id = 0;
        // An immediate transaction takes the write lock before the login is looked up, so no other
        // process can add the same login between the select and the insert. A plain begin would
        // start as a reader, and SQLite can refuse the later step to writing when another process
        // wrote in between.
        inTransaction(*m_database, "begin immediate transaction;", [&] {
            Statement query(m_database->handle(), "select id from users where login = ?");
            query.bind(1, loginText);
            if (query.step())
                throw std::runtime_error("User login " + loginText + " already registered");
            Statement insert(m_database->handle(),
                             "insert into users (login, pass, first_name, middle_name, last_name, \"group\") "
                             "values (?, ?, ?, ?, ?, ?)");
            insert.bind(1, loginText)
                .bind(2, hash)
                .bind(3, utf8FromWide(name.first_name))
                .bind(4, utf8FromWide(name.middle_name))
                .bind(5, utf8FromWide(name.last_name))
                .bind(6, utf8FromWide(group))
                .run();
            id = m_database->lastInsertId();
        });
        // Registering also logs the new user in. This is reached only after the commit, so a
        // failed registration leaves the log-in state as it was.
        m_userId = static_cast<int32_t>(id);
        m_isAdmin = m_userId == 1;
        return m_userId;
    });
}

bool SQLiteBackend::userUnregister(int id)
{
    return reported([&] {
        ensure();
        if (id == 1)
            throw std::runtime_error("Cannot unregister Administrator user");
        if (id != m_userId && !m_isAdmin)
            throw std::runtime_error("Not allowed to delete other users.");
        // Comes after the rights check, which needs m_userId, and before the deletes, so that the
        // current session is finished while its row still exists.
        if (id == m_userId)
            userLogout();
        // Both deletes stand or fall together, so no sessions are left for a user who is gone. An
        // unknown id deletes nothing and still gives true.
        inTransaction(*m_database, "begin transaction;", [&] {
            Statement user(m_database->handle(), "delete from users where id = ?");
            user.bind(1, int64_t { id }).run();
            Statement sessions(m_database->handle(), "delete from sessions where uid = ?");
            sessions.bind(1, int64_t { id }).run();
        });
        return true;
    });
}

bool SQLiteBackend::userModify(int id, const std::wstring& field, const std::wstring& value)
{
    ensure();
    if (id != m_userId && !m_isAdmin)
        throw std::runtime_error("Not allowed to modify other users.");
    if (!isUserField(field))
        throw std::runtime_error("Invalid parameter name " + utf8FromWide(field));
    std::string text = utf8FromWide(value);
    if (field == L"login") {
        // Leaves out the row being changed, so setting a login to its present value is allowed.
        Statement query(m_database->handle(), "select id from users where login = ? and id <> ?");
        query.bind(1, text).bind(2, int64_t { id });
        if (query.step())
            throw std::runtime_error("Login " + text + " is not unique");
    }
    // Hashed here too, so that a changed password is stored in the form userLogin() verifies.
    if (field == L"pass")
        text = kav::password_hash(text);
    // The column comes from the fixed list of user fields, never from the caller's text.
    const std::string sql = "update users set \"" + utf8FromWide(field) + "\" = ? where id = ?";
    Statement update(m_database->handle(), sql);
    update.bind(1, text).bind(2, int64_t { id }).run();
    return true;
}

std::vector<Scorm::UserInfo> SQLiteBackend::allUsers()
{
    ensure();
    Statement query(m_database->handle(), std::string(userQuery) + " order by id");
    std::vector<Scorm::UserInfo> users;
    while (query.step())
        users.push_back(userFromRow(query));
    if (users.empty())
        throw Scorm::ScormException(404, "Users not found");
    return users;
}

Scorm::UserInfo SQLiteBackend::userInfo(int id)
{
    ensure();
    Statement query(m_database->handle(), std::string(userQuery) + " where id = ?");
    query.bind(1, int64_t { id });
    if (!query.step())
        throw Scorm::ScormException(404, "User not found");
    return userFromRow(query);
}

std::vector<Scorm::SessionInfo> SQLiteBackend::enumSessionInfo(int id)
{
    return reported([&] {
        ensure();
        // 0 and negative ids ask for the sessions of all users.
        const bool oneUser = id >= 1;
        Statement query(m_database->handle(),
                        std::string(sessionQuery)
                            + (oneUser ? " where s.uid = ? order by s.testid, s.id" : " order by s.uid, s.testid, s.id"));
        if (oneUser)
            query.bind(1, int64_t { id });
        std::vector<Scorm::SessionInfo> sessions;
        while (query.step())
            sessions.push_back(sessionFromRow(query));
        return sessions;
    });
}

bool SQLiteBackend::sessionRemove(int id)
{
    return reported([&] {
        ensure();
        {
            // The row is read first to tell a missing session (404) from someone else's (403);
            // column 1 is the owner's id.
            Statement query(m_database->handle(), std::string(sessionQuery) + " where s.id = ?");
            query.bind(1, int64_t { id });
            if (!query.step())
                throw Scorm::ScormException(404, "Session not found");
            if (query.columnInt(1) != m_userId && !m_isAdmin)
                throw Scorm::ScormException(403, "Not permitted");
        }
        Statement remove(m_database->handle(), "delete from sessions where id = ?");
        remove.bind(1, int64_t { id }).run();
        return true;
    });
}

SQLiteSession::SQLiteSession(dbSQLite::Database* database, int32_t uid, int32_t testid, bool relaxedWrites)
    : Scorm::Session(-1)
    , m_database(database)
    , m_uid(uid)
    , m_testid(testid)
    , m_relaxedWrites(relaxedWrites)
{
    // Session(-1) marks the row as not yet inserted, so this first write inserts it and takes its
    // id.
    write(false);
}

// Settles nothing: whoever drops the session calls commit() first, or writes in sync afterwards as
// initialize() does.
SQLiteSession::~SQLiteSession() = default;

void SQLiteSession::changed()
{
    write(m_relaxedWrites);
}

void SQLiteSession::commit()
{
    if (!m_unsettled)
        return;
    m_database->syncWriteAheadLog();
    // Cleared only after the sync succeeded, so a failed commit can be tried again.
    m_unsettled = false;
}

void SQLiteSession::write(bool relaxed)
{
    // A relaxed write skips the disk sync at its commit. The connection stays
    // so for the writes that follow (a session's values come in runs); every
    // other write of the store switches it back (SQLiteBackend::ensure).
    m_database->syncEveryCommit(!relaxed);

    const std::string completion(Scorm::textOf(completionStatus()));
    const std::string success(Scorm::textOf(successStatus()));
    const std::string exitText(Scorm::textOf(exit()));
    // The nine values take consecutive places: the update starts at 1 and binds the id at 10; the
    // insert has uid and testid first, starts at 3 and ends at 11.
    auto bindValues = [&](Statement& statement, int first) {
        statement.bind(first, completion)
            .bind(first + 1, success)
            .bind(first + 2, utf8FromWide(progressMeasure()))
            .bind(first + 3, exitText)
            .bind(first + 4, utf8FromWide(sessionTime()))
            .bind(first + 5, utf8FromWide(scoreScaled()))
            .bind(first + 6, utf8FromWide(scoreRaw()))
            .bind(first + 7, utf8FromWide(scoreMin()))
            .bind(first + 8, utf8FromWide(scoreMax()));
    };

    if (recordId() != -1) {
        if (!m_update) {
            m_update = std::make_unique<Statement>(
                m_database->handle(),
                "update sessions set completion_status = ?, success_status = ?, progress_measure = ?, exit = ?, "
                "session_time = ?, score_scaled = ?, score_raw = ?, score_min = ?, score_max = ? where id = ?");
        }
        // SQLite refuses to bind to a statement that is still running; this clears one whose last
        // run threw before the reset below.
        m_update->reset();
        bindValues(*m_update, 1);
        m_update->bind(10, int64_t { recordId() });
        m_update->run();
        m_update->reset();
    } else {
        // The date is set only here, by SQLite's clock in UTC; updates leave it alone.
        Statement insert(m_database->handle(),
                         "insert into sessions (uid, testid, completion_status, success_status, progress_measure, "
                         "exit, session_time, score_scaled, score_raw, score_min, score_max, date) "
                         "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime())");
        insert.bind(1, int64_t { m_uid }).bind(2, int64_t { m_testid });
        bindValues(insert, 3);
        insert.run();
        // From now on write() updates this row instead of inserting another.
        setRecordId(static_cast<int32_t>(m_database->lastInsertId()));
    }
    modifiedElements().clear();
    m_unsettled = m_unsettled || relaxed;
}

std::wstring SQLiteSession::totalTime()
{
    // Sums all sessions of this user and test, the current one included, as its row is kept up to
    // date. A text that read() refuses adds nothing.
    Statement query(m_database->handle(), "select session_time from sessions where uid = ? and testid = ?");
    query.bind(1, int64_t { m_uid }).bind(2, int64_t { m_testid });
    Scorm::Duration total;
    while (query.step()) {
        Scorm::Duration one;
        if (one.read(std::string_view(query.columnText(0))))
            total.add(one);
    }
    return total.text();
}

}
