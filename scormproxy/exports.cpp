#include "scormproxy/scormproxy.h"

#include "scormproxy/backend.h"
#include "scormproxy/file_backend.h"
#include "scormproxy/server_backend.h"
#include "scormproxy/sqlite_backend.h"
#include "scormproxy/text.h"
#include "src/rtl/boundary.h"

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

using Scorm::backend;

namespace {

const wchar_t emptyText[] = L"";

std::wstring text(const wchar_t* value)
{
    return value ? std::wstring(value) : std::wstring();
}

// Runs body; a standard exception writes standardText and its message and a
// line feed to the standard wide error stream, anything else otherText.
template <class Result, class Body>
Result reporting(Result failure, const char* standardText, const char* otherText, Body body)
{
    return kav::guarded(failure, [&]() -> Result {
        try {
            return body();
        } catch (const std::exception& e) {
            Scorm::writeWidened(std::wcerr, standardText);
            Scorm::writeWidened(std::wcerr, e.what());
            Scorm::writeWidened(std::wcerr, "\n");
        } catch (...) {
            Scorm::writeWidened(std::wcerr, otherText);
        }
        return failure;
    });
}

// Makes a store and installs it; on failure the previous store stays and the
// failure is the last error.
template <class Make>
bool connect(Make make)
{
    return kav::guarded(false, [&] {
        try {
            std::unique_ptr<Scorm::Backend> store = make();
            backend().setImplementation(store.release());
            return true;
        } catch (...) {
            backend().recordCurrentException();
            return false;
        }
    });
}

// A store's file path: a null or empty one gives a store that cannot work.
std::wstring filePath(const wchar_t* path)
{
    if (!path || !*path)
        throw std::invalid_argument("No file path given");
    return path;
}

// Reads an element name; a name that matches none is reported on the error stream.
bool elementFromName(const wchar_t* name, Scorm::Element& element)
{
    if (Scorm::readElement(Scorm::utf8FromWide(text(name)), element))
        return true;
    std::wcerr << L"Unknonwn value name " << text(name) << L"\n";
    return false;
}

}

extern "C" {

bool scorm_dbConnect(const wchar_t* path)
{
    return connect([&] { return std::make_unique<ScormLocal::SQLiteBackend>(filePath(path)); });
}

bool scorm_serverConnect(const wchar_t* host, int port, const wchar_t* path)
{
    return connect([&] { return std::make_unique<Web::ServerBackend>(text(host), port, text(path)); });
}

bool scorm_fileConnect(const wchar_t* path)
{
    return connect([&] { return std::make_unique<ScormLocal::FileBackend>(filePath(path)); });
}

bool scorm_commit()
{
    return kav::guarded(false, [&] {
        try {
            return backend().commit();
        } catch (...) {
            return false;
        }
    });
}

const wchar_t* scorm_getValue(const wchar_t* name)
{
    return kav::guarded<const wchar_t*>(emptyText, [&]() -> const wchar_t* {
        Scorm::Element element;
        if (!elementFromName(name, element))
            return emptyText;
        try {
            return backend().getValue(element).c_str();
        } catch (...) {
            return emptyText;
        }
    });
}

bool scorm_setValue(const wchar_t* name, const wchar_t* value)
{
    return kav::guarded(false, [&] {
        Scorm::Element element;
        if (!elementFromName(name, element))
            return false;
        try {
            backend().setValue(element, text(value));
            return true;
        } catch (...) {
            return false;
        }
    });
}

bool scorm_initialize(const wchar_t* initialization)
{
    return reporting(false, "Initialize exception: ", "Initialize: unexpected exception\n",
                     [&] { return backend().initialize(text(initialization)); });
}

bool scorm_initializeModule(const wchar_t* identifier, const wchar_t* title)
{
    return reporting(false, "Initialize exception: ", "Initialize: unexpected exception\n",
                     [&] { return backend().initializeModule(text(identifier), text(title)); });
}

void scorm_terminate(const wchar_t* parameter)
{
    reporting(false, "Terminate exception: ", "Terminate: unexpected exception\n", [&] {
        backend().terminate(text(parameter));
        return true;
    });
}

int scorm_userRegister(const wchar_t* login, const wchar_t* pass, const wchar_t* first_name,
                       const wchar_t* middle_name, const wchar_t* last_name, const wchar_t* group)
{
    return reporting(0, "Register exception: ", "Register: unexpected exception\n", [&] {
        const Scorm::PersonName name { text(first_name), text(middle_name), text(last_name) };
        return backend().userRegister(text(login), text(pass), name, text(group));
    });
}

bool scorm_userUnregister(int id)
{
    return reporting(false, "Register exception: ", "Register: unexpected exception\n",
                     [&] { return backend().userUnregister(id); });
}

bool scorm_userModify(int id, const wchar_t* field, const wchar_t* value)
{
    return reporting(false, "User modify exception: ", "User modify: unexpected exception\n",
                     [&] { return backend().userModify(id, text(field), text(value)); });
}

int scorm_userLogin(const wchar_t* login, const wchar_t* pass)
{
    return reporting(0, "Login exception: ", "Login: unexpected exception\n",
                     [&] { return backend().userLogin(text(login), text(pass)); });
}

bool scorm_userLogout()
{
    return reporting(false, "Logout exception: ", "Logout: unexpected exception\n",
                     [&] { return backend().userLogout(); });
}

bool scorm_sessionRemove(int id)
{
    return reporting(false, "Session remove exception: ", "Session remove: unexpected exception\n",
                     [&] { return backend().sessionRemove(id); });
}

int scorm_getLastError()
{
    return reporting(-1, "Get last error exception: ", "Get last error: unexpected exception\n",
                     [&] { return static_cast<int>(backend().errorCode()); });
}

const wchar_t* scorm_getLastErrorString()
{
    return reporting<const wchar_t*>(nullptr, "Get last error string exception: ",
                                     "Get last error string: unexpected exception\n",
                                     [&] { return backend().errorText().c_str(); });
}

void scorm_userInfo(int id, scorm_user_callback callback, void* data)
{
    reporting(false, "Get user info exception: ", "Get user info: unexpected exception\n", [&] {
        if (!callback)
            return true;
        if (id > 0) {
            const Scorm::UserInfo user = backend().userInfo(id);
            callback(user.record(), data);
            return true;
        }
        for (const Scorm::UserInfo& user : backend().allUsers()) {
            if (!callback(user.record(), data))
                break;
        }
        return true;
    });
}

void scorm_enumSessionInfo(int id, scorm_session_callback callback, void* data)
{
    reporting(false, "Get user info exception: ", "Get user info: unexpected exception\n", [&] {
        if (!callback)
            return true;
        for (const Scorm::SessionInfo& session : backend().enumSessionInfo(id)) {
            if (!callback(session.record()->uid, session.record(), data))
                break;
        }
        return true;
    });
}

bool scorm_serversEnum(int timeoutSeconds, scorm_server_callback callback, void* data)
{
    return reporting(false, "Enum servers error: ", "Enum servers error: unexpected exception\n", [&] {
        const std::vector<Scorm::ServerAddress> servers = backend().findServers(timeoutSeconds);
        if (!callback)
            return true;
        for (const Scorm::ServerAddress& server : servers) {
            if (!callback(server.address.c_str(), server.port, data))
                break;
        }
        return true;
    });
}

}
