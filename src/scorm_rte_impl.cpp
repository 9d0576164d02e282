#include "src/scorm_rte_impl.h"

#include "platform/win32/library.h"
#include "platform/win32/registry.h"
#include "src/context.h"
#include "src/plugin_scan.h"
#include "src/rtl/boundary.h"
#include "src/rtl/unicode.h"

#include <cwchar>
#include <optional>
#include <string_view>
#include <utility>

namespace SCORM {

namespace {

constexpr wchar_t g_player_key[] = L"Software\\Halvik\\KAV\\KavPlayer";
constexpr wchar_t g_false[] = L"false";
constexpr wchar_t g_true[] = L"true";
constexpr wchar_t g_empty[] = L"";

// A player value name is a registry path below the player's key. Each part
// is one key level (the last is the value name): none may be empty or hold
// '\', which would open another key than the part names, and length and
// depth are bounded.
constexpr std::size_t g_max_part_length = 255;
constexpr std::size_t g_max_parts = 32;
// A value is read into room for 64 characters; a longer one is not stored.
constexpr std::size_t g_max_value_length = 64;
// The most values the player's key keeps under "x-uui": content may replace
// them, but makes no more.
constexpr std::size_t g_max_player_values = 256;
// SCORM's "General Set Failure", which a refused player value is.
constexpr std::int32_t g_set_failure = 351;

bool is_player_value(const wchar_t* name)
{
    return name && std::wcsncmp(name, L"x-uui.", 6) == 0;
}

std::optional<std::vector<std::wstring>> split_player_value(std::wstring_view name)
{
    std::vector<std::wstring> parts;
    for (;;) {
        auto dot = name.find(L'.');
        std::wstring_view part = name.substr(0, dot);
        if (part.empty() || part.size() > g_max_part_length || part.find(L'\\') != std::wstring_view::npos
            || parts.size() == g_max_parts)
            return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::wstring_view::npos)
            return parts;
        name.remove_prefix(dot + 1);
    }
}

class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    HKEY get() const { return m_key; }
    HKEY* out()
    {
        if (m_key)
            RegCloseKey(std::exchange(m_key, nullptr));
        return &m_key;
    }

    bool open(HKEY parent, const wchar_t* name)
    {
        Key child;
        if (RegOpenKeyExW(parent, name, 0, KEY_READ, child.out()) != ERROR_SUCCESS)
            return false;
        std::swap(m_key, child.m_key);
        return true;
    }

    bool create(HKEY parent, const wchar_t* name)
    {
        Key child;
        if (RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.out(), nullptr)
            != ERROR_SUCCESS)
            return false;
        std::swap(m_key, child.m_key);
        return true;
    }

private:
    HKEY m_key = nullptr;
};

/// The values of the key and of its keys, at most depth levels below it.
std::size_t count_values(HKEY key, std::size_t depth)
{
    std::size_t count = 0;
    for (DWORD index = 0;; ++index) {
        wchar_t name[g_max_part_length + 1];
        DWORD size = g_max_part_length + 1;
        const LSTATUS status = RegEnumValueW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            break;
        ++count;
    }
    for (DWORD index = 0; depth > 0; ++index) {
        wchar_t name[g_max_part_length + 1];
        DWORD size = g_max_part_length + 1;
        const LSTATUS status = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        Key child;
        if (child.open(key, name))
            count += count_values(child.get(), depth - 1);
    }
    return count;
}

/// Whether the player's key holds the value that the parts of its name lead to.
bool player_value_exists(const std::vector<std::wstring>& parts)
{
    Key key;
    if (!key.open(HKEY_CURRENT_USER, g_player_key))
        return false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!key.open(key.get(), parts[i].c_str()))
            return false;
    }
    DWORD size = 0;
    return RegQueryValueExW(key.get(), parts.back().c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

struct ErrorModeGuard {
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    ~ErrorModeGuard() { SetErrorMode(old_mode); }
};

}

