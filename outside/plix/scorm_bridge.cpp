#include "outside/plix/scorm_bridge.h"

#include "platform/webbrowser/urls.h"
#include "src/context.h"
#include "src/identifier.h"
#include "src/scorm_rte_api.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace plix {

namespace {

constexpr std::array<std::wstring_view, 8> operations = { L"Initialize", L"Terminate", L"GetValue", L"SetValue",
    L"Commit", L"GetLastError", L"GetErrorString", L"GetDiagnostic" };

std::wstring text(const wchar_t* value)
{
    return value ? std::wstring(value) : std::wstring();
}

/// An error code as content passes it (a number written as text);
/// SCORM::no_error_code when the text is none.
std::int32_t code_of(const std::wstring& value)
{
    if (value.empty())
        return SCORM::no_error_code;
    errno = 0;
    wchar_t* end = nullptr;
    const long code = std::wcstol(value.c_str(), &end, 10);
    if (errno != 0 || !end || *end != L'\0' || code < 0 || code > INT32_MAX)
        return SCORM::no_error_code;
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

/// Why the bridge answered with its own error.
std::wstring own_diagnostic(int code)
{
    if (code == ScormBridge::general_argument_error)
        return L"A text passed to the API is longer than " + std::to_wstring(ScormBridge::max_argument)
               + L" characters";
    return L"The learner records cannot be reached from this page";
}

// What the frames of the played module's pages run at their start: the run
// time's API as SCORM 2004 content looks for it, API_1484_11 on the frame's
// window, each operation a window.external call "API_1484_11.<operation>"
// with its arguments as texts, answered at once. A call the host does not
// answer gets the answers of an API that cannot serve: "false", an empty text
// and the general exception 101. The page the player shows stands as a
// window that the player opened: its opener, where the standard's search
// looks after the page's parents, is the player's own window, which carries
// the API as an LMS's window does (a page opened by a script keeps its own
// opener).
constexpr const wchar_t* frame_script_text = LR"JS(
var external = window.external;
var text = function (value) {
    return value === undefined || value === null ? '' : String(value);
};
var call = function (operation, values, otherwise) {
    try {
        var answer = external['API_1484_11.' + operation].apply(null, values.map(text));
        return answer === null || answer === undefined ? otherwise : String(answer);
    } catch (e) {
        return otherwise;
    }
};
var api = Object.freeze({
    Initialize: function (parameter) { return call('Initialize', [parameter], 'false'); },
    Terminate: function (parameter) { return call('Terminate', [parameter], 'false'); },
    GetValue: function (name) { return call('GetValue', [name], ''); },
    SetValue: function (name, value) { return call('SetValue', [name, value], 'false'); },
    Commit: function (parameter) { return call('Commit', [parameter], 'false'); },
    GetLastError: function () { return call('GetLastError', [], '101'); },
    GetErrorString: function (code) { return call('GetErrorString', [code], ''); },
    GetDiagnostic: function (code) { return call('GetDiagnostic', [code], ''); }
});
try {
    Object.defineProperty(window, 'API_1484_11', { value: api, configurable: false, writable: false });
} catch (e) {
}
if (window === window.top && !window.opener) {
    var player = {};
    Object.defineProperties(player, {
        API_1484_11: { value: api, enumerable: true },
        parent: { value: player },
        top: { value: player },
        self: { value: player },
        window: { value: player },
        opener: { value: null },
        closed: { value: false }
    });
    window.opener = Object.freeze(player);
}
)JS";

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

std::wstring ScormBridge::frame_script(const std::wstring& page_url) const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const std::wstring page_module = page_module_of(page_url);
    if (m_module.empty() || page_module.empty() || !kav::same_module_records(page_module, m_module))
        return {};
    return frame_script_text;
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
    if (m_module.empty() || page_module.empty() || !kav::same_module_records(page_module, m_module)) {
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
    std::shared_ptr<SCORM::KAV_SCORM_RTE_API> api;
    if (kav::kavContext::is_init())
        api = kav::kavContext::instance().scorm;
    // The bridge's own error stands until the next call reaches the API; the
    // API's table gives the text of every code meanwhile.
    if (error_query && m_own_error != 0) {
        const std::int32_t code = code_of(first);
        if (operation == L"GetLastError")
            return std::to_wstring(m_own_error);
        if (operation == L"GetDiagnostic" && (code == m_own_error || code == SCORM::no_error_code))
            return own_diagnostic(m_own_error);
        if (!api)
            return own_error_text(code);
        return text(operation == L"GetErrorString" ? api->GetErrorString(code) : api->GetDiagnostic(code));
    }
    if (!error_query)
        m_own_error = 0;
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
