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

std::string service_menu(const std::string& exec)
{
    return "[Desktop Entry]\n"
           "Type=Service\n"
           "Name=KAV\n"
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

std::string action(const std::string& exec, UINT string_id, int offset)
{
    return "[Desktop Entry]\n"
           "Type=Action\n"
           "Name="
        + LoadVerbString(string_id)
        + "\n"
          "Profiles=main;\n"
          "\n"
          "[X-Action-Profile main]\n"
          "Name=main\n"
          "MimeTypes=all/all;\n"
          "Exec="
        + invoke_command(exec, offset) + "\n";
}

}

fs::path ServiceMenuPath()
{
    return DataHome() / "kio" / "servicemenus" / "kavelin-shellverbs.desktop";
}

fs::path PlayActionPath()
{
    return DataHome() / "file-manager" / "actions" / "kavelin-shellverbs-play.desktop";
}

fs::path PushActionPath()
{
    return DataHome() / "file-manager" / "actions" / "kavelin-shellverbs-push.desktop";
}

bool RegisterActionFiles(const std::string& program)
{
    if (program.empty())
        return false;
    const std::optional<std::string> exec = DesktopExecArgument(program);
    if (!exec) {
        std::fprintf(stderr, "shellverbs: %s\n", UnwritableProgramMessage(program).c_str());
        return false;
    }
    const bool written = WriteTextFile(ServiceMenuPath(), service_menu(*exec))
        && WriteTextFile(PlayActionPath(), action(*exec, 101, 0))
        && WriteTextFile(PushActionPath(), action(*exec, 102, 1));
    // KDE's file managers only offer service menus that may be run.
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