SCORM_RTE1p3_Impl::SCORM_RTE1p3_Impl()
{
    scan();
    load_first();
}

SCORM_RTE1p3_Impl::~SCORM_RTE1p3_Impl()
{
    // The plug-in's object runs the plug-in's code: it goes while that is loaded.
    m_implementation.reset();
    m_library.close();
}

void SCORM_RTE1p3_Impl::scan()
{
    ErrorModeGuard error_mode;
    try {
        for (const std::string& path : kav::plugin_files(kav::program_file())) {
            kav::win32::win32SharedLibrary library(path.c_str());
            auto get_info = reinterpret_cast<get_kav_plugin_info_fn>(library.function("get_kav_plugin_info"));
            const kav_plugin_info* info = get_info ? get_info() : nullptr;
            if (info && (info->kind & kav_plugin_kind_scorm))
                m_plugins.emplace_back(kav::from_utf16(kav::plugin_name(*info)), path);
        }
    } catch (const std::exception& e) {
        KAV_TRACE_CATCH(e);
    } catch (...) {
        kav::trace_catch("unknown exception", __FILE__, __LINE__);
    }
}

void SCORM_RTE1p3_Impl::load_first()
{
    if (m_plugins.empty())
        return;
    const std::string& path = m_plugins.front().second;
    if (!m_library.open(path.c_str()))
        return;
    auto create = reinterpret_cast<create_scorm_rte_fn>(m_library.function("create_scorm_rte"));
    // A plug-in that fails to make its object leaves us without one.
    KAV_SCORM_RTE_API* implementation = kav::guarded<KAV_SCORM_RTE_API*>(nullptr, [&] {
        return create ? create() : nullptr;
    });
    if (!implementation) {
        m_library.close();
        return;
    }
    m_implementation.reset(implementation);
}

const wchar_t* SCORM_RTE1p3_Impl::Initialize(const wchar_t* parameter)
{
    m_own_error.reset();
    return kav::guarded<const wchar_t*>(g_false, [&] {
        return m_implementation ? m_implementation->Initialize(parameter) : g_false;
    });
}

const wchar_t* SCORM_RTE1p3_Impl::Terminate(const wchar_t* parameter)
{
    m_own_error.reset();
    return kav::guarded<const wchar_t*>(g_false, [&] {
        return m_implementation ? m_implementation->Terminate(parameter) : g_false;
    });
}

const wchar_t* SCORM_RTE1p3_Impl::GetValue(const wchar_t* name)
{
    m_own_error.reset();
    return kav::guarded<const wchar_t*>(g_empty, [&] {
        if (is_player_value(name)) {
            m_own_error = 0;
            return read_player_value(name);
        }
        return m_implementation ? m_implementation->GetValue(name) : g_empty;
    });
}

const wchar_t* SCORM_RTE1p3_Impl::SetValue(const wchar_t* name, const wchar_t* value)
{
    m_own_error.reset();
    return kav::guarded<const wchar_t*>(g_false, [&] {
        if (is_player_value(name)) {
            m_own_error = 0;
            return write_player_value(name, value);
        }
        return m_implementation ? m_implementation->SetValue(name, value) : g_false;
    });
}

const wchar_t* SCORM_RTE1p3_Impl::Commit(const wchar_t* parameter)
{
    m_own_error.reset();
    return kav::guarded<const wchar_t*>(g_false, [&] {
        return m_implementation ? m_implementation->Commit(parameter) : g_false;
    });
}

const wchar_t* SCORM_RTE1p3_Impl::GetLastError()
{
    return kav::guarded<const wchar_t*>(g_empty, [&] {
        if (m_own_error) {
            m_own_error_text = std::to_wstring(*m_own_error);
            return m_own_error_text.c_str();
        }
        return m_implementation ? m_implementation->GetLastError() : g_empty;
    });
}

