// KavOrganizer: the plug-in host starts first, then the single-instance test,
// then the main window; a second organizer brings the running one to the
// front and ends.
#include "organizer/main_form.h"
#include "organizer/plugin_owner.h"
#include "organizer/show_request.h"
#include "organizer/wide_strings.h"
#include "organizer/wide_text.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv)
{
    using namespace organizer;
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
