#include "setup/setupprobe/setupprobe.h"

#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/library.h"
#include "platform/win32/registry.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// A probe's state: pending until a probe completes, then its answer holds
// for the life of the library.
template <class T>
struct Probe {
    bool pending = true;
    T answer {};

    T settle(T value)
    {
        answer = value;
        pending = false;
        return answer;
    }
};

Probe<int> g_dx8;
Probe<bool> g_flash;
Probe<bool> g_quicktime;
Probe<int> g_xvid;
std::string g_d3d8_library = "libd3d8.so";
std::string g_jvm_folder = "/usr/lib/jvm";

// A Java installation's "release" file is a few hundred bytes; more than this
// is not read.
constexpr std::streamsize max_release_file = 64 * 1024;

// The Flash control's class and its dual interface. The interface derives
// from IDispatch, so its FlashVersion property is read by name.
constexpr CLSID CLSID_ShockwaveFlash = { 0xD27CDB6E, 0xAE6D, 0x11CF, { 0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00 } };
constexpr IID IID_IShockwaveFlash = { 0xD27CDB6C, 0xAE6D, 0x11CF, { 0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00 } };

// COM lives on the thread that loads the library until it is unloaded.
struct ComApartment {
    HRESULT result = CoInitialize(nullptr);
    ~ComApartment()
    {
        if (SUCCEEDED(result))
            CoUninitialize();
    }
} g_apartment;

bool read_flash_version(IDispatch* control, uint32_t& version)
{
    wchar_t name[] = L"FlashVersion";
    LPOLESTR names[] = { name };
    DISPID id = 0;
    if (FAILED(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
        return false;
    DISPPARAMS none {};
    VARIANT value;
    VariantInit(&value);
    if (FAILED(control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
            nullptr)))
        return false;
    VARIANT number;
    VariantInit(&number);
    bool ok = SUCCEEDED(VariantChangeType(&number, &value, 0, VT_UI4));
    if (ok)
        version = number.ulVal;
    VariantClear(&number);
    VariantClear(&value);
    return ok;
}

// QuickTime's client library has no Linux build: its initialisation always
// reports that QuickTime is not installed.
constexpr int16_t noErr = 0;
constexpr int16_t qtmlNotInstalledErr = -2093;
int16_t InitializeQTML(long flags)
{
    (void)flags;
    return qtmlNotInstalledErr;
}
int16_t Gestalt(uint32_t selector, long* response)
{
    (void)selector;
    *response = 0;
    return qtmlNotInstalledErr;
}
void TerminateQTML() { }
constexpr uint32_t gestaltQuickTime = ('q' << 24) | ('t' << 16) | ('i' << 8) | 'm';

// A dotted version: its leading numbers and whatever text follows them.
struct Version {
    std::vector<unsigned long long> numbers;
    std::string_view tail;
};

Version parse_version(std::string_view text)
{
    Version version;
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        unsigned long long number = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            number = number > 1'000'000'000'000ULL ? number : number * 10 + (text[i] - '0');
        version.numbers.push_back(number);
        if (i + 1 < text.size() && text[i] == '.' && std::isdigit(static_cast<unsigned char>(text[i + 1])))
            ++i;
        else
            break;
    }
    version.tail = text.substr(i);
    return version;
}

bool version_at_least(std::string_view installed, std::string_view wanted)
{
    Version have = parse_version(installed);
    Version want = parse_version(wanted);
    size_t count = std::max(have.numbers.size(), want.numbers.size());
    for (size_t i = 0; i < count; ++i) {
        unsigned long long a = i < have.numbers.size() ? have.numbers[i] : 0;
        unsigned long long b = i < want.numbers.size() ? want.numbers[i] : 0;
        if (a != b)
            return a > b;
    }
    return have.tail >= want.tail;
}

// The folder this library was loaded from: the system installs its libraries
// together, so the Direct3D stand-in is looked for there first.
std::filesystem::path own_folder()
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&own_folder), &info) || !info.dli_fname)
        return {};
    std::error_code error;
    const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path() : path.parent_path();
}

// The library to load: a bare name beside this library when it is there,
// else as given (the dynamic linker's search).
std::string d3d8_path()
{
    if (g_d3d8_library.find('/') != std::string::npos)
        return g_d3d8_library;
    std::error_code error;
    const std::filesystem::path beside = own_folder() / g_d3d8_library;
    if (!own_folder().empty() && std::filesystem::is_regular_file(beside, error))
        return beside.string();
    return g_d3d8_library;
}

