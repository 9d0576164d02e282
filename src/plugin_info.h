#pragma once

// The record every plug-in describes itself with. Each .plg exports
//   extern "C" const kav_plugin_info* get_kav_plugin_info();
// returning its own record, valid while the plug-in is loaded. The record
// crosses library boundaries, so its layout is fixed: 152 bytes, little-endian.
// This header needs no library: plug-ins that link only kav_rtl include it too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct kav_plugin_info {
    std::uint32_t size;      // 152
    std::uint32_t reserved1; // 0
    std::uint32_t reserved2; // 0
    std::uint32_t version;   // 1
    /// UTF-16 display name; NUL-terminated only when shorter than 64 units.
    char16_t name[64];
    /// Kind bits (kav_plugin_kind_*), the only field loaders act on.
    std::uint32_t kind;
    /// Written by the storage plug-ins; no loader reads it.
    std::uint32_t extra;
};

static_assert(sizeof(kav_plugin_info) == 152);
static_assert(offsetof(kav_plugin_info, version) == 12);
static_assert(offsetof(kav_plugin_info, name) == 16);
static_assert(offsetof(kav_plugin_info, kind) == 144);
static_assert(offsetof(kav_plugin_info, extra) == 148);

/// Kind bits and the export each one promises.
inline constexpr std::uint32_t kav_plugin_kind_image_decoder = 0x01; // get_imagedecoder
inline constexpr std::uint32_t kav_plugin_kind_media_stream = 0x02;  // CreateMMStream, GetHumanName
inline constexpr std::uint32_t kav_plugin_kind_render_device = 0x04; // get_renderdevice_plugin
inline constexpr std::uint32_t kav_plugin_kind_storage = 0x08;       // open_storage
inline constexpr std::uint32_t kav_plugin_kind_scorm = 0x20;         // create_scorm_rte

/// The type of a plug-in's get_kav_plugin_info export.
using get_kav_plugin_info_fn = const kav_plugin_info* (*)();

namespace kav {

/// A filled record: size 152, version 1, the name cut to 64 units.
constexpr kav_plugin_info make_plugin_info(std::u16string_view name, std::uint32_t kind, std::uint32_t extra = 0)
{
    kav_plugin_info info {};
    info.size = sizeof(kav_plugin_info);
    info.version = 1;
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), std::size(info.name)), info.name);
    info.kind = kind;
    info.extra = extra;
    return info;
}

/// The record's name up to its NUL, never past its 64 units.
constexpr std::u16string_view plugin_name(const kav_plugin_info& info)
{
    std::u16string_view name(info.name, std::size(info.name));
    return name.substr(0, name.find(u'\0'));
}

}
