#pragma once

// The contract between the organizer and its plug-ins: shared libraries with
// a flat set of C exports, bound by name at run time. Wide texts are wchar_t
// with lengths in wchar_t units; "narrow" texts are UTF-8; booleans are one
// byte, of which callers test only that it is not zero. Handles are small
// non-negative numbers made by the plug-in, one numbering per family
// (storages, modules, streams, queries); results that can carry a handle are
// negative on failure.
//
// Calling order the host keeps: get_kav_plugin_type; for a local-storage
// plug-in link_storage(nullptr); get_short_plugin_name with LCID 1033;
// init_plugin; then storage, query, module and stream calls on one thread,
// each handle used from its open to its close; at the end storage_close for
// every open storage, unlink_storage, end_option_dialog, deinit_plugin.

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string_view>

extern "C" {

using plugin_bool = std::uint8_t;

enum : std::int32_t {
    PLUGIN_TYPE_PLAYER_ACCESS = 0,
    PLUGIN_TYPE_LOCAL_STORAGE = 1,
};

/// Origins of stream_rseek and stream_wseek (the storage streams' own values).
enum : std::int32_t {
    PLUGIN_SEEK_END = 0,
    PLUGIN_SEEK_CURRENT = 1,
    PLUGIN_SEEK_BEGIN = 2,
};

/// The module that module_open opens.
struct module_key {
    const wchar_t* catalog;
    const wchar_t* entry;
};

/// The caller's buffers that module_get_identifier fills.
struct module_identifier_out {
    wchar_t* catalog;
    wchar_t* entry;
};

/// One hit of a query. The caller owns the buffers; a length is the capacity
/// of its buffer in characters including the terminator, and for a null
/// buffer query_get_element writes the length needed.
struct query_element {
    wchar_t* entry;
    wchar_t* catalog;
    wchar_t* language;
    wchar_t* title;
    std::int32_t entry_length;
    std::int32_t catalog_length;
    std::int32_t language_length;
    std::int32_t title_length;
};

/// Host callbacks handed to init_plugin. The first argument is the host value
/// init_plugin received.
using host_set_option_fn = std::int32_t (*)(void* host, const wchar_t* key, const wchar_t* value);
using host_get_option_fn = std::int32_t (*)(void* host, const wchar_t* key, wchar_t* buffer, std::int32_t size);
using host_translate_fn = std::int32_t (*)(void* host, const wchar_t* text, wchar_t* buffer, std::int32_t size);

#define KAV_ORGANIZER_EXPORT(name, result, parameters) using name##_fn = result(*) parameters;
#include "organizer/plugin_exports.h"
#undef KAV_ORGANIZER_EXPORT

}

namespace organizer {

/// The language the host asks plug-in names in first.
inline constexpr std::uint32_t kEnglishLcid = 1033;

/// A plug-in's side of the string-return protocol: a null buffer gets the
/// length needed including the terminator; a buffer of fewer characters gets
/// 2 and is left untouched; otherwise the text is copied with its terminator
/// and the result is 0.
inline std::int32_t plugin_text_result(std::wstring_view text, wchar_t* buffer, std::int32_t size)
{
    auto needed = static_cast<std::int32_t>(text.size() + 1);
    if (!buffer)
        return needed;
    if (size < needed)
        return 2;
    std::wmemcpy(buffer, text.data(), text.size());
    buffer[text.size()] = L'\0';
    return 0;
}

}

/// Declares the exports, so that a plug-in's definitions are checked against
/// the contract. Define KAV_ORGANIZER_DECLARE_EXPORTS before including.
#ifdef KAV_ORGANIZER_DECLARE_EXPORTS
extern "C" {
#define KAV_ORGANIZER_EXPORT(name, result, parameters) __attribute__((visibility("default"))) result name parameters;
#include "organizer/plugin_exports.h"
#undef KAV_ORGANIZER_EXPORT
}
#endif
