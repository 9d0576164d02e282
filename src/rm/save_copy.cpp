#include "src/rm/save_copy.h"

#include "platform/win32/shell.h"
#include "src/interfaces/res_interfaces.h"
#include "src/application.h"
#include "src/context.h"
#include "src/rtl/stream.h"
#include "src/rtl/unicode.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace rm {

namespace {

constexpr std::size_t block_size = 2048;

/// Gives the current folder back when it goes: the dialog may change it.
class CurrentFolderKeeper {
public:
    CurrentFolderKeeper()
    {
        char folder[4096];
        if (getcwd(folder, sizeof folder))
            m_folder = folder;
    }
    ~CurrentFolderKeeper()
    {
        if (m_folder.empty())
            return;
        const int changed = chdir(m_folder.c_str());
        (void)changed;
    }
    CurrentFolderKeeper(const CurrentFolderKeeper&) = delete;
    CurrentFolderKeeper& operator=(const CurrentFolderKeeper&) = delete;

private:
    std::string m_folder;
};

/// The name's last part: file name and extension.
std::string file_part(const std::wstring& name)
{
    std::string text = kav::to_utf8(name);
    const std::size_t separator = text.find_last_of("/\\");
    return separator == std::string::npos ? text : text.substr(separator + 1);
}

bool copy_into(kav::Stream& stream, const char* path)
{
    FILE* file = std::fopen(path, "w+b");
    if (!file)
        return false;
    bool written = true;
    char block[block_size];
    while (std::uint64_t got = stream.read(block, sizeof block)) {
        if (std::fwrite(block, 1, got, file) != got) {
            written = false;
            break;
        }
    }
    return std::fclose(file) == 0 && written;
}

}

bool save_resource_copy(const wchar_t* reference)
{
    if (!kav::kavContext::is_init())
        return false;
    res::resIResourceManager* manager = kav::kavContext::instance().resource_manager;
    res::resIResource* resource = nullptr;
    if (!manager || !reference || manager->get_resource(reference, &resource, 0) < 0 || !resource)
        return false;
    struct Holder {
        res::resIResource* resource;
        ~Holder() { resource->release(); }
    } holder { resource };
    return save_stream_copy(resource->get_shared_stream(), nullptr);
}

bool save_stream_copy(std::shared_ptr<kav::Stream> stream, const wchar_t* suggested)
{
    if (!stream)
        return false;
    CurrentFolderKeeper keeper;

    char file[MAX_PATH] = {};
    const std::string proposed = file_part(suggested && suggested[0] ? std::wstring(suggested) : stream->name());
    if (proposed.size() < sizeof file)
        std::memcpy(file, proposed.c_str(), proposed.size() + 1);
    char title[256] = {};
    char documents[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, documents);

    OPENFILENAMEA request {};
    request.lStructSize = sizeof request;
    if (kav::kavContext::is_init()) {
        if (kav::kavIApplication* application = kav::kavContext::instance().application)
            request.hwndOwner = application->window_handle();
    }
    request.lpstrFile = file;
    request.nMaxFile = sizeof file;
    request.lpstrFileTitle = title;
    request.nMaxFileTitle = sizeof title;
    request.lpstrDefExt = "";
    request.lpstrInitialDir = documents;
    request.Flags = OFN_ENABLESIZING | OFN_EXPLORER | OFN_OVERWRITEPROMPT;
    if (!GetSaveFileNameA(&request))
        return false;
    return copy_into(*stream, file);
}

}
