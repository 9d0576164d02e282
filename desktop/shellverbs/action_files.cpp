#include "desktop/shellverbs/action_files.h"

#include "desktop/common/desktop_files.h"
#include "desktop/shellverbs/shell_verbs.h"

#include <cstdio>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace kav::desktop {

namespace {

/// exec: the program as DesktopExecArgument writes it.
std::string invoke_command(const std::string& exec, int offset)
{
    return exec + " --invoke " + std::to_string(offset) + " %F";
}

std::string service_menu(const std::string& exec, const std::string& try_exec)
{
    return "[Desktop Entry]\n"
           "Type=Service\n"
           "Name=KAV\n"
           "TryExec="
        + try_exec
        + "\n"
          "MimeType=application/octet-stream;inode/directory;\n"
          "Actions=kavelinPlay;kavelinPush;\n"
          "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
          "\n"
          "[Desktop Action kavelinPlay]\n"
          "Name="
        + LoadVerbString(101) + "\nExec=" + invoke_command(exec, 0)
        + "\n"
          "\n"
          "[Desktop Action kavelinPush]\n"
          "Name="
        + LoadVerbString(102) + "\nExec=" + invoke_command(exec, 1) + "\n";
}

std::string action(const std::string& exec, const std::string& try_exec, UINT string_id, int offset)
{
    return "[Desktop Entry]\n"
           "Type=Action\n"
           "Name="
        + LoadVerbString(string_id) + "\nTryExec=" + try_exec
        + "\n"
          "Profiles=main;\n"
          "\n"
          "[X-Action-Profile main]\n"
          "Name=main\n"
          "MimeTypes=all/all;\n"
          "Exec="
        + invoke_command(exec, offset) + "\n";
}

/// Whether a system data folder holds the action files for program.
bool system_offers(const std::string& program)
{
    for (const fs::path& folder : SystemDataFolders()) {
        if (EntryRuns(folder / service_menu_file, program) && EntryRuns(folder / play_action_file, program)
            && EntryRuns(folder / push_action_file, program))
            return true;
    }
    return false;
}

}

std::optional<ActionFiles> ActionFileTexts(const std::string& program)
{
    const std::optional<std::string> exec = DesktopExecArgument(program);
    const std::optional<std::string> try_exec = DesktopStringValue(program);
    if (!exec || !try_exec)
        return std::nullopt;
    return ActionFiles { service_menu(*exec, *try_exec), action(*exec, *try_exec, 101, 0),
        action(*exec, *try_exec, 102, 1) };
}

fs::path ServiceMenuPath()
{
    return DataHome() / service_menu_file;
}

fs::path PlayActionPath()
{
    return DataHome() / play_action_file;
}

fs::path PushActionPath()
{
    return DataHome() / push_action_file;
}

bool RegisterActionFiles(const std::string& program)
{
    if (program.empty())
        return false;
    const std::optional<ActionFiles> texts = ActionFileTexts(program);
    if (!texts) {
        std::fprintf(stderr, "shellverbs: %s\n", UnwritableProgramMessage(program).c_str());
        return false;
    }
    // The installation serves every user: copies of the user's own would
    // show the items twice, and would stay behind when it is removed.
    if (system_offers(program))
        return UnregisterActionFiles();
    const bool written = WriteTextFile(ServiceMenuPath(), texts->service_menu)
        && WriteTextFile(PlayActionPath(), texts->play_action) && WriteTextFile(PushActionPath(), texts->push_action);
    // KDE's file managers only offer service menus of the user's that may be run.
    return written && ::chmod(ServiceMenuPath().c_str(), 0755) == 0;
}

bool UnregisterActionFiles()
{
    bool removed = true;
    for (const fs::path& path : { ServiceMenuPath(), PlayActionPath(), PushActionPath() }) {
        std::error_code error;
        fs::remove(path, error);
        removed = removed && !error;
    }
    return removed;
}

}
