// KavOrgStub: started by the module-file association. Without switches it asks
// what to do with the package; "-s <path>" pushes and plays without asking;
// the verbs /Play, /Push, /Register and /Unregister do their work and end.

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

namespace {

using namespace kav::desktop;

std::unique_ptr<QApplication> g_application;
int g_argc = 1;

bool display_available()
{
    return std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

/// The application, made when first needed; null without a display.
QApplication* application(char* program)
{
    static char* s_argv[] = { program, nullptr };
    if (!g_application && display_available()) {
        g_application = std::make_unique<QApplication>(g_argc, s_argv);
        std::setlocale(LC_NUMERIC, "C");
    }
    return g_application.get();
}

int exit_status(long result)
{
    return result < 0 ? 1 : 0;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string text = JoinArguments(arguments);

    QWidget* owner = nullptr;
    CKavOrgStubModule module([&](const std::string& message, const std::string& caption, bool question) {
        if (!application(argv[0])) {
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
        module.PushModule(text);
        module.StartPlayer(module.pushed_identifier());
        return 0;
    }

    Verb verb = FindVerb(text);
    TrimArgument(verb.rest);
    switch (verb.kind) {
    case Verb::Play:
        return exit_status(module.PlayModule(verb.rest));
    case Verb::Push:
        return exit_status(module.PushModule(verb.rest));
    case Verb::Register:
        RegisterFileAssociation();
        return 0;
    case Verb::Unregister:
        UnregisterFileAssociation();
        return 0;
    case Verb::Pop:
        return 0;
    case Verb::None:
        break;
    }

    if (!application(argv[0])) {
        std::fprintf(stderr, "KavOrgStub: no display to ask on\n");
        return 1;
    }
    CChoiceDialog dialog(module, DialogModulePath(text), QApplication::activeWindow());
    owner = &dialog;
    dialog.exec();
    return 0;
}
