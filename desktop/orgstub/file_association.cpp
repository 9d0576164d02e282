#include "desktop/orgstub/file_association.h"

#include "desktop/common/desktop_files.h"

#include "platform/win32/handles.h"
#include "platform/win32/library.h"
#include "platform/win32/process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace kav::desktop {

namespace {

constexpr const char* k_type = "application/x-kav-module";
constexpr const char* k_entry_name = "kavelin-kavorgstub.desktop";
constexpr std::uintmax_t k_max_list_size = 1 << 20;
constexpr DWORD k_update_timeout_ms = 60000;

/// Whether the text file at path, read up to the size limit, has the line
/// (with prefix, a line that begins with it).
bool has_line(const fs::path& path, const std::string& line, bool prefix = false)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > k_max_list_size || error)
        return false;
    std::ifstream in(path, std::ios::binary);
    for (std::string read; std::getline(in, read);) {
        if (prefix ? read.rfind(line, 0) == 0 : read == line)
            return true;
    }
    return false;
}

/// Whether a system data folder's entry opens the type with program, and its
/// caches (the MIME database, the applications' type cache) know it, as a
/// package's installation leaves them.
bool system_associates(const std::string& program)
{
    for (const fs::path& folder : SystemDataFolders()) {
        if (EntryRuns(folder / association_entry_file, program) && has_line(folder / "mime" / "types", k_type)
            && has_line(folder / "applications" / "mimeinfo.cache", std::string(k_type) + "=", true))
            return true;
    }
    return false;
}

/// mimeapps.list with the type's default set (or, with entry empty, removed);
/// other lines stay as they are.
bool rewrite_defaults(const std::string& entry)
{
    const fs::path path = ConfigHome() / "mimeapps.list";
    std::vector<std::string> lines;
    std::error_code error;
    if (fs::exists(path, error)) {
        if (fs::file_size(path, error) > k_max_list_size || error)
            return false;
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    const std::string key = std::string(k_type) + "=";
    std::vector<std::string> kept;
    bool in_defaults = false;
    bool placed = entry.empty();
    for (const std::string& line : lines) {
        if (!line.empty() && line.front() == '[') {
            if (in_defaults && !placed) {
                kept.push_back(key + entry);
                placed = true;
            }
            in_defaults = line == "[Default Applications]";
        }
        if (in_defaults && line.rfind(key, 0) == 0)
            continue;
        kept.push_back(line);
    }
    if (!placed) {
        if (!in_defaults)
            kept.push_back("[Default Applications]");
        kept.push_back(key + entry);
    }
    std::string text;
    for (const std::string& line : kept)
        text += line + "\n";
    return WriteTextFile(path, text);
}

/// Rebuilds the MIME database below mime_folder when the tool is there.
void update_mime_database(const fs::path& mime_folder)
{
    for (const char* folder : { "/usr/bin", "/bin" }) {
        const fs::path tool = fs::path(folder) / "update-mime-database";
        if (!fs::exists(tool))
            continue;
        std::string command_line = QuoteArgument(tool.string()) + ' ' + QuoteArgument(mime_folder.string());
        STARTUPINFOA startup {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION information {};
        if (!CreateProcessA(tool.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                &information))
            return;
        WaitForSingleObject(information.hProcess, k_update_timeout_ms);
        CloseHandle(information.hThread);
        CloseHandle(information.hProcess);
        return;
    }
}

}

std::string MimePackage()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"")
        + k_type
        + "\">\n"
          "    <comment>KAV Module file</comment>\n"
          "    <sub-class-of type=\"application/zip\"/>\n"
          "    <glob pattern=\"*.kav\"/>\n"
          "  </mime-type>\n"
          "</mime-info>\n";
}

std::optional<std::string> AssociationEntry(const std::string& program)
{
    const std::optional<std::string> keys = ProgramKeys(program, " %f");
    if (!keys)
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=KavOrgStub\n"
           "Comment=KAV Module file\n"
        + *keys + "MimeType=" + k_type
        + ";\n"
          "NoDisplay=true\n"
          "Terminal=false\n";
}

bool RegisterFileAssociation()
{
    const std::string program = OwnProgramPath();
    if (program.empty())
        return false;
    const std::optional<std::string> entry = AssociationEntry(program);
    if (!entry) {
        std::fprintf(stderr, "KavOrgStub: %s\n", UnwritableProgramMessage(program).c_str());
        return false;
    }
    const fs::path mime = DataHome() / "mime";
    if (system_associates(program)) {
        // The installation serves every user: a copy of the user's own would
        // hide it, and would stay behind when the installation is removed.
        std::error_code error;
        const bool removed = fs::remove(DataHome() / mime_package_file, error);
        fs::remove(DataHome() / association_entry_file, error);
        if (removed)
            update_mime_database(mime);
        return true;
    }
    const bool written = WriteTextFile(DataHome() / mime_package_file, MimePackage())
        && WriteTextFile(DataHome() / association_entry_file, *entry) && rewrite_defaults(k_entry_name);
    update_mime_database(mime);
    return written;
}

bool UnregisterFileAssociation()
{
    const fs::path mime = DataHome() / "mime";
    std::error_code error;
    fs::remove(DataHome() / mime_package_file, error);
    fs::remove(DataHome() / association_entry_file, error);
    const bool rewritten = rewrite_defaults({});
    update_mime_database(mime);
    return rewritten;
}

}
