#pragma once

#include "platform/win32/library.h"
#include "src/zel/plugin_library.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kav {
class Stream;
}

namespace zel {

class ImageDecoderFactory;
class MultiMediaStream;
class RenderDevice;

/// The object a render-device plug-in hands out through its
/// get_renderdevice_plugin export. It belongs to the plug-in.
class RenderDeviceFactory {
public:
    /// The device's name, NUL-terminated; the key it is registered under.
    virtual const wchar_t* name() = 0;
    /// A new device that the caller owns and deletes through its virtual destructor.
    virtual RenderDevice* create() = 0;

protected:
    ~RenderDeviceFactory() = default;
};

/// A stream plug-in's CreateMMStream: a stream over the source, empty when the
/// data is not its format.
using stream_factory = std::shared_ptr<MultiMediaStream> (*)(std::shared_ptr<kav::Stream> source);
/// A stream plug-in's GetHumanName: assigns its display name.
using human_name_function = void (*)(std::string& name);
using get_renderdevice_plugin_function = RenderDeviceFactory* (*)();
using get_imagedecoder_function = ImageDecoderFactory* (*)();

/// One loaded plug-in of a list: its library, which stays loaded while the
/// entry lives, the factory it exported and its display name.
template <class Factory>
struct plugin_entry {
    plugin_library library;
    Factory factory {};
    std::string name;
};

using stream_plugin = plugin_entry<stream_factory>;
using device_plugin = plugin_entry<RenderDeviceFactory*>;
using imagedecoder_plugin = plugin_entry<ImageDecoderFactory*>;

// The process-wide plug-in registries. They take no lock: they are written by
// zelInit and zelUninit on the GUI thread and only read in between.

/// Stream plug-ins in the order found; the stream factory asks them in this order.
KAV_EXPORT std::vector<stream_plugin>& stream_plugins();
/// Render-device plug-ins by device name. Lives until the engine library unloads.
KAV_EXPORT std::map<std::wstring, device_plugin>& render_device_plugins();
/// Image-decoder plug-ins in the order found.
KAV_EXPORT std::vector<imagedecoder_plugin>& imagedecoder_plugins();

/// Scans the plug-in folder: a plug-in whose record's kind is exactly 4 and
/// that exports get_renderdevice_plugin registers its device factory under the
/// factory's name, replacing one of that name; every other plug-in that
/// exports CreateMMStream is appended to the stream list. The folder is the
/// plug-in folder of module, the engine library (kav::plugin_folder: "Plugins"
/// beside it unless KAV_PLUGIN_FOLDER names one; never the current folder).
/// Files that do not load or lack the exports are skipped without a word.
KAV_EXPORT void load_stream_plugins(HMODULE module);
/// Empties the stream list, unloading its plug-ins.
KAV_EXPORT void unload_stream_plugins();
/// Scans the same folder for plug-ins with the image-decoder kind bit that
/// export get_imagedecoder and appends them to the image-decoder list.
KAV_EXPORT void load_imagedecoder_plugins(HMODULE module);
/// Empties the image-decoder list, unloading its plug-ins.
KAV_EXPORT void unload_imagedecoder_plugins();

/// The engine library's own module handle.
KAV_EXPORT HMODULE engine_module();

}
