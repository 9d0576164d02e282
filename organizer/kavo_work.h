#pragma once

// The organizer's work object, as far as languages and settings go: the
// language list "lang/List.lid" (identifiers to codes and back), the current
// language file "lang/<code>.lng", the registry value Lang, and translation.
// The forms translate their components by Name through it; the plug-in host
// borrows its translation for host_translate.

#include "organizer/plugin_interface.h"
#include "organizer/wide_strings.h"

#include <string>
#include <vector>

namespace organizer {

class TKAVPluginOwner;
class TKAVLocalStoragePlugin;
class TKAVPlayerAccessPlugin;

/// The organizer's key in the registry (under the current user).
inline constexpr wchar_t kOrganizerKey[] = L"SOFTWARE\\Halvik\\KAV\\Organizer";
inline constexpr int kDefaultLangId = 1049;

class TKAVO_Work {
public:
    /// A work object for the program whose files (lang, Settings.ini) live in
    /// program_folder, which ends in a separator.
    explicit TKAVO_Work(std::wstring program_folder);

    const std::wstring& ProgramFolder() const { return m_program_folder; }

    void LoadLanguageList(const std::wstring& path);
    /// Decodes by byte-order mark: UTF-16LE, UTF-16BE, UTF-8, else UTF-8.
    void LoadLanguageFile(const std::wstring& path);
    /// Lang as a number, after writing "1049" when it is empty or missing. A
    /// value that is not a decimal number gives 1049 and is left as it is.
    int ReadLangId();
    /// Lang (after writing "1049" when empty) looked up in the language list.
    std::wstring CurrentLanguageCode();
    /// Lang looked up in the language list; nothing is written.
    std::wstring RegisteredLanguageCode();
    /// Writes the identifier the language list gives for code to Lang; a code
    /// without one changes nothing.
    void SetLanguageByCode(const std::wstring& code);

    /// The language file's text for key; empty when absent.
    std::wstring Translate(const std::wstring& key) const;
    /// The text, or the key itself when the text is empty.
    std::wstring TranslateOrKey(const std::wstring& key) const;
    int TranslationLength(const std::wstring& key) const;

    /// Start-up steps 1 and 2: the language list and the current language file
    /// from the program's "lang" folder.
    void LoadLanguages();
    /// Gives the host the language identifier and this object's translation.
    void HookPluginOwner(TKAVPluginOwner& owner);

    /// String values of a key under the current user; the key is created
    /// when missing. An absent value reads as empty.
    std::wstring ReadRegString(const std::wstring& key_path, const std::wstring& name) const;
    void WriteRegString(const std::wstring& key_path, const std::wstring& name, const std::wstring& text) const;
    void DeleteRegValue(const std::wstring& key_path, const std::wstring& name) const;

    /// Whether a language item named code is shown: some file "lang/*.lng"
    /// of exactly six characters begins with code (exact comparison) and its
    /// caption is not empty.
    bool LanguageItemVisible(const std::wstring& code, const std::wstring& caption) const;

    std::wstring SettingsFile() const { return m_program_folder + L"Settings.ini"; }

    /// The elements of the module list of the current local storage: the
    /// storage is opened on the first call of a run (never again, also after a
    /// failure), then the empty simple search lists every module but the
    /// player's interface modules (catalog "ui-module"). Each element owns its
    /// buffers (FreeElement); one that cannot be fetched stays empty.
    std::vector<query_element> QueryModuleElements();

    TWideStringList& LanguageTable() { return m_language_table; }
    TWideStringList& LanguageList() { return m_language_list; }
    TWideStringList& StorageNames() { return m_storage_names; }

    bool StorageOpened() const { return m_storage_opened; }
    void set_StorageOpened(bool opened) { m_storage_opened = opened; }
    TKAVLocalStoragePlugin* LocalStorage() const { return m_local_storage; }
    void set_LocalStorage(TKAVLocalStoragePlugin* plugin) { m_local_storage = plugin; }
    TKAVPlayerAccessPlugin* PlayerAccess() const { return m_player_access; }
    void set_PlayerAccess(TKAVPlayerAccessPlugin* plugin) { m_player_access = plugin; }

private:
    std::wstring LangValueOrDefault();
    std::wstring ListValue(const std::wstring& name) const;

    std::wstring m_program_folder;
    TWideStringList m_language_table;
    TWideStringList m_language_list;
    bool m_storage_opened = false;
    TWideStringList m_storage_names;
    TKAVLocalStoragePlugin* m_local_storage = nullptr;
    TKAVPlayerAccessPlugin* m_player_access = nullptr;
};

/// The tray tip as the notification area takes it: at most 63 characters.
std::wstring TrayTip(const std::wstring& text);

}
