// shellverbs: the verbs the file managers offer on files and folders.
//   shellverbs --query PATH...       prints the items offered for a selection
//   shellverbs --invoke N PATH...    runs item N (0 play, 1 push) on it
//   shellverbs --register            writes the file managers' action files
//   shellverbs --unregister          removes them
//   shellverbs --help                prints the usage

#include "desktop/common/desktop_files.h"
#include "desktop/common/lazy_application.h"
#include "desktop/common/storage_setup.h"
#include "desktop/shellverbs/action_files.h"
#include "desktop/shellverbs/shell_verbs.h"
#include "platform/win32/winuser.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kav::desktop;
namespace fs = std::filesystem;

/// Shows a failure in a box, or on stderr without a display.
void show_message(LazyApplication& application, const std::string& text, const std::string& caption)
{
    if (!application.get()) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return;
    }
    QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

constexpr char k_usage[] = "usage: shellverbs --query PATH...      prints the items offered for the selection\n"
                           "       shellverbs --invoke N PATH...   runs item N on it: 0 plays the modules in the\n"
                           "                                       player, 1 puts the packages into the local storage\n"
                           "       shellverbs --register           offers both items in the file managers' menus\n"
                           "                                       for this user\n"
                           "       shellverbs --unregister         takes them back\n"
                           "The exit status is 0 when the work was done, 1 when it failed (the cause is shown,\n"
                           "or written to stderr without a display), 2 for arguments it does not take.\n";

int usage()
{
    std::fputs(k_usage, stderr);
    return 2;
}

/// The failure of item offset on packages that are damaged (or no packages at all), one line each.
std::string damaged_text(const std::vector<std::string>& paths, unsigned long offset)
{
    std::string text;
    for (const std::string& path : paths) {
        if (offset == 1)
            text += "Ошибка при помещении модуля " + path
                + " в локальное хранилище (файл не читается как пакет модуля: он повреждён или неполон)\n";
        else
            text += "Модуль " + path
                + " не может быть воспроизведён: файл не читается как пакет модуля (он повреждён или неполон)\n";
    }
    return text;
}

/// The selection as absolute paths, as a file manager hands it over.
std::vector<std::string> selection(char** first, char** last)
{
    std::vector<std::string> paths;
    for (char** argument = first; argument != last; ++argument) {
        std::error_code error;
        const fs::path path = fs::absolute(*argument, error);
        paths.push_back(error ? std::string(*argument) : path.string());
    }
    return paths;
}

}

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(k_usage, stdout);
        return 0;
    }
    const std::string program = OwnProgramPath();
    if (command == "--register")
        return RegisterActionFiles(program) && !SetUpStorageRoot().empty() ? 0 : 1;
    if (command == "--unregister")
        return UnregisterActionFiles() ? 0 : 1;

    LazyApplication application(argv[0]);
    CKavShellVerbs verbs(fs::path(program).parent_path().string(),
        [&](const std::string& text, const std::string& caption) { show_message(application, text, caption); });
    if (command == "--query") {
        const HRESULT initialized = verbs.Initialize(selection(argv + 2, argv + argc));
        if (initialized == E_FAIL)
            return 1;
        ContextMenu menu;
        if (initialized == S_OK)
            verbs.QueryContextMenu(menu, 0, 0, 0x7FFF, 0);
        for (const MenuItem& item : menu)
            std::printf("%u %s\n", item.id, item.text.c_str());
        return 0;
    }
    if (command == "--invoke" && argc >= 3) {
        char* end = nullptr;
        const unsigned long offset = std::strtoul(argv[2], &end, 10);
        if (!*argv[2] || *end || offset > 0xFFFF)
            return usage();
        const HRESULT initialized = verbs.Initialize(selection(argv + 3, argv + argc));
        int status = 0;
        if (initialized == S_OK && verbs.InvokeCommand(MAKEINTRESOURCEA(static_cast<WORD>(offset))) < 0)
            status = 1;
        // A package the verb could not be applied to is named, as a failed push is.
        if (!verbs.damaged_list().empty()) {
            show_message(application, damaged_text(verbs.damaged_list(), offset), "Ошибка");
            status = 1;
        }
        return status;
    }
    return usage();
}
