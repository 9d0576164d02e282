// shellverbs: the verbs the file managers offer on files and folders.
//   shellverbs --query PATH...       prints the items offered for a selection
//   shellverbs --invoke N PATH...    runs item N (0 play, 1 push) on it
//   shellverbs --register            writes the file managers' action files
//   shellverbs --unregister          removes them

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

int usage()
{
    std::fprintf(stderr,
        "usage: shellverbs --query PATH...\n"
        "       shellverbs --invoke N PATH...\n"
        "       shellverbs --register | --unregister\n");
    return 2;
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
        if (verbs.Initialize(selection(argv + 3, argv + argc)) != S_OK)
            return 0;
        return verbs.InvokeCommand(MAKEINTRESOURCEA(static_cast<WORD>(offset))) < 0 ? 1 : 0;
    }
    return usage();
}
