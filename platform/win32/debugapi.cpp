#include "platform/win32/debugapi.h"

#include "platform/win32/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The destination is looked up on every call so that a process (or a test)
// may move it by changing KAV_TRACE; the file stays open while it is unchanged.
struct DebugOutput {
    std::mutex lock;
    std::string path;
    FILE* file = nullptr;

    ~DebugOutput() { close(); }

    void close()
    {
        if (file && file != stderr)
            std::fclose(file);
        file = nullptr;
    }

    FILE* target(const char* wanted)
    {
        if (!wanted || !*wanted) {
            close();
            path.clear();
            return nullptr;
        }
        if (file && path == wanted)
            return file;
        close();
        path = wanted;
        file = path == "-" ? stderr : std::fopen(path.c_str(), "ab");
        return file;
    }
};

DebugOutput& debug_output()
{
    static DebugOutput* output = new DebugOutput; // outlives other statics that trace at exit
    return *output;
}

}

extern "C" void OutputDebugStringA(const char* text)
{
    if (!text)
        return;
    DebugOutput& output = debug_output();
    std::lock_guard guard(output.lock);
    FILE* file = output.target(std::getenv("KAV_TRACE"));
    if (!file)
        return;
    std::fwrite(text, 1, std::strlen(text), file);
    std::fflush(file);
}

extern "C" void OutputDebugStringW(const wchar_t* text)
{
    if (!text)
        return;
    OutputDebugStringA(win32::detail::narrow(text).c_str());
}
