#pragma once

// The debugger output channel. There is no debugger to attach to on Linux:
// text goes to the file named by the environment variable KAV_TRACE ("-" for
// standard error) and is dropped when it is unset or empty.

extern "C" {

/// Appends text unchanged to the debugger output. Never fails visibly.
KAV_EXPORT void OutputDebugStringA(const char* text);
/// The same for wide text, written as UTF-8.
KAV_EXPORT void OutputDebugStringW(const wchar_t* text);

}
