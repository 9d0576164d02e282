#include "src/logon.h"

#include "src/rtl/boundary.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"

namespace kav {

Logon::Logon() = default;

Logon::~Logon()
{
    guarded(0, [&] {
        logout();
        return 0;
    });
}

Logon& Logon::instance()
{
    static Logon logon;
    return logon;
}

int Logon::logon(const wchar_t* login, const wchar_t* password)
{
    logout();
    std::shared_ptr<User> user;
    try {
        if (!login || !*login)
            KAV_THROW(logon_error(logon_error::invalid_logon));
        user.reset(new User(login));
        // Without its account file an account has no password to check.
        if (!user->m_account_read)
            KAV_THROW(logon_error(logon_error::damaged_record));
        if (!user->check_password(password))
            KAV_THROW(logon_error(logon_error::incorrect_password));
        m_user = std::move(user);
        return 0;
    } catch (const logon_error& e) {
        KAV_TRACE_CATCH(e);
        if (user) {
            user->remove_working_folder();
            user->close_handles();
        }
        return static_cast<int>(e.code());
    }
}

void Logon::logout()
{
    if (!m_user)
        return;
    m_user->clear();
    m_user.reset();
}

std::shared_ptr<User> Logon::create_account(const wchar_t* login)
{
    if (!login || !*login)
        return {};
    try {
        std::shared_ptr<User> user(new User(nullptr));
        if (user->create_account(login))
            return user;
    } catch (const logon_error& e) {
        KAV_TRACE_CATCH(e);
    }
    return {};
}

bool Logon::remove_account(const wchar_t* login)
{
    try {
        std::shared_ptr<User> user(new User(login));
        return user->is_logon() && user->remove_account();
    } catch (const std::exception& e) {
        KAV_TRACE_CATCH(e);
        return false;
    }
}

std::shared_ptr<User> Logon::get_user() const
{
    return m_user;
}

std::shared_ptr<Stream> Logon::open_persist_stream(const char* name)
{
    if (!m_user)
        return {};
    return m_user->open_persist_stream(name);
}

void Logon::save_statistics(const STATISTICS* statistics)
{
    if (m_user)
        m_user->save_statistics(statistics);
}

}
