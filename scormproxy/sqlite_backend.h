#pragma once

#include "scormproxy/backend.h"
#include "scormproxy/db_sqlite.h"

#include <memory>
#include <string>

namespace ScormLocal {

/// The store with real users, kept in an SQLite file: the administrator (id 1)
/// and registered learners, the modules started ("tests") and one row per
/// learning session. A learner may change and delete only themselves unless
/// the administrator is logged in. Passwords are stored as salted hashes.
class KAV_EXPORT SQLiteBackend : public Scorm::Store {
public:
    /// Opens (creating) the database unless path is empty. Throws when the
    /// file cannot be opened or set up.
    explicit SQLiteBackend(const std::wstring& path);
    ~SQLiteBackend() override;

    bool initialize(const std::wstring& initialization) override;
    bool terminate(const std::wstring& parameter) override;
    /// Makes the current session's writes durable.
    bool commit() override;
    int userLogin(const std::wstring& login, const std::wstring& pass) override;
    bool userLogout() override;
    int userRegister(const std::wstring& login, const std::wstring& pass, const Scorm::PersonName& name,
                     const std::wstring& group) override;
    bool userUnregister(int id) override;
    bool userModify(int id, const std::wstring& field, const std::wstring& value) override;
    std::vector<Scorm::UserInfo> allUsers() override;
    Scorm::UserInfo userInfo(int id) override;
    std::vector<Scorm::SessionInfo> enumSessionInfo(int id) override;
    bool sessionRemove(int id) override;

    /// The administrator's password for a new database: KAV_SCORM_ADMIN_PASSWORD
    /// when set and not empty, else "80716".
    static std::string initialAdminPassword();

private:
    void open();
    void ensure();
    /// Makes the current session's writes durable.
    void settleSession();

    std::wstring m_path;
    std::unique_ptr<dbSQLite::Database> m_database;
    bool m_isAdmin = false;
    bool m_writeAheadLog = false;
};

/// The current session of the SQLite store: owns one row of sessions and
/// rewrites it after every change, visible at once to every connection. With
/// relaxedWrites (the file keeps a write-ahead log) those rewrites skip the
/// disk sync, and commit() settles them all with one sync of the log.
class KAV_EXPORT SQLiteSession : public Scorm::Session {
public:
    /// Inserts the session's row at once, in sync with the disk.
    SQLiteSession(dbSQLite::Database* database, int32_t uid, int32_t testid, bool relaxedWrites);
    ~SQLiteSession() override;

    std::wstring totalTime() override;
    void changed() override;
    /// Makes every write so far durable.
    void commit();

private:
    void write(bool relaxed);

    dbSQLite::Database* m_database;
    int32_t m_uid;
    int32_t m_testid;
    bool m_relaxedWrites;
    bool m_unsettled = false;
    std::unique_ptr<dbSQLite::Statement> m_update;
};

}
