/*
 * Hosts the plug-ins: loads their libraries, keeps them in one ordered list and answers the calls
 * they make back. Start shows the order the steps need: loading fills the list, reading options
 * matches file sections against the names in it, and only then is init_plugin called, so a plug-in
 * can already ask for its stored options. The callbacks are plain functions, so they reach the
 * host through g_owner and recognise a plug-in by the wrapper pointer it hands back.
 */
#include "organizer/plugin_owner.h"

#include "organizer/export_names.h"
#include "organizer/wide_file_reader.h"
#include "organizer/wide_file_writer.h"
#include "organizer/wide_text.h"

#include <algorithm>

namespace organizer {

namespace {

TKAVPluginOwner* g_owner = nullptr;

/// The host's side of the string-return protocol: the length needed for a
/// null buffer; otherwise as much as fits with a terminator, and 0 when all
/// of it fitted, else too_small.
std::int32_t host_text_result(const std::wstring& text, wchar_t* buffer, std::int32_t size, std::int32_t too_small)
{
    if (!buffer)
        return static_cast<std::int32_t>(text.size() + 1);
    if (size <= 0)
        return too_small;
    // One place is kept for the terminator: for "hello" a size of 5 stores "hell" and gives
    // too_small, while a size of 6 stores it all and gives 0.
    std::size_t copied = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::wmemcpy(buffer, text.data(), copied);
    buffer[copied] = L'\0';
    return text.size() < static_cast<std::size_t>(size) ? 0 : too_small;
}

// The pointer comes back from foreign code, so it is looked up in the owner's list before the
// cast. A plug-in still being loaded is not listed yet and counts as unknown.
TKAVCustomPlugin* known_plugin(void* host)
{
    TKAVPluginOwner* owner = TKAVPluginOwner::Current();
    return owner && host && owner->Owns(host) ? static_cast<TKAVCustomPlugin*>(host) : nullptr;
}

std::wstring text_or_empty(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

}

TKAVPluginOwner::TKAVPluginOwner(std::wstring program_folder)
    : m_program_folder(std::move(program_folder))
{
    if (m_program_folder.empty())
        m_program_folder = WideExtractFilePath(GetExeFileName());
    // File names are appended to the folder directly, so it must end in a separator. The empty
    // test comes first because back() needs a character.
    if (!m_program_folder.empty() && m_program_folder.back() != L'/')
        m_program_folder += L'/';
    g_owner = this;
    Prepare();
}

TKAVPluginOwner::~TKAVPluginOwner()
{
    // Resetting one by one fixes the order of destruction, which clearing a vector does not
    // promise.
    for (auto& plugin : m_plugins)
        plugin.reset();
    m_plugins.clear();
    m_list.Clear();
    // A later owner may have taken this one's place; its registration must stay.
    if (g_owner == this)
        g_owner = nullptr;
}

std::unique_ptr<TKAVPluginOwner> TKAVPluginOwner::Start(std::wstring program_folder)
{
    auto owner = std::make_unique<TKAVPluginOwner>(std::move(program_folder));
    owner->LoadPlugins();
    owner->ReadOptions();
    owner->InitPlugins();
    return owner;
}

TKAVPluginOwner* TKAVPluginOwner::Current()
{
    return g_owner;
}

void TKAVPluginOwner::Prepare()
{
}

void TKAVPluginOwner::InitPlugins()
{
    for (int i = 0; i < m_list.Count(); ++i)
        Plugin(i)->InitPlugin();
}

bool TKAVPluginOwner::HasPluginTypeExport(const std::wstring& file_name)
{
    auto names = ListExportNames(file_name);
    return std::find(names.begin(), names.end(), "get_kav_plugin_type") != names.end();
}

// The export list is checked first because loading a library can already run its code. When
// library is set on return the caller owns it, even if the type is one it does not know.
std::int32_t TKAVPluginOwner::ProbePluginType(const std::wstring& file_name, HMODULE& library)
{
    library = nullptr;
    if (!HasPluginTypeExport(file_name))
        return -1;
    library = LoadLibraryW(file_name.c_str());
    if (!library)
        return -1;
    auto get_type = reinterpret_cast<get_kav_plugin_type_fn>(GetProcAddress(library, "get_kav_plugin_type"));
    if (!get_type) {
        FreeLibrary(library);
        library = nullptr;
        return -1;
    }
    return get_type();
}

void TKAVPluginOwner::LoadPlugins()
{
    TWideStringList files;
    FindFilesRecursive(m_program_folder + kPluginFolder, kPluginMask, &files);
    for (int i = 0; i < files.Count(); ++i) {
        HMODULE library = nullptr;
        std::int32_t type = ProbePluginType(files.Get(i), library);
        // A wrapper takes over the library, so an invalid one dropped at the continue also frees
        // it. A library of unknown type gets no wrapper and is freed directly.
        std::unique_ptr<TKAVCustomPlugin> plugin;
        if (type == PLUGIN_TYPE_PLAYER_ACCESS)
            plugin = std::make_unique<TKAVPlayerAccessPlugin>(*this, library);
        else if (type == PLUGIN_TYPE_LOCAL_STORAGE)
            plugin = std::make_unique<TKAVLocalStoragePlugin>(*this, library);
        else if (library)
            FreeLibrary(library);
        if (!plugin || !plugin->Valid())
            continue;
        // The list holds a plain pointer and m_plugins the ownership; moving the unique_ptr leaves
        // the address unchanged.
        m_list.AddObject(plugin->ShortName(), plugin.get());
        m_plugins.push_back(std::move(plugin));
    }
}

void TKAVPluginOwner::ReadOptions()
{
    std::wstring file_name = OptionsFileName();
    if (!WideFileExists(file_name))
        return;
    // The plug-in whose section is being read; null before the first section and under an unknown
    // name, where values are dropped.
    TKAVCustomPlugin* section = nullptr;
    TWideFileReader* reader = TWideFileReader::Create(file_name);
    reader->OnSection = [&](TWideFileReader&, const std::wstring& name) {
        int index = m_list.IndexOf(name);
        section = index >= 0 ? Plugin(index) : nullptr;
    };
    reader->OnValue = [&](TWideFileReader&, const std::wstring& name, const std::wstring& value, bool, int,
                          const std::wstring&) {
        if (section)
            section->Options().Add(name + L"=" + value);
    };
    reader->Parse();
    reader->Release();
}

void TKAVPluginOwner::WriteOptions()
{
    TWideFileWriter writer(OptionsFileName());
    for (int i = 0; i < m_list.Count(); ++i) {
        // This is the name stored at load time, the one ReadOptions looks sections up by, even if
        // the plug-in now reports another.
        writer.WriteLine(L"[" + m_list.Get(i) + L"]");
        const TWideStringList& options = Plugin(i)->Options();
        for (int k = 0; k < options.Count(); ++k)
            writer.WriteLine(options.Get(k));
    }
}

int TKAVPluginOwner::GetTranslationLength(const std::wstring& text)
{
    return m_length_hook ? m_length_hook(text) + 1 : 0;
}

std::wstring TKAVPluginOwner::Translate(const std::wstring& text)
{
    return m_translate_hook ? m_translate_hook(text) : std::wstring();
}

TKAVCustomPlugin* TKAVPluginOwner::PluginByName(const std::wstring& name)
{
    TKAVCustomPlugin* found = nullptr;
    for (int i = 0; i < m_list.Count(); ++i)
        if (Plugin(i)->ShortName() == name)
            found = Plugin(i);
    return found;
}

TKAVCustomPlugin* TKAVPluginOwner::PluginOfType(int n, std::int32_t type)
{
    for (int i = 0; i < m_list.Count(); ++i) {
        TKAVCustomPlugin* plugin = Plugin(i);
        bool matches = type == PLUGIN_TYPE_LOCAL_STORAGE ? dynamic_cast<TKAVLocalStoragePlugin*>(plugin) != nullptr
            : type == PLUGIN_TYPE_PLAYER_ACCESS          ? dynamic_cast<TKAVPlayerAccessPlugin*>(plugin) != nullptr
                                                         : false;
        // n counts down only on a match: for n = 1 over storage, player, storage, the first
        // storage lowers it to 0 and the last is returned.
        if (matches && n-- == 0)
            return plugin;
    }
    return nullptr;
}

void TKAVPluginOwner::ListPluginNames(TWideStrings& list, std::int32_t type)
{
    list.Clear();
    for (int n = 0; TKAVCustomPlugin* plugin = PluginOfType(n, type); ++n)
        list.Add(plugin->ShortName());
}

void TKAVPluginOwner::Test()
{
    if (m_message_hook)
        m_message_hook(L"test success", L"debug");
}

TKAVCustomPlugin* TKAVPluginOwner::Plugin(int index) const
{
    return static_cast<TKAVCustomPlugin*>(m_list.GetObject(index));
}

bool TKAVPluginOwner::Owns(const void* host) const
{
    return m_list.IndexOfObject(host) >= 0;
}

std::int32_t host_set_option(void* host, const wchar_t* key, const wchar_t* value)
{
    // No exception may leave a callback, as the caller is foreign code behind a C interface; it
    // becomes the result 1.
    try {
        std::wstring name = text_or_empty(key);
        // Flushing comes before the plug-in lookup, so it writes the options of all listed
        // plug-ins whatever host is passed.
        if (name == FLUSH_OPTIONS_BUFFER) {
            if (TKAVPluginOwner* owner = TKAVPluginOwner::Current())
                owner->WriteOptions();
            return 0;
        }
        if (TKAVCustomPlugin* plugin = known_plugin(host))
            plugin->SetOption(name, text_or_empty(value));
        return 0;
    } catch (...) {
        return 1;
    }
}

std::int32_t host_get_option(void* host, const wchar_t* key, wchar_t* buffer, std::int32_t size)
{
    try {
        std::wstring name = text_or_empty(key);
        if (name == APPLICATION_EXE_NAME)
            return host_text_result(GetExeFileName(), buffer, size, 2);
        TKAVCustomPlugin* plugin = known_plugin(host);
        if (!plugin)
            return 0;
        // A missing key yields the 11 characters of {_DEFAULT_}, so a null buffer then gets 12.
        return host_text_result(plugin->GetOption(name), buffer, size, 2);
    } catch (...) {
        return 1;
    }
}

std::int32_t host_translate(void*, const wchar_t* text, wchar_t* buffer, std::int32_t size)
{
    try {
        TKAVPluginOwner* owner = TKAVPluginOwner::Current();
        if (!owner)
            return buffer ? host_text_result(std::wstring(), buffer, size, 1) : 0;
        std::wstring source = text_or_empty(text);
        // The length comes from its own hook, not from translating the text. A buffer that is too
        // small gives 1 here, where host_get_option gives 2.
        if (!buffer)
            return owner->GetTranslationLength(source);
        return host_text_result(owner->Translate(source), buffer, size, 1);
    } catch (...) {
        return 1;
    }
}

}
