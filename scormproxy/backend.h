#pragma once

#include "scormproxy/element.h"
#include "scormproxy/records.h"
#include "scormproxy/session.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Scorm {

struct ServerAddress {
    std::wstring address;
    uint16_t port = 0;
};

/// A learner-record store, and the process-wide holder that owns the current
/// store. Stores derive from Backend and override its operations; the holder
/// (Scorm::backend()) forwards each one to its store, records the outcome as
/// errorCode and errorText (0 and empty on success) and lets the store's
/// exception continue. getValue and setValue work on the holder only: they
/// reach the store's current session through session().
class KAV_EXPORT Backend {
public:
    Backend();
    virtual ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    /// Starts a learning session; the string's form is the store's.
    virtual bool initialize(const std::wstring& initialization);
    virtual bool terminate(const std::wstring& parameter);
    /// Makes what the current session has recorded so far durable: once it
    /// returns true, a crash of the process or the machine loses none of it.
    /// The holder answers true without a store.
    virtual bool commit();
    /// The value of an element of the current session, valid until the next call.
    virtual const std::wstring& getValue(Element element);
    virtual void setValue(Element element, const std::wstring& value);
    virtual int userLogin(const std::wstring& login, const std::wstring& pass);
    virtual bool userLogout();
    virtual int currentUser();
    virtual int userRegister(const std::wstring& login, const std::wstring& pass, const PersonName& name,
                             const std::wstring& group);
    virtual bool userUnregister(int id);
    virtual bool userModify(int id, const std::wstring& field, const std::wstring& value);
    virtual std::vector<UserInfo> allUsers();
    virtual UserInfo userInfo(int id);
    virtual std::vector<SessionInfo> enumSessionInfo(int id);
    virtual bool sessionRemove(int id);
    /// Makes session (owned from now on) the current one; the previous one is deleted.
    virtual Session* setSession(Session* session);
    virtual Session* session();
    /// Starts a learning session of a module named apart from its title, so
    /// that no character of either is taken for a separator. A store whose
    /// initialization string names no module takes "<identifier>|<title>".
    virtual bool initializeModule(const std::wstring& identifier, const std::wstring& title);

    /// Installs store (owned) in the holder after deleting the previous one; null uninstalls.
    void setImplementation(Backend* store);
    void clearSession();
    /// Whether name is one of the user fields: login, pass, first_name,
    /// middle_name, last_name, group (exact case).
    bool isUserField(const std::wstring& name) const;
    /// Looks for learner-record servers on the local network.
    std::vector<ServerAddress> findServers(int timeoutSeconds);

    /// Called inside a catch block: records the exception being handled as
    /// the outcome of the last operation (a store that could not be made).
    void recordCurrentException();

    int32_t errorCode() const { return m_errorCode; }
    const std::wstring& errorText() const { return m_errorText; }

protected:
    /// The session a store owns; the holder keeps none.
    std::unique_ptr<Session> m_session;
    int32_t m_userId = 0;
    std::vector<std::wstring> m_fieldNames;

private:
    template <class Operation>
    auto forward(Operation operation) -> decltype(operation(std::declval<Backend&>()));
    /// Fails without a store; otherwise clears the error fields.
    void beginOperation();
    void recordError(int32_t code, std::wstring text);
    void noImplementation();

    std::unique_ptr<Backend> m_impl;
    int32_t m_errorCode = 0;
    std::wstring m_errorText;
    std::wstring m_value;
};

/// The holder: one per process, made when the library is loaded.
KAV_EXPORT Backend& backend();

/// What every store does alike for the current user and session.
class KAV_EXPORT Store : public Backend {
public:
    /// Nothing to settle: true.
    bool commit() override;
    int currentUser() override;
    Session* setSession(Session* session) override;
    Session* session() override;
    bool initializeModule(const std::wstring& identifier, const std::wstring& title) override;
};

}
