#include "scormproxy/backend.h"

#include "scormproxy/scorm_exception.h"
#include "scormproxy/text.h"

#include <exception>
#include <stdexcept>

namespace Scorm {

namespace {

// Made when the library is loaded, destroyed when it is unloaded.
Backend g_backend;

const char* const noImplementationText = "No implementation set";

}

Backend& backend()
{
    return g_backend;
}

Backend::Backend()
{
    if (m_fieldNames.empty())
        m_fieldNames = { L"login", L"pass", L"first_name", L"middle_name", L"last_name", L"group" };
}

Backend::~Backend()
{
    if (m_impl) {
        try {
            userLogout();
        } catch (...) {
        }
        m_impl.reset();
    }
    m_session.reset();
}

void Backend::recordError(int32_t code, std::wstring text)
{
    m_errorCode = code;
    m_errorText = std::move(text);
}

void Backend::noImplementation()
{
    recordError(1, wideFromUtf8(noImplementationText));
    throw std::runtime_error(noImplementationText);
}

// Called inside a catch block: records the exception being handled.
void Backend::recordCurrentException()
{
    try {
        throw;
    } catch (const ScormException& e) {
        recordError(e.code(), wideFromUtf8(e.text()));
    } catch (const std::exception& e) {
        recordError(1, wideFromUtf8(e.what()));
    } catch (...) {
        recordError(1, L"Unhandled exception");
    }
}

void Backend::beginOperation()
{
    if (!m_impl)
        noImplementation();
    m_errorCode = 0;
    m_errorText.clear();
}

template <class Operation>
auto Backend::forward(Operation operation) -> decltype(operation(std::declval<Backend&>()))
{
    beginOperation();
    try {
        return operation(*m_impl);
    } catch (...) {
        recordCurrentException();
        throw;
    }
}

bool Backend::initialize(const std::wstring& initialization)
{
    return forward([&](Backend& store) { return store.initialize(initialization); });
}

bool Backend::initializeModule(const std::wstring& identifier, const std::wstring& title)
{
    return forward([&](Backend& store) { return store.initializeModule(identifier, title); });
}

bool Backend::terminate(const std::wstring& parameter)
{
    return forward([&](Backend& store) { return store.terminate(parameter); });
}

bool Backend::commit()
{
    if (!m_impl)
        return true;
    return forward([&](Backend& store) { return store.commit(); });
}

int Backend::userLogin(const std::wstring& login, const std::wstring& pass)
{
    return forward([&](Backend& store) { return store.userLogin(login, pass); });
}

bool Backend::userLogout()
{
    return forward([&](Backend& store) { return store.userLogout(); });
}

int Backend::currentUser()
{
    return forward([&](Backend& store) { return store.currentUser(); });
}

int Backend::userRegister(const std::wstring& login, const std::wstring& pass, const PersonName& name,
                          const std::wstring& group)
{
    return forward([&](Backend& store) { return store.userRegister(login, pass, name, group); });
}

bool Backend::userUnregister(int id)
{
    return forward([&](Backend& store) { return store.userUnregister(id); });
}

bool Backend::userModify(int id, const std::wstring& field, const std::wstring& value)
{
    return forward([&](Backend& store) { return store.userModify(id, field, value); });
}

std::vector<UserInfo> Backend::allUsers()
{
    return forward([&](Backend& store) { return store.allUsers(); });
}

UserInfo Backend::userInfo(int id)
{
    return forward([&](Backend& store) { return store.userInfo(id); });
}

std::vector<SessionInfo> Backend::enumSessionInfo(int id)
{
    return forward([&](Backend& store) { return store.enumSessionInfo(id); });
}

bool Backend::sessionRemove(int id)
{
    return forward([&](Backend& store) { return store.sessionRemove(id); });
}

Session* Backend::setSession(Session* session)
{
    if (!m_impl)
        return nullptr;
    return m_impl->setSession(session);
}

Session* Backend::session()
{
    if (!m_impl)
        noImplementation();
    return m_impl->session();
}

const std::wstring& Backend::getValue(Element element)
{
    beginOperation();
    m_value.clear();
    try {
        Session* current = session();
        if (!current)
            throw std::runtime_error("Not initialized");
        switch (element) {
        case Element::version: m_value = versionText(); break;
        case Element::completionStatus: m_value = wideFromUtf8(std::string(textOf(current->completionStatus()))); break;
        case Element::successStatus: m_value = wideFromUtf8(std::string(textOf(current->successStatus()))); break;
        case Element::completionThreshold: throwDataModelError(notInitializedError);
        case Element::exit:
        case Element::sessionTime: throwDataModelError(writeOnlyError);
        case Element::learnerId: m_value = std::to_wstring(currentUser()); break;
        case Element::learnerName: break;
        case Element::progressMeasure: m_value = current->progressMeasure(); break;
        case Element::timeLimitAction: m_value = timeLimitActionText(); break;
        case Element::totalTime: m_value = current->totalTime(); break;
        case Element::scoreScaled: m_value = current->scoreScaled(); break;
        case Element::scoreMin: m_value = current->scoreMin(); break;
        case Element::scoreMax: m_value = current->scoreMax(); break;
        case Element::scoreRaw: m_value = current->scoreRaw(); break;
        default:
            throw std::runtime_error("Getting value of " + std::string(elementName(element)) + " is not implemented");
        }
    } catch (...) {
        recordCurrentException();
        throw;
    }
    return m_value;
}

void Backend::setValue(Element element, const std::wstring& value)
{
    beginOperation();
    try {
        Session* current = session();
        if (!current)
            throw std::runtime_error("Not initialized");
        switch (element) {
        case Element::version:
        case Element::completionThreshold:
        case Element::learnerId:
        case Element::learnerName:
        case Element::maxTimeAllowed:
        case Element::timeLimitAction:
        case Element::totalTime: throwDataModelError(readOnlyError);
        case Element::completionStatus: {
            CompletionStatus status;
            if (!readCompletionStatus(utf8FromWide(value), status))
                throwDataModelError(typeMismatchError);
            current->setCompletionStatus(status);
            break;
        }
        case Element::exit: {
            Exit exit;
            if (!readExit(utf8FromWide(value), exit))
                throwDataModelError(typeMismatchError);
            current->setExit(exit);
            break;
        }
        case Element::successStatus: {
            SuccessStatus status;
            if (!readSuccessStatus(utf8FromWide(value), status))
                throwDataModelError(typeMismatchError);
            current->setSuccessStatus(status);
            break;
        }
        case Element::progressMeasure: current->setProgressMeasure(value); break;
        case Element::sessionTime: current->setSessionTime(value); break;
        case Element::scoreScaled: current->setScoreScaled(value); break;
        case Element::scoreMin: current->setScoreMin(value); break;
        case Element::scoreMax: current->setScoreMax(value); break;
        case Element::scoreRaw: current->setScoreRaw(value); break;
        default:
            throw std::runtime_error("Setting value of " + std::string(elementName(element)) + " is not implemented");
        }
    } catch (...) {
        recordCurrentException();
        throw;
    }
}

void Backend::setImplementation(Backend* store)
{
    std::unique_ptr<Backend> incoming(store);
    m_impl.reset();
    m_impl = std::move(incoming);
}

void Backend::clearSession()
{
    m_session.reset();
}

bool Backend::isUserField(const std::wstring& name) const
{
    for (const std::wstring& field : m_fieldNames) {
        if (field == name)
            return true;
    }
    return false;
}

bool Store::commit()
{
    return true;
}

int Store::currentUser()
{
    return m_userId;
}

Session* Store::setSession(Session* session)
{
    m_session.reset(session);
    return session;
}

Session* Store::session()
{
    return m_session.get();
}

bool Store::initializeModule(const std::wstring& identifier, const std::wstring& title)
{
    return initialize(identifier + L"|" + title);
}

}
