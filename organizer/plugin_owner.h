#pragma once

// The organizer's host of its plug-ins: finds them under "plugins" beside the
// program without running foreign code, binds and starts them, keeps their
// options (stored in "pulgins.ini" on a plug-in's request) and answers their
// callbacks. One owner exists per process; everything runs on the GUI thread.

#include "organizer/plugin_common.h"
#include "organizer/plugin_interface.h"
#include "organizer/plugin_wrappers.h"
#include "organizer/wide_strings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace organizer {

class TKAVPluginOwnerInterface {
public:
    virtual ~TKAVPluginOwnerInterface() = default;

    virtual void Prepare() = 0;
    virtual void InitPlugins() = 0;
    virtual void LoadPlugins() = 0;
    virtual void ReadOptions() = 0;
    virtual void WriteOptions() = 0;
    virtual int GetTranslationLength(const std::wstring& text) = 0;
    virtual std::wstring Translate(const std::wstring& text) = 0;
    virtual TKAVCustomPlugin* PluginByName(const std::wstring& name) = 0;
    virtual TKAVCustomPlugin* PluginOfType(int n, std::int32_t type) = 0;
    virtual void ListPluginNames(TWideStrings& list, std::int32_t type) = 0;
    virtual void Test() = 0;
};

class TKAVPluginOwner : public TKAVPluginOwnerInterface {
public:
    using LengthHook = std::function<int(const std::wstring&)>;
    using TranslateHook = std::function<std::wstring(const std::wstring&)>;
    using MessageHook = std::function<void(const std::wstring& text, const std::wstring& caption)>;

    /// An owner whose plug-ins and option file live in program_folder (the
    /// program's own folder, ending in a separator, when empty). It becomes
    /// the process's owner, which the callbacks use, until destroyed.
    explicit TKAVPluginOwner(std::wstring program_folder = {});
    /// Frees every plug-in in list order.
    ~TKAVPluginOwner() override;
    TKAVPluginOwner(const TKAVPluginOwner&) = delete;
    TKAVPluginOwner& operator=(const TKAVPluginOwner&) = delete;

    /// Creates the owner, loads the plug-ins, reads their options and starts
    /// them, in that order.
    static std::unique_ptr<TKAVPluginOwner> Start(std::wstring program_folder = {});
    /// The process's owner, or null.
    static TKAVPluginOwner* Current();

    void Prepare() override;
    /// init_plugin on every plug-in in list order.
    void InitPlugins() override;
    /// Probes every "*.so" under the plug-in folder in name order, files of a
    /// folder before its subfolders, and keeps the valid plug-ins.
    void LoadPlugins() override;
    void ReadOptions() override;
    /// Writes every plug-in's options to the option file, replacing it.
    void WriteOptions() override;
    /// The translation's length + 1; 0 while no language is hooked.
    int GetTranslationLength(const std::wstring& text) override;
    /// The translation; empty while no language is hooked.
    std::wstring Translate(const std::wstring& text) override;
    /// The last plug-in in list order whose short name, asked now, is name.
    TKAVCustomPlugin* PluginByName(const std::wstring& name) override;
    /// The n-th (from 0) plug-in of the type in list order.
    TKAVCustomPlugin* PluginOfType(int n, std::int32_t type) override;
    /// Replaces the list's lines by the short names of the plug-ins of the type.
    void ListPluginNames(TWideStrings& list, std::int32_t type) override;
    void Test() override;

    /// The plug-in's type, with its library loaded, or -1 (nothing loaded)
    /// when the file does not export get_kav_plugin_type.
    static std::int32_t ProbePluginType(const std::wstring& file_name, HMODULE& library);
    static bool HasPluginTypeExport(const std::wstring& file_name);

    std::uint32_t LCID() const { return m_lcid; }
    void set_LCID(std::uint32_t lcid) { m_lcid = lcid; }
    void set_LengthHook(LengthHook hook) { m_length_hook = std::move(hook); }
    void set_TranslateHook(TranslateHook hook) { m_translate_hook = std::move(hook); }
    void set_MessageHook(MessageHook hook) { m_message_hook = std::move(hook); }

    const std::wstring& ProgramFolder() const { return m_program_folder; }
    std::wstring OptionsFileName() const { return m_program_folder + kPluginOptionsFile; }
    /// Names (as asked while loading) with their plug-ins, in list order.
    const TWideStringList& Plugins() const { return m_list; }
    TKAVCustomPlugin* Plugin(int index) const;
    /// Whether host is one of this owner's plug-ins.
    bool Owns(const void* host) const;

private:
    std::wstring m_program_folder;
    std::uint32_t m_lcid = kEnglishLcid;
    LengthHook m_length_hook;
    TranslateHook m_translate_hook;
    MessageHook m_message_hook;
    TWideStringList m_list;
    std::vector<std::unique_ptr<TKAVCustomPlugin>> m_plugins;
};

/// The callbacks handed to init_plugin. The first argument is the plug-in's
/// wrapper; an unknown one counts as null.
std::int32_t host_set_option(void* host, const wchar_t* key, const wchar_t* value);
std::int32_t host_get_option(void* host, const wchar_t* key, wchar_t* buffer, std::int32_t size);
std::int32_t host_translate(void* host, const wchar_t* text, wchar_t* buffer, std::int32_t size);

}