// The JAVA_VERSION of a Java installation's "release" file; empty when none.
std::string java_version(const std::filesystem::path& home)
{
    std::ifstream in(home / "release");
    std::string line;
    std::streamsize read = 0;
    while (read < max_release_file && std::getline(in, line)) {
        read += static_cast<std::streamsize>(line.size()) + 1;
        constexpr std::string_view key = "JAVA_VERSION=";
        if (!line.starts_with(key))
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// The Java installations of this machine: the one whose "java" is first on
// PATH, then every one below the JVM folder.
std::vector<std::filesystem::path> java_homes()
{
    std::vector<std::filesystem::path> homes;
    std::error_code error;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (folder.empty())
                continue;
            const std::filesystem::path java = std::filesystem::path(folder) / "java";
            if (!std::filesystem::is_regular_file(java, error))
                continue;
            // .../bin/java, through the alternatives' links, names its home.
            const std::filesystem::path real = std::filesystem::canonical(java, error);
            if (!error)
                homes.push_back(real.parent_path().parent_path());
            break;
        }
    }
    for (std::filesystem::directory_iterator entry(g_jvm_folder, error), end; !error && entry != end;
         entry.increment(error))
        homes.push_back(entry->path());
    return homes;
}

}

namespace setupprobe {

void set_d3d8_library(const char* file_name) { g_d3d8_library = file_name ? file_name : ""; }

void set_jvm_folder(const char* folder) { g_jvm_folder = folder ? folder : ""; }

}

extern "C" int DX8Available()
{
    if (!g_dx8.pending)
        return g_dx8.answer;
    HMODULE library = LoadLibraryA(d3d8_path().c_str());
    if (!library)
        return g_dx8.answer;
    using Create = IDirect3D8* (*)(UINT);
    auto create = reinterpret_cast<Create>(GetProcAddress(library, "Direct3DCreate8"));
    if (!create) {
        FreeLibrary(library);
        return g_dx8.answer;
    }
    IDirect3D8* direct3d = create(D3D_SDK_VERSION);
    g_dx8.settle(direct3d ? 1 : 0);
    if (direct3d)
        direct3d->Release();
    FreeLibrary(library);
    return g_dx8.answer;
}

extern "C" bool FlashAvailable(uint32_t version)
{
    if (!g_flash.pending)
        return g_flash.answer;
    IDispatch* control = nullptr;
    HRESULT result = CoCreateInstance(CLSID_ShockwaveFlash, nullptr,
        CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IShockwaveFlash,
        reinterpret_cast<void**>(&control));
    if (FAILED(result) || !control)
        return g_flash.settle(false);
    uint32_t installed = 0;
    if (read_flash_version(control, installed))
        g_flash.settle(installed >= version);
    control->Release();
    return g_flash.answer;
}

extern "C" bool QTAvailable(uint32_t version)
{
    if (!g_quicktime.pending)
        return g_quicktime.answer;
    if (InitializeQTML(0) != noErr)
        return g_quicktime.settle(false);
    long installed = 0;
    bool known = Gestalt(gestaltQuickTime, &installed) == noErr;
    TerminateQTML();
    return g_quicktime.settle(known && static_cast<uint32_t>(installed) >= version);
}

extern "C" int XVIDAvailable()
{
    if (!g_xvid.pending)
        return g_xvid.answer;
    void* state = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&state)) {
        if (codec->type == AVMEDIA_TYPE_VIDEO && av_codec_is_encoder(codec) && std::strcmp(codec->name, "libxvid") == 0)
            return g_xvid.settle(1);
    }
    return g_xvid.settle(0);
}

extern "C" bool JREAvailable(const char* version)
{
    const std::string_view wanted = version ? version : "";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\JavaSoft\\Java Runtime Environment", 0, KEY_READ, &key)
        == ERROR_SUCCESS) {
        // The read's result is not looked at: a missing value leaves the text empty.
        // One byte is kept back so that a value stored without its NUL still ends.
        char current[128] = {};
        DWORD size = sizeof current - 1;
        RegQueryValueExA(key, "CurrentVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(current), &size);
        const bool answer = version_at_least(current, wanted);
        RegCloseKey(key);
        if (answer)
            return true;
    }
    // Linux Java packages register nothing: their installations say their
    // version in their "release" file.
    for (const std::filesystem::path& home : java_homes()) {
        const std::string installed = java_version(home);
        if (!installed.empty() && version_at_least(installed, wanted))
            return true;
    }
    return false;
}
