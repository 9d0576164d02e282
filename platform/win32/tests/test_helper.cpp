// A small program that the process tests start:
//   exit <code>                 ends with that code
//   sleep <ms>                  sleeps, then ends with 0
//   report <file> <fd>          writes its arguments, current folder, the
//                               variable KAV_HELPER_VALUE and whether the
//                               descriptor fd is open, each ended by a NUL
//   cmdline <file>              writes GetCommandLineW's text as UTF-8
#include "platform/win32/windows.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The mode is the first argument that names one: a command line that
    // starts with something else than the program's name shifts the words.
    for (int i = 0; i < argc; ++i) {
        std::string mode = argv[i];
        if (mode == "exit" && i + 1 < argc)
            return std::atoi(argv[i + 1]);
        if (mode == "sleep" && i + 1 < argc) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[i + 1])));
            return 0;
        }
        if (mode == "cmdline" && i + 1 < argc) {
            const wchar_t* line = GetCommandLineW();
            char text[4096];
            int length = WideCharToMultiByte(CP_UTF8, 0, line, -1, text, sizeof text, nullptr, nullptr);
            std::ofstream out(argv[i + 1], std::ios::binary);
            out.write(text, length > 0 ? length - 1 : 0);
            return out ? 0 : 3;
        }
        if (mode == "report" && i + 2 < argc) {
            int fd = std::atoi(argv[i + 2]);
            bool open = fcntl(fd, F_GETFD) != -1;
            std::ofstream out(argv[i + 1], std::ios::binary);
            for (int k = 0; k < argc; ++k)
                out << argv[k] << '\0';
            char folder[4096];
            out << '\1' << (getcwd(folder, sizeof folder) ? folder : "?") << '\0';
            const char* value = std::getenv("KAV_HELPER_VALUE");
            out << (value ? value : "(unset)") << '\0' << (open ? "open" : "closed") << '\0';
            return out ? 0 : 3;
        }
    }
    return 2;
}
