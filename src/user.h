#pragma once

#include "src/rtl/self_allocate.h"

#include <array>
#include <cstdint>
#include <libxml/tree.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace kav {

class Logon;
class Stream;

namespace intenal {
class StreamUsr;
}

/// An account's values as change_account takes them; a null pointer counts as
/// empty text. The password is given in the clear and stored hashed.
struct ACCOUNT {
    const wchar_t* login;
    const wchar_t* password;
    const wchar_t* firstname;
    const wchar_t* secondname;
    const wchar_t* surname;
    const wchar_t* class_name;
};

/// One result for a learner's statistics.
struct STATISTICS {
    const wchar_t* id;
    const wchar_t* name;
    const wchar_t* date;
    std::int32_t duration; ///< seconds
    std::int32_t balls;
    std::int32_t all_balls;
};

/// Why opening or logging on to an account failed: the message text and one
/// of the codes below.
class KAV_EXPORT logon_error : public std::logic_error {
public:
    static constexpr long invalid_logon = -1;      ///< "invalid logon"
    static constexpr long incorrect_password = -2; ///< "incorrect password"
    static constexpr long in_use = -4;             ///< "user by this time is logon"
    static constexpr long damaged_record = -5;     ///< the account file is damaged

    explicit logon_error(long code);
    ~logon_error() override;

    long code() const { return m_code; }

private:
    long m_code;
};

/// One learner account while it is open. Its archive ("users/<login>.ua", a
/// zip) is held locked against every other opener and unpacked into a working
/// folder beside it ("<archive>.tmp"); changes go back into the archive when
/// the account is closed. Beside the archive lies the statistics file
/// ("users/<login>.stat"). Paths are taken relative to the current folder when
/// the account is opened. Owned through std::shared_ptr; made by kav::Logon.
/// One thread uses it at a time.
class KAV_EXPORT User : public std::enable_shared_from_this<User>, public self_allocate {
public:
    ~User() override;
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    /// Whether the account's archive is open.
    bool is_logon() const;
    /// Makes a new account, opens it and writes an account file holding the
    /// login alone (empty password). False when this object already holds an
    /// account, the login is not usable as a file name, or the account exists
    /// or is held elsewhere.
    bool create_account(const wchar_t* login);
    /// Rewrites the account file from the record, the password hashed. False,
    /// changing nothing, when no account is open, the record's login is not
    /// this account's, or a value other than the password holds a line break.
    bool change_account(const ACCOUNT* account);
    /// Closes the account and deletes its archive and statistics file. False
    /// when no account is open.
    bool remove_account();
    /// The persist stream of that name: starts with the stored file's bytes and
    /// replaces the file when released after being written, while the account
    /// is still open. Empty for a null or empty name or one that is not a
    /// single file name.
    std::shared_ptr<Stream> open_persist_stream(const char* name);
    /// Adds a result to the statistics file: one entry per id, counting the
    /// results and adding up their durations.
    void save_statistics(const STATISTICS* statistics);

protected:
    /// Opens the account of that login; nothing for a null or empty login.
    /// Throws kav::logon_error -1 when the archive cannot be opened (or the
    /// login cannot name a file), -4 when it is held by another log-on, -5 when
    /// its account file is damaged.
    explicit User(const wchar_t* login);

    void clear();
    void pack();
    void unpack();
    void update_account();
    void flush_statistics();

private:
    friend class Logon;
    friend class intenal::StreamUsr;

    std::string archive_path() const;
    std::string working_folder() const;
    std::string statistics_path() const;
    std::string account_path() const;
    /// Opens and locks the archive; false (errno set) when it cannot be held.
    bool open_archive(bool create);
    /// Closes the archive and the statistics file without packing.
    void close_handles();
    /// Writes the account file from the six values (the password in its stored form).
    void write_account_file(const std::array<std::wstring, 6>& values);
    void remove_working_folder();
    /// Whether password matches the stored value (a hash, or a legacy value in
    /// the clear, which is then replaced by its hash).
    bool check_password(const wchar_t* password);

    std::wstring m_login;
    std::wstring m_password;
    std::wstring m_firstname;
    std::wstring m_secondname;
    std::wstring m_surname;
    std::wstring m_class;
    std::wstring m_name;
    int m_archive = -1;
    int m_statistics = -1;
    bool m_changed = false;
    std::shared_ptr<xmlDoc> m_statistics_document;
    /// Whether the open archive held an account file.
    bool m_account_read = false;
    /// The folder of the account files, fixed when the account is opened.
    std::string m_folder;
};

}
