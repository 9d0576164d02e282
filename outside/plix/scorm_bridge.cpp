#include "outside/plix/scorm_bridge.h"

#include "platform/webbrowser/urls.h"
#include "src/context.h"
#include "src/scorm_rte_api.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwctype>
#include <memory>

namespace plix {

namespace {

constexpr std::array<std::wstring_view, 8> operations = { L"Initialize", L"Terminate", L"GetValue", L"SetValue",
    L"Commit", L"GetLastError", L"GetErrorString", L"GetDiagnostic" };

bool equal_ignoring_ascii_case(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const wchar_t x = a[i] < 128 ? static_cast<wchar_t>(std::towlower(a[i])) : a[i];
        const wchar_t y = b[i] < 128 ? static_cast<wchar_t>(std::towlower(b[i])) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::wstring text(const wchar_t* value)
{
    return value ? std::wstring(value) : std::wstring();
}

/// An error code as content passes it (a number written as text); 0 when the
/// text is none.
std::int32_t code_of(const std::wstring& value)
{
    if (value.empty())
        return 0;
    errno = 0;
    wchar_t* end = nullptr;
    const long code = std::wcstol(value.c_str(), &end, 10);
    if (errno != 0 || !end || *end != L'\0' || code < INT32_MIN || code > INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(code);
}

const wchar_t* own_error_text(int code)
{
    switch (code) {
    case ScormBridge::general_exception:
        return L"General Exception";
    case ScormBridge::general_argument_error:
        return L"General Argument Error";
    default:
        return L"";
    }
}

}

std::wstring page_module_of(const std::wstring& url)
{
    // Each module's pages have an origin of their own, which the module's identifier names.
    return webbrowser::module_of_url(url);
}

void ScormBridge::module_opened(const std::wstring& page_module, const std::wstring& identifier,
    const std::wstring& title)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_module = page_module;
    m_own_error = 0;
    if (kav::kavContext::is_init()) {
        if (const std::shared_ptr<SCORM::KAV_SCORM_RTE_API> api = kav::kavContext::instance().scorm)
            api->SetModuleInfo(identifier.c_str(), title.c_str());
    }
}

void ScormBridge::module_closed()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const bool was_open = !m_module.empty();
    m_module.clear();
    m_own_error = 0;
    if (was_open && kav::kavContext::is_init()) {
        if (const std::shared_ptr<SCORM::KAV_SCORM_RTE_API> api = kav::kavContext::instance().scorm)
            api->SetModuleInfo(L"", L"");
    }
}

std::wstring ScormBridge::played_module() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_module;
}

std::wstring ScormBridge::refusal(std::wstring_view operation, int code)
{
    if (operation == L"GetValue")
        return {};
    if (operation == L"GetLastError")
        return std::to_wstring(code);
    if (operation == L"GetErrorString" || operation == L"GetDiagnostic")
        return {};
    return L"false";
}

std::optional<std::wstring> ScormBridge::call(const std::wstring& page_url, std::wstring_view name,
    const std::vector<std::wstring>& arguments)
{
    if (!name.starts_with(member_prefix))
        return std::nullopt;
    const std::wstring_view operation = name.substr(member_prefix.size());
    bool known = false;
    for (std::wstring_view candidate : operations)
        known = known || candidate == operation;
    if (!known)
        return std::nullopt;

    const std::lock_guard<std::mutex> hold(m_lock);
    const std::wstring page_module = page_module_of(page_url);
    if (m_module.empty() || page_module.empty() || !equal_ignoring_ascii_case(page_module, m_module)) {
        // Not a page of the module played: it reaches nothing, and leaves the played module's state alone.
        if (operation == L"GetErrorString" || operation == L"GetDiagnostic")
            return code_of(arguments.empty() ? std::wstring() : arguments[0]) == general_exception
                ? std::wstring(own_error_text(general_exception))
                : std::wstring();
        return refusal(operation, general_exception);
    }
    return answer(operation, arguments);
}

std::wstring ScormBridge::answer(std::wstring_view operation, const std::vector<std::wstring>& arguments)
{
    for (const std::wstring& argument : arguments) {
        if (argument.size() > max_argument) {
            m_own_error = general_argument_error;
            return refusal(operation, m_own_error);
        }
    }
    const bool error_query
        = operation == L"GetLastError" || operation == L"GetErrorString" || operation == L"GetDiagnostic";
    const std::wstring first = arguments.empty() ? std::wstring() : arguments[0];
    if (error_query && m_own_error != 0) {
        if (operation == L"GetLastError")
            return std::to_wstring(m_own_error);
        return code_of(first) == m_own_error ? std::wstring(own_error_text(m_own_error)) : std::wstring();
    }
    m_own_error = 0;
    std::shared_ptr<SCORM::KAV_SCORM_RTE_API> api;
    if (kav::kavContext::is_init())
        api = kav::kavContext::instance().scorm;
    if (!api) {
        m_own_error = general_exception;
        return refusal(operation, m_own_error);
    }
    if (operation == L"Initialize")
        return text(api->Initialize(first.c_str()));
    if (operation == L"Terminate")
        return text(api->Terminate(first.c_str()));
    if (operation == L"GetValue")
        return text(api->GetValue(first.c_str()));
    if (operation == L"SetValue") {
        const std::wstring value = arguments.size() > 1 ? arguments[1] : std::wstring();
        return text(api->SetValue(first.c_str(), value.c_str()));
    }
    if (operation == L"Commit")
        return text(api->Commit(first.c_str()));
    if (operation == L"GetLastError")
        return text(api->GetLastError());
    if (operation == L"GetErrorString")
        return text(api->GetErrorString(code_of(first)));
    return text(api->GetDiagnostic(code_of(first)));
}

ScormBridge& scorm_bridge()
{
    static ScormBridge bridge;
    return bridge;
}

}
