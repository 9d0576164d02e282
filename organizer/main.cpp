// KavOrganizer: the plug-in host starts first, then the single-instance test,
// then the main window; a second organizer brings the running one to the
// front and ends. Without a display that answers it says so and ends with
// status 1.
#include "desktop/common/display_probe.h"
#include "organizer/main_form.h"
#include "organizer/plugin_owner.h"
#include "organizer/show_request.h"
#include "organizer/wide_strings.h"
#include "organizer/wide_text.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

constexpr char k_usage[] = "usage: KavOrganizer\n"
                           "Shows the modules of the local storage: imports packages, deletes modules, shows their\n"
                           "metadata and plays them in the running player (kavplayer). It takes no arguments; a\n"
                           "second organizer brings the one running to the front. Without a display it says so and\n"
                           "ends with status 1.\n";

}

int main(int argc, char** argv)
{
    using namespace organizer;
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(k_usage, stdout);
        return 0;
    }
    // Qt would end the program on a display that does not answer.
    if (!kav::desktop::DisplayUsable()) {
        std::fprintf(stderr, "KavOrganizer: no display to show the organizer on: %s\n",
            kav::desktop::DisplayProblem().c_str());
        return 1;
    }
    std::wstring folder = WideExtractFilePath(GetExeFileName());
    std::unique_ptr<TKAVPluginOwner> owner = TKAVPluginOwner::Start(folder);
    if (IsAlreadyRunning()) {
        // The user meant the one running: it comes to the front.
        AskRunningOrganizerToShow();
        return 0;
    }

    QApplication application(argc, argv);
    // Qt takes the process locale from the environment; numbers stay in the C locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("KAV Organizer");
    TOrganizer_MainForm form(*owner, folder, std::make_unique<QtTrayIcon>(), std::make_unique<QtUserPrompts>());
    form.show();
    ShowRequestListener requests([&form] { form.BringToFront(); });
    return application.exec();
}
