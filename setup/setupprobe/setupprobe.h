#pragma once

// The installer's probes: what this machine offers of the system's
// requirements, and a storage folder chosen by the user. The four
// availability probes cache their answer once a probe completes, until the
// library is unloaded; the installer calls them from one thread.

#include "platform/win32/wintypes.h"

#include <cstdint>

extern "C" {
/// 1 when the Direct3D 8 stand-in loads and creates its object, else 0. The
/// stand-in is looked for beside this library first (where the system
/// installs its libraries), then by the dynamic linker's search. A library
/// that does not load, or lacks the entry, is tried again next call.
KAV_EXPORT int DX8Available();
/// Whether the Flash control can be created and reports at least version.
KAV_EXPORT bool FlashAvailable(uint32_t version);
/// The folder the user chose in a folder dialog; empty when cancelled. The
/// text lives in the library until the next call.
KAV_EXPORT const char* GetStorageFolder(HWND owner);
/// Whether the Java run time's registered current version, or the version of
/// a Java installation of this machine (the "java" on PATH, every folder
/// below /usr/lib/jvm, by their "release" files), is at least version; asked
/// anew at every call.
KAV_EXPORT bool JREAvailable(const char* version);
/// Whether QuickTime is installed in at least version.
KAV_EXPORT bool QTAvailable(uint32_t version);
/// 1 when an XviD video encoder is installed, else 0.
KAV_EXPORT int XVIDAvailable();
}

namespace setupprobe {

/// The file name DX8Available loads ("libd3d8.so"); tests point it elsewhere.
KAV_EXPORT void set_d3d8_library(const char* file_name);
/// The folder whose subfolders are Java installations ("/usr/lib/jvm").
KAV_EXPORT void set_jvm_folder(const char* folder);

}
