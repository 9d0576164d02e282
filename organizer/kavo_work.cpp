/*
 * Holds the organizer's language settings and texts, its registry access and the listing of stored
 * modules. The registry keeps a language id, the language list translates between ids and codes,
 * and the code selects the .lng file whose entries Translate looks up. HookPluginOwner passes the
 * id and the translations on to the plug-ins. The list has to be loaded before the code can be
 * found, which LoadLanguages takes care of.
 */
#include "organizer/kavo_work.h"

#include "organizer/plugin_owner.h"
#include "organizer/plugin_wrappers.h"
#include "organizer/wide_text.h"
#include "platform/win32/registry.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace organizer {

namespace {

// A language file is a few hundred lines; anything near this is not one.
constexpr std::size_t kMaxLanguageFileBytes = 16 << 20;
constexpr DWORD kMaxRegistryTextBytes = 64 << 10;
// The catalog of the player's own interface modules: the player opens them
// itself, a user never plays one.
constexpr wchar_t kInterfaceCatalog[] = L"ui-module";

// Combines surrogate pairs: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired
// surrogate becomes U+FFFD, and an odd last byte is dropped. The start must not lie past the end
// of bytes, or the size passed to reserve would wrap.
std::wstring decode_utf16(const std::string& bytes, std::size_t from, bool big_endian)
{
    std::wstring text;
    text.reserve((bytes.size() - from) / 2);
    auto unit_at = [&](std::size_t i) {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<std::uint32_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2) {
        std::uint32_t unit = unit_at(i);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            std::uint32_t low = unit_at(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                text += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        text += static_cast<wchar_t>(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return text;
}

// Accepts an optional sign and one to nine digits. Nine digits always fit an int, so stoi cannot
// throw; on failure value is left untouched.
bool decimal(const std::wstring& text, int& value)
{
    std::size_t i = text.size() > 0 && (text[0] == L'-' || text[0] == L'+') ? 1 : 0;
    if (i == text.size() || text.size() - i > 9)
        return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < L'0' || text[k] > L'9')
            return false;
    value = std::stoi(text);
    return true;
}

// Owns one registry key under HKEY_CURRENT_USER. The key is created when absent, so even a read
// brings it into being; get() is null when that failed.
class OpenKey {
public:
    explicit OpenKey(const std::wstring& path)
    {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                nullptr, &m_key, nullptr)
            != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~OpenKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

}

TKAVO_Work::TKAVO_Work(std::wstring program_folder)
    : m_program_folder(std::move(program_folder))
{
}

void TKAVO_Work::LoadLanguageList(const std::wstring& path)
{
    m_language_list.Clear();
    try {
        m_language_list.LoadFromFile(path);
    } catch (const std::exception&) {
        // A failed load may have left some lines behind, so the list is emptied again.
        m_language_list.Clear();
    }
}

void TKAVO_Work::LoadLanguageFile(const std::wstring& path)
{
    // Cleared before anything can fail: a missing or oversized file leaves no translations instead
    // of those of the previous language.
    m_language_table.Clear();
    std::ifstream file(AnsiFromWide(path), std::ios::binary);
    if (!file)
        return;
    std::string bytes;
    char block[4096];
    // The last block is usually short and makes read() fail, so gcount() is tested too; otherwise
    // the end of the file would be lost.
    while (file.read(block, sizeof block) || file.gcount() > 0) {
        bytes.append(block, static_cast<std::size_t>(file.gcount()));
        if (bytes.size() > kMaxLanguageFileBytes)
            return;
    }
    std::wstring text;
    if (bytes.starts_with("\xFF\xFE"))
        text = decode_utf16(bytes, 2, false);
    else if (bytes.starts_with("\xFE\xFF"))
        text = decode_utf16(bytes, 2, true);
    else if (bytes.starts_with("\xEF\xBB\xBF"))
        text = WideFromAnsi(std::string_view(bytes).substr(3));
    else
        text = WideFromAnsi(bytes);
    m_language_table.SetText(text);
}

// Stores the default when the value is missing or empty, so the next read finds it.
// RegisteredLanguageCode reads without this side effect and can therefore return an empty code.
std::wstring TKAVO_Work::LangValueOrDefault()
{
    std::wstring value = ReadRegString(kOrganizerKey, L"Lang");
    if (value.empty()) {
        value = std::to_wstring(kDefaultLangId);
        WriteRegString(kOrganizerKey, L"Lang", value);
    }
    return value;
}

int TKAVO_Work::ReadLangId()
{
    int value = 0;
    // Text that is not a number yields the default id but stays in the registry as it is.
    return decimal(LangValueOrDefault(), value) ? value : kDefaultLangId;
}

std::wstring TKAVO_Work::CurrentLanguageCode()
{
    return ListValue(LangValueOrDefault());
}

std::wstring TKAVO_Work::RegisteredLanguageCode()
{
    return ListValue(ReadRegString(kOrganizerKey, L"Lang"));
}

// The list is searched by code here and by id in CurrentLanguageCode, so it needs entries in both
// directions. An unknown code leaves the registered language unchanged.
void TKAVO_Work::SetLanguageByCode(const std::wstring& code)
{
    std::wstring id = ListValue(code);
    if (!id.empty())
        WriteRegString(kOrganizerKey, L"Lang", id);
}

std::wstring TKAVO_Work::ListValue(const std::wstring& name) const
{
    int index = m_language_list.IndexOfName(name);
    return index >= 0 ? m_language_list.ValueFromIndex(index) : std::wstring();
}

std::wstring TKAVO_Work::Translate(const std::wstring& key) const
{
    int index = m_language_table.IndexOfName(key);
    return index >= 0 ? m_language_table.ValueFromIndex(index) : std::wstring();
}

std::wstring TKAVO_Work::TranslateOrKey(const std::wstring& key) const
{
    std::wstring text = Translate(key);
    return text.empty() ? key : text;
}

// Counts characters without a terminator, and gives 0 for an unknown key.
int TKAVO_Work::TranslationLength(const std::wstring& key) const
{
    return static_cast<int>(Translate(key).size());
}

void TKAVO_Work::LoadLanguages()
{
    // The folder is joined without a separator, so m_program_folder must already end in one.
    LoadLanguageList(m_program_folder + L"lang/List.lid");
    LoadLanguageFile(m_program_folder + L"lang/" + CurrentLanguageCode() + L".lng");
}

void TKAVO_Work::HookPluginOwner(TKAVPluginOwner& owner)
{
    owner.set_LCID(static_cast<std::uint32_t>(ReadLangId()));
    // Both hooks capture this, so this object must outlive their use by the owner. They look up
    // the current table at each call, whereas the LCID above is a copy made once.
    owner.set_LengthHook([this](const std::wstring& text) { return TranslationLength(text); });
    owner.set_TranslateHook([this](const std::wstring& text) { return Translate(text); });
}

std::wstring TKAVO_Work::ReadRegString(const std::wstring& key_path, const std::wstring& name) const
{
    OpenKey key(key_path);
    if (!key.get())
        return {};
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxRegistryTextBytes)
        return {};
    // The extra zeroed character allows for a value stored without a terminator. The final resize
    // drops everything from the first null on.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got)
        != ERROR_SUCCESS)
        return {};
    text.resize(wcsnlen(text.c_str(), got / sizeof(wchar_t)));
    return text;
}

void TKAVO_Work::WriteRegString(const std::wstring& key_path, const std::wstring& name, const std::wstring& text) const
{
    OpenKey key(key_path);
    // The byte count includes the terminating null, as REG_SZ expects.
    if (key.get())
        RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void TKAVO_Work::DeleteRegValue(const std::wstring& key_path, const std::wstring& name) const
{
    OpenKey key(key_path);
    if (key.get())
        RegDeleteValueW(key.get(), name.c_str());
}

bool TKAVO_Work::LanguageItemVisible(const std::wstring& code, const std::wstring& caption) const
{
    if (caption.empty())
        return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(AnsiFromWide(m_program_folder + L"lang"), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::wstring name = WideFromAnsi(it->path().filename().string());
        // Six characters are a two-letter code plus ".lng", as in "en.lng" for code "en". Codes of
        // another length never match.
        if (name.size() == 6 && WideMatchesMask(name, L"*.lng") && name.compare(0, 2, code) == 0 && code.size() == 2)
            return true;
    }
    return false;
}

// The caller owns the returned elements and must release each with FreeElement. Interface modules
// are filtered out and freed here.
std::vector<query_element> TKAVO_Work::QueryModuleElements()
{
    std::vector<query_element> elements;
    if (!m_local_storage)
        return elements;
    if (!m_storage_opened) {
        // Set before the attempt, so a storage that fails to open is not tried again; later calls
        // stop at the CurrentStorage check.
        m_storage_opened = true;
        if (m_local_storage->OpenStorage("", 0) == -1)
            return elements;
    }
    if (m_local_storage->CurrentStorage() < 0)
        return elements;
    if (m_local_storage->CreateQuery(L"<search><simple><string></string></simple></search>", 0) < 0
        || m_local_storage->QueryCount() <= 0)
        return elements;
    const int count = m_local_storage->QueryCount();
    elements.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        query_element element {};
        m_local_storage->GetElement(element, i);
        if (TKAVLocalStoragePlugin::ElementCatalog(element) == kInterfaceCatalog) {
            m_local_storage->FreeElement(element);
            continue;
        }
        elements.push_back(element);
    }
    m_local_storage->FreeQuery();
    return elements;
}

std::wstring TrayTip(const std::wstring& text)
{
    // Longer text is cut without a mark, and shorter text is returned whole.
    return text.substr(0, 63);
}

}
