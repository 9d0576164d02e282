#pragma once

#include "src/user.h"

#include <memory>

namespace kav {

class Stream;

/// The process's log-on service: at most one learner is logged on at a time;
/// accounts are made and removed here, and the learner's persist streams and
/// statistics go through it. Meant for one thread.
class KAV_EXPORT Logon {
public:
    /// The single instance, made on first use; at process exit it logs the
    /// current learner off.
    static Logon& instance();

    Logon(const Logon&) = delete;
    Logon& operator=(const Logon&) = delete;

    /// Logs the current learner off, then logs this one on. 0 on success, else
    /// a kav::logon_error code (-1 no such account or a login that cannot name
    /// one, -2 wrong password, -4 account held by another log-on, -5 damaged
    /// account file); nobody is logged on after a failure.
    int logon(const wchar_t* login, const wchar_t* password);
    /// Logs the current learner off, storing the account's changes.
    void logout();
    /// A new account with an empty password, open but not logged on (it stays
    /// held until the pointer is dropped); empty when it cannot be made.
    std::shared_ptr<User> create_account(const wchar_t* login);
    /// Deletes an account that nobody has open, with its statistics.
    bool remove_account(const wchar_t* login);
    /// The learner logged on; empty when nobody is.
    std::shared_ptr<User> get_user() const;
    /// The current learner's persist stream; empty when nobody is logged on.
    std::shared_ptr<Stream> open_persist_stream(const char* name);
    /// Records a result for the current learner; nothing when nobody is logged on.
    void save_statistics(const STATISTICS* statistics);

protected:
    Logon();
    ~Logon();

private:
    std::shared_ptr<User> m_user;
};

}