const wchar_t* SCORM_RTE1p3_Impl::GetErrorString(std::int32_t code)
{
    return kav::guarded<const wchar_t*>(g_empty, [&] {
        return m_implementation ? m_implementation->GetErrorString(code) : g_empty;
    });
}

const wchar_t* SCORM_RTE1p3_Impl::GetDiagnostic(std::int32_t code)
{
    return kav::guarded<const wchar_t*>(nullptr, [&]() -> const wchar_t* {
        if (m_own_error && *m_own_error != 0 && code == *m_own_error)
            return m_refusal.c_str();
        return m_implementation ? m_implementation->GetDiagnostic(code) : nullptr;
    });
}

void SCORM_RTE1p3_Impl::extra_a(std::int32_t value)
{
    kav::guarded(0, [&] {
        if (m_implementation)
            m_implementation->extra_a(value);
        return 0;
    });
}

bool SCORM_RTE1p3_Impl::extra_b(std::int32_t first, std::int32_t second)
{
    return kav::guarded(false, [&] { return m_implementation ? m_implementation->extra_b(first, second) : false; });
}

void SCORM_RTE1p3_Impl::extra_c()
{
    kav::guarded(0, [&] {
        if (m_implementation)
            m_implementation->extra_c();
        return 0;
    });
}

void SCORM_RTE1p3_Impl::SetModuleInfo(const wchar_t* first, const wchar_t* second)
{
    kav::guarded(0, [&] {
        if (m_implementation)
            m_implementation->SetModuleInfo(first, second);
        return 0;
    });
}

const wchar_t* SCORM_RTE1p3_Impl::read_player_value(const wchar_t* name)
{
    std::optional<std::vector<std::wstring>> parts = split_player_value(name);
    if (!parts)
        return g_empty;
    Key key;
    if (!key.open(HKEY_CURRENT_USER, g_player_key))
        return g_empty;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        if (!key.open(key.get(), (*parts)[i].c_str()))
            return g_empty;
    }
    wchar_t buffer[g_max_value_length];
    DWORD size = sizeof buffer;
    if (RegQueryValueExW(key.get(), parts->back().c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size)
        != ERROR_SUCCESS)
        return g_empty;
    std::wstring_view text(buffer, size / sizeof(wchar_t));
    m_value = text.substr(0, text.find(L'\0'));
    return m_value.c_str();
}

const wchar_t* SCORM_RTE1p3_Impl::write_player_value(const wchar_t* name, const wchar_t* value)
{
    std::optional<std::vector<std::wstring>> parts = split_player_value(name);
    if (!parts)
        return g_false;
    const std::wstring_view given = value ? value : L"";
    if (given.size() > g_max_value_length)
        return refuse(L"An x-uui value holds at most " + std::to_wstring(g_max_value_length) + L" characters");
    Key key;
    if (!key.create(HKEY_CURRENT_USER, g_player_key))
        return g_false;
    Key values;
    if (!player_value_exists(*parts) && values.open(key.get(), parts->front().c_str())
        && count_values(values.get(), g_max_parts) >= g_max_player_values)
        return refuse(L"The player keeps at most " + std::to_wstring(g_max_player_values) + L" x-uui values");
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        if (!key.create(key.get(), (*parts)[i].c_str()))
            return g_false;
    }
    if (RegSetValueExW(key.get(), parts->back().c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(given.data()),
            static_cast<DWORD>(given.size() * sizeof(wchar_t)))
        != ERROR_SUCCESS)
        return g_false;
    return g_true;
}

const wchar_t* SCORM_RTE1p3_Impl::refuse(std::wstring why)
{
    m_own_error = g_set_failure;
    m_refusal = std::move(why);
    return g_false;
}

void scorm_init()
{
    std::shared_ptr<KAV_SCORM_RTE_API> api(new SCORM_RTE1p3_Impl);
    kav::kavContext::instance().scorm = std::move(api);
}

void scorm_uninit()
{
    if (kav::kavContext::is_init())
        kav::kavContext::instance().scorm.reset();
}

}
