// kav-desktop-entries: writes an installation's desktop files below its data
// folder, naming its programs in the folder of links given:
//   kav-desktop-entries <data folder> <programs folder>
// The module type, the association that opens module files with KavOrgStub,
// the organizer's menu entry and the file managers' items of shellverbs, as
// the programs write them for a user. The install rules run it; it is not
// installed itself.

#include "desktop/common/desktop_files.h"
#include "desktop/orgstub/file_association.h"
#include "desktop/shellverbs/action_files.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kav::desktop;

std::optional<std::string> organizer_entry(const std::string& program)
{
    const std::optional<std::string> keys = ProgramKeys(program, "");
    if (!keys)
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=KAV Organizer\n"
           "Comment=Learning modules of the local storage\n"
        + *keys
        + "Terminal=false\n"
          "Categories=Education;\n";
}

}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kav-desktop-entries <data folder> <programs folder>\n");
        return 2;
    }
    const fs::path data = argv[1];
    const fs::path programs = argv[2];
    const std::string stub = (programs / "KavOrgStub").string();
    const std::string organizer = (programs / "KavOrganizer").string();
    const std::string verbs = (programs / "shellverbs").string();
    const std::optional<std::string> association = AssociationEntry(stub);
    const std::optional<std::string> menu = organizer_entry(organizer);
    const std::optional<ActionFiles> actions = ActionFileTexts(verbs);
    if (!association || !menu || !actions) {
        std::fprintf(stderr, "kav-desktop-entries: %s\n", UnwritableProgramMessage(programs.string()).c_str());
        return 1;
    }
    const bool written = WriteTextFile(data / mime_package_file, MimePackage())
        && WriteTextFile(data / association_entry_file, *association)
        && WriteTextFile(data / "applications" / "kavelin-organizer.desktop", *menu)
        && WriteTextFile(data / service_menu_file, actions->service_menu)
        && WriteTextFile(data / play_action_file, actions->play_action)
        && WriteTextFile(data / push_action_file, actions->push_action);
    if (!written) {
        std::fprintf(stderr, "kav-desktop-entries: the files cannot be written below %s\n", data.c_str());
        return 1;
    }
    return 0;
}
