#pragma once

#include "scormproxy/backend.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace Web {

/// The store that keeps nothing itself: every log-in, session start and end,
/// value read and value write goes to a learner-record server as an HTTP GET
/// request of "http://host:port<path>request.php?act=...", each parameter
/// percent-encoded. The answer's body is searched for the server's error
/// text and value. Failures are Scorm::ScormException: 500 with the client's
/// message when the server cannot be reached, 500 "Empty result set" for an
/// empty answer, 1 with the server's error text. It keeps no users of its
/// own: the user listings are empty and user management answers false or 0.
class KAV_EXPORT ServerBackend : public Scorm::Store {
public:
    /// Contacts nothing. path goes between the port and "request.php", so
    /// callers give it with its leading and trailing '/'.
    ServerBackend(const std::wstring& host, int port, const std::wstring& path);
    ~ServerBackend() override;

    /// Starts a session with the record id the server answers; false when the
    /// answer holds none.
    bool initialize(const std::wstring& initialization) override;
    /// False without a current session; a failed request leaves it current.
    bool terminate(const std::wstring& parameter) override;
    /// The user id the server answers; an answer without one keeps the
    /// previous user and returns its id.
    int userLogin(const std::wstring& login, const std::wstring& pass) override;
    /// Forgets the login locally; sends nothing and keeps the session.
    bool userLogout() override;
    int userRegister(const std::wstring& login, const std::wstring& pass, const Scorm::PersonName& name,
                     const std::wstring& group) override;
    bool userUnregister(int id) override;
    bool userModify(int id, const std::wstring& field, const std::wstring& value) override;
    std::vector<Scorm::UserInfo> allUsers() override;
    Scorm::UserInfo userInfo(int id) override;
    std::vector<Scorm::SessionInfo> enumSessionInfo(int id) override;
    bool sessionRemove(int id) override;

    /// The value the server holds for an element of a stored session.
    std::wstring readValue(int32_t recordId, Scorm::Element element);
    void writeValue(int32_t recordId, Scorm::Element element, const std::wstring& value);

private:
    using Parameters = std::initializer_list<std::pair<std::wstring_view, std::wstring_view>>;

    /// Sends act with the store's login and pass followed by parameters, and
    /// returns the answer's value.
    std::wstring send(std::wstring_view act, Parameters parameters);
    std::wstring send(std::wstring_view act, std::wstring_view login, std::wstring_view pass, Parameters parameters);

    std::wstring m_host;
    int32_t m_port;
    /// host, ":", the port and the path.
    std::wstring m_base;
    std::wstring m_login;
    std::wstring m_pass;
};

/// The server store's current session: loads its completion status, progress
/// measure and success status from the server when made, asks the server
/// for the total time, and sends every change at once.
class KAV_EXPORT ServerSession : public Scorm::Session {
public:
    /// owner is not owned and outlives the session. Throws when loading fails.
    ServerSession(ServerBackend* owner, int32_t recordId);

    std::wstring totalTime() override;
    /// Sends each modified element, smallest code first; a failure stops and
    /// leaves the elements not yet sent marked.
    void changed() override;

private:
    ServerBackend* m_owner;
};

/// The server's answer read as text: fails for an empty body or an error
/// text other than "0"; gives the value, empty when there is none.
KAV_EXPORT std::wstring readServerAnswer(const std::wstring& body);

/// Percent-encodes the UTF-8 bytes of text, keeping only letters, digits and "-._~".
KAV_EXPORT std::wstring encodeParameter(std::wstring_view text);

}
