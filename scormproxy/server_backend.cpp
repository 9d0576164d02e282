#include "scormproxy/server_backend.h"

#include "scormproxy/scorm_exception.h"
#include "scormproxy/simple_request.h"
#include "scormproxy/text.h"

#include <climits>
#include <exception>
#include <memory>

namespace Web {

using Scorm::Element;
using Scorm::utf8FromWide;
using Scorm::wideFromUtf8;

namespace {

constexpr std::wstring_view valueStart = L"<value><![CDATA[";
constexpr std::wstring_view valueEnd = L"]]></value>";
constexpr std::wstring_view errorStart = L"<error>";
constexpr std::wstring_view errorEnd = L"</error>";

// The text between the first start token and the next end token after it
// (or the end of the body); false when the start token is missing.
bool between(const std::wstring& body, std::wstring_view start, std::wstring_view end, std::wstring& out)
{
    const std::size_t at = body.find(start);
    if (at == std::wstring::npos)
        return false;
    const std::size_t from = at + start.size();
    const std::size_t to = body.find(end, from);
    out = body.substr(from, to == std::wstring::npos ? std::wstring::npos : to - from);
    return true;
}

bool isSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// A decimal integer at the start of text after white space; what follows the
// digits is not looked at. False without digits or beyond 32 bits.
bool readNumber(const std::wstring& text, int32_t& number)
{
    std::size_t at = 0;
    while (at < text.size() && isSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    if (at == text.size() || text[at] < L'0' || text[at] > L'9')
        return false;
    int64_t value = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        value = value * 10 + (text[at] - L'0');
        if (value > int64_t { INT32_MAX } + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return false;
    number = static_cast<int32_t>(value);
    return true;
}

std::wstring nameOf(Element element)
{
    return wideFromUtf8(std::string(Scorm::elementName(element)));
}

std::wstring wordOf(std::string_view word)
{
    return wideFromUtf8(std::string(word));
}

}

std::wstring encodeParameter(std::wstring_view text)
{
    static constexpr wchar_t hex[] = L"0123456789ABCDEF";
    std::wstring out;
    for (const char c : utf8FromWide(std::wstring(text))) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += static_cast<wchar_t>(byte);
            continue;
        }
        out += L'%';
        out += hex[byte >> 4];
        out += hex[byte & 0x0f];
    }
    return out;
}

std::wstring readServerAnswer(const std::wstring& body)
{
    if (body.empty())
        throw Scorm::ScormException(500, "Empty result set");
    if (body.find(L"<result") == std::wstring::npos)
        return {};
    std::wstring error;
    if (between(body, errorStart, errorEnd, error) && error != L"0")
        throw Scorm::ScormException(1, utf8FromWide(error));
    std::wstring value;
    between(body, valueStart, valueEnd, value);
    return value;
}

ServerBackend::ServerBackend(const std::wstring& host, int port, const std::wstring& path)
    : m_host(host)
    , m_port(port)
    , m_base(host + L":" + std::to_wstring(port) + path)
{
}

ServerBackend::~ServerBackend() = default;

std::wstring ServerBackend::send(std::wstring_view act, std::wstring_view login, std::wstring_view pass,
                                 Parameters parameters)
{
    std::wstring url = L"http://" + m_base + L"request.php?act=";
    url += act;
    url += L"&login=" + encodeParameter(login);
    url += L"&pass=" + encodeParameter(pass);
    for (const auto& [name, value] : parameters) {
        url += L'&';
        url += name;
        url += L'=';
        url += encodeParameter(value);
    }

    std::wstring body;
    try {
        SimpleRequest request(utf8FromWide(url));
        body = wideFromUtf8(request.get());
    } catch (const std::exception& e) {
        throw Scorm::ScormException(500, e.what());
    }
    return readServerAnswer(body);
}

std::wstring ServerBackend::send(std::wstring_view act, Parameters parameters)
{
    return send(act, m_login, m_pass, parameters);
}

bool ServerBackend::initialize(const std::wstring& initialization)
{
    const std::wstring value = send(L"Initialize", { { L"value", initialization } });
    int32_t recordId = 0;
    if (!readNumber(value, recordId))
        return false;
    auto session = std::make_unique<ServerSession>(this, recordId);
    setSession(session.release());
    return true;
}

bool ServerBackend::terminate(const std::wstring& parameter)
{
    if (!m_session)
        return false;
    const std::wstring recordId = std::to_wstring(m_session->recordId());
    send(L"Terminate", { { L"param", parameter }, { L"recordId", recordId } });
    setSession(nullptr);
    return true;
}

int ServerBackend::userLogin(const std::wstring& login, const std::wstring& pass)
{
    const std::wstring value = send(L"userLogin", login, pass, {});
    int32_t id = 0;
    if (readNumber(value, id)) {
        m_userId = id;
        m_login = login;
        m_pass = pass;
    }
    return m_userId;
}

bool ServerBackend::userLogout()
{
    m_userId = 0;
    m_login.clear();
    m_pass.clear();
    return true;
}

int ServerBackend::userRegister(const std::wstring&, const std::wstring&, const Scorm::PersonName&,
                                const std::wstring&)
{
    return 0;
}

bool ServerBackend::userUnregister(int)
{
    return false;
}

bool ServerBackend::userModify(int, const std::wstring&, const std::wstring&)
{
    return false;
}

std::vector<Scorm::UserInfo> ServerBackend::allUsers()
{
    return {};
}

Scorm::UserInfo ServerBackend::userInfo(int)
{
    return {};
}

std::vector<Scorm::SessionInfo> ServerBackend::enumSessionInfo(int)
{
    return {};
}

bool ServerBackend::sessionRemove(int)
{
    return false;
}

std::wstring ServerBackend::readValue(int32_t recordId, Element element)
{
    const std::wstring record = std::to_wstring(recordId);
    return send(L"GetValue", { { L"recordId", record }, { L"param", nameOf(element) } });
}

void ServerBackend::writeValue(int32_t recordId, Element element, const std::wstring& value)
{
    const std::wstring record = std::to_wstring(recordId);
    send(L"SetValue", { { L"recordId", record }, { L"param", nameOf(element) }, { L"value", value } });
}

ServerSession::ServerSession(ServerBackend* owner, int32_t recordId)
    : Scorm::Session(recordId)
    , m_owner(owner)
{
    for (const Element element : { Element::completionStatus, Element::progressMeasure, Element::successStatus }) {
        std::wstring value;
        try {
            value = m_owner->readValue(recordId, element);
        } catch (const Scorm::ScormException& e) {
            // The server's answer for an element that has no value yet.
            if (e.text() == "403")
                continue;
            throw;
        }
        const std::string text = utf8FromWide(value);
        switch (element) {
        case Element::completionStatus: {
            Scorm::CompletionStatus status;
            if (Scorm::readCompletionStatus(text, status))
                loadCompletionStatus(status);
            break;
        }
        case Element::successStatus: {
            Scorm::SuccessStatus status;
            if (Scorm::readSuccessStatus(text, status))
                loadSuccessStatus(status);
            break;
        }
        default: loadProgressMeasure(value); break;
        }
    }
}

std::wstring ServerSession::totalTime()
{
    return m_owner->readValue(recordId(), Element::totalTime);
}

void ServerSession::changed()
{
    auto& modified = modifiedElements();
    while (!modified.empty()) {
        const Element element = *modified.begin();
        modified.erase(modified.begin());
        std::wstring value;
        switch (element) {
        case Element::completionStatus: value = wordOf(Scorm::textOf(completionStatus())); break;
        case Element::exit: value = wordOf(Scorm::textOf(exit())); break;
        case Element::successStatus: value = wordOf(Scorm::textOf(successStatus())); break;
        case Element::progressMeasure: value = progressMeasure(); break;
        case Element::sessionTime: value = sessionTime(); break;
        case Element::scoreScaled: value = scoreScaled(); break;
        case Element::scoreMin: value = scoreMin(); break;
        case Element::scoreMax: value = scoreMax(); break;
        case Element::scoreRaw: value = scoreRaw(); break;
        default: break;
        }
        m_owner->writeValue(recordId(), element, value);
    }
}

}
