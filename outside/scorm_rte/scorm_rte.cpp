#include "outside/scorm_rte/scorm_rte.h"

#include "scormproxy/element.h"
#include "scormproxy/scormproxy.h"
#include "src/rtl/unicode.h"

#include <cstdlib>
#include <system_error>

namespace scorm_rte {

std::filesystem::path store_path()
{
    std::filesystem::path data;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        data = home;
    else if (const char* user = std::getenv("HOME"); user && *user)
        data = std::filesystem::path(user) / ".local/share";
    else
        return {};
    return data / "kavelin/scorm/records.xml";
}

ScormRte::ScormRte()
{
    const std::filesystem::path path = store_path();
    if (path.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return;
    m_connected = scorm_fileConnect(kav::from_utf8(path.string()).c_str());
}

ScormRte::~ScormRte()
{
    if (m_connected)
        scorm_commit();
}

const wchar_t* ScormRte::answer(bool result) { return result ? L"true" : L"false"; }

const wchar_t* ScormRte::keep(const wchar_t* text)
{
    m_text = text ? text : L"";
    return m_text.c_str();
}

bool ScormRte::known(const wchar_t* name)
{
    Scorm::Element element;
    if (Scorm::readElement(kav::to_utf8(name ? name : L""), element))
        return true;
    m_own_error = undefined_element;
    return false;
}

const wchar_t* ScormRte::Initialize(const wchar_t*)
{
    m_own_error = 0;
    if (!m_connected)
        return answer(false);
    const bool started = scorm_initialize((m_identifier + L"|" + m_title).c_str());
    m_open = m_open || started;
    return answer(started);
}

const wchar_t* ScormRte::Terminate(const wchar_t* parameter)
{
    m_own_error = 0;
    if (!m_connected)
        return answer(false);
    scorm_terminate(parameter);
    const bool ended = scorm_getLastError() == 0;
    m_open = m_open && !ended;
    return answer(ended);
}

const wchar_t* ScormRte::GetValue(const wchar_t* name)
{
    m_own_error = 0;
    if (!m_connected || !known(name))
        return keep(L"");
    return keep(scorm_getValue(name));
}

const wchar_t* ScormRte::SetValue(const wchar_t* name, const wchar_t* value)
{
    m_own_error = 0;
    return answer(m_connected && known(name) && scorm_setValue(name, value));
}

const wchar_t* ScormRte::Commit(const wchar_t*)
{
    m_own_error = 0;
    return answer(m_connected && scorm_commit());
}

const wchar_t* ScormRte::GetLastError()
{
    m_text = std::to_wstring(m_own_error ? m_own_error : m_connected ? scorm_getLastError() : 0);
    return m_text.c_str();
}

const wchar_t* ScormRte::GetErrorString(std::int32_t code)
{
    if (m_own_error)
        return keep(code == m_own_error ? L"Undefined Data Model Element" : L"");
    if (!m_connected || code != scorm_getLastError())
        return keep(L"");
    return keep(scorm_getLastErrorString());
}

const wchar_t* ScormRte::GetDiagnostic(std::int32_t code) { return GetErrorString(code); }

void ScormRte::extra_a(std::int32_t) { }

bool ScormRte::extra_b(std::int32_t, std::int32_t) { return false; }

void ScormRte::extra_c() { }

void ScormRte::SetModuleInfo(const wchar_t* identifier, const wchar_t* title)
{
    if (m_open) {
        scorm_terminate(L"");
        m_open = false;
    }
    m_identifier = identifier ? identifier : L"";
    m_title = title ? title : L"";
}

}
