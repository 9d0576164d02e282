// KavOrgStub: started by the module-file association. Without switches it asks
// what to do with the package; "-s <path>" pushes and plays without asking;
// the verbs /Play, /Push, /Register and /Unregister do their work and end.
// The exit status is 0 when the work was done, 1 when it failed (its message
// shown in a box, or on stderr without a display).

#include "desktop/common/lazy_application.h"
#include "desktop/common/storage_setup.h"
#include "desktop/orgstub/choice_dialog.h"
#include "desktop/orgstub/command_line.h"
#include "desktop/orgstub/file_association.h"
#include "desktop/orgstub/org_stub_module.h"

#include <QApplication>
#include <QMessageBox>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace kav::desktop;

int exit_status(long result)
{
    return result < 0 ? 1 : 0;
}

constexpr char k_usage[] = "usage: KavOrgStub <package>          asks whether to play the module, put it into the local\n"
                           "                                     storage, or both\n"
                           "       KavOrgStub -s <package>       puts the module into the local storage and plays it\n"
                           "       KavOrgStub /Play <package>    plays the module (from its file when it requires no other)\n"
                           "       KavOrgStub /Push <package>    puts the module, and the modules it requires that lie\n"
                           "                                     beside it, into the local storage\n"
                           "       KavOrgStub /Register          opens .kav files with KavOrgStub for this user and sets\n"
                           "                                     up the user's local storage\n"
                           "       KavOrgStub /Unregister        takes back what /Register wrote\n"
                           "The exit status is 0 when the work was done, 1 when it failed (the cause is shown,\n"
                           "or written to stderr without a display).\n";

bool asks_for_help(int argc, char** argv)
{
    if (argc != 2)
        return false;
    const std::string argument = argv[1];
    return argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?";
}

}

int main(int argc, char** argv)
{
    if (asks_for_help(argc, argv)) {
        std::fputs(k_usage, stdout);
        return 0;
    }
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string text = JoinArguments(arguments);

    LazyApplication application(argv[0]);
    QWidget* owner = nullptr;
    CKavOrgStubModule module([&](const std::string& message, const std::string& caption, bool question) {
        if (!application.get()) {
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
            return false;
        }
        if (!question) {
            QMessageBox::critical(owner, QString::fromStdString(caption), QString::fromStdString(message));
            return false;
        }
        return QMessageBox::warning(owner, QString::fromStdString(caption), QString::fromStdString(message),
                   QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    });

    const bool push_and_play = TakeSwitch(text, 's');
    TakeSwitch(text, 'n');
    TakeSwitch(text, 'u');
    if (push_and_play) {
        TrimArgument(text);
        // A failed push has shown its message; no player is started on it.
        if (module.PushModule(text) != k_ok)
            return 1;
        return exit_status(module.StartPlayer(module.pushed_identifier()));
    }

    Verb verb = FindVerb(text);
    TrimArgument(verb.rest);
    switch (verb.kind) {
    case Verb::Play:
        return exit_status(module.PlayModule(verb.rest));
    case Verb::Push:
        return exit_status(module.PushModule(verb.rest));
    case Verb::Register:
        return RegisterFileAssociation() && !SetUpStorageRoot().empty() ? 0 : 1;
    case Verb::Unregister:
        return UnregisterFileAssociation() ? 0 : 1;
    case Verb::Pop:
        return 0;
    case Verb::None:
        break;
    }

    const std::string path = DialogModulePath(text);
    if (!application.get()) {
        std::fprintf(stderr, "KavOrgStub: no display to ask on what to do with %s (/Play or /Push need none)\n",
            path.c_str());
        return 1;
    }
    CChoiceDialog dialog(module, path, QApplication::activeWindow());
    owner = &dialog;
    dialog.exec();
    return dialog.failed() ? 1 : 0;
}
