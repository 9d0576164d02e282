#pragma once

// Keys and texts of the host's side of the plug-in protocol.

namespace organizer {

/// Option key that host_get_option answers with the organizer's program path.
inline constexpr wchar_t APPLICATION_EXE_NAME[] = L"APPLICATION_EXE_NAME";
/// Option key that makes host_set_option write the option file.
inline constexpr wchar_t FLUSH_OPTIONS_BUFFER[] = L"FLUSH_OPTIONS_BUFFER";
/// What host_get_option answers for a key the plug-in's options lack.
inline constexpr wchar_t DEFAULT_OPTION_VALUE[] = L"{_DEFAULT_}";
inline constexpr wchar_t OPEN_MODULE[] = L"OPEN_MODULE";
inline constexpr wchar_t CLOSE_MODULE[] = L"CLOSE_MODULE";

/// The option file beside the program (the name is spelled so).
inline constexpr wchar_t kPluginOptionsFile[] = L"pulgins.ini";
/// The folder beside the program that holds the plug-ins, and their files.
inline constexpr wchar_t kPluginFolder[] = L"plugins";
inline constexpr wchar_t kPluginMask[] = L"*.so";

}
