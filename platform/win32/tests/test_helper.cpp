// A small program that the process tests start:
//   exit <code>                 ends with that code
//   sleep <ms>                  sleeps, then ends with 0
//   report <file> <fd>          writes its arguments, current folder, the
//                               variable KAV_HELPER_VALUE and whether the
//                               descriptor fd is open, each ended by a NUL
//   cmdline <file>              writes GetCommandLineW's text as UTF-8
//   window <title>              shows a window with that title until ended;
//                               it answers WM_COPYDATA (see copy_data_answer)
//   descriptors <file>          writes its open descriptors, one a line with
//                               what each is, then prints a path (as the
//                               chooser does) and ends with 0
#include "platform/win32/windows.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// WM_COPYDATA: the bytes go back reversed, with dwData + 100, to the window in
// wParam while the request is handled; the answer is twice the size, plus 1
// when wParam was a window.
LRESULT copy_data_answer(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != WM_COPYDATA)
        return DefWindowProcA(window, message, wparam, lparam);
    auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    auto sender = reinterpret_cast<HWND>(wparam);
    std::string bytes(static_cast<const char*>(copy->lpData), copy->cbData);
    std::string reversed(bytes.rbegin(), bytes.rend());
    COPYDATASTRUCT reply { copy->dwData + 100, static_cast<DWORD>(reversed.size()), reversed.data() };
    if (sender && IsWindow(sender))
        SendMessageA(sender, WM_COPYDATA, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&reply));
    return static_cast<LRESULT>(2 * copy->cbData + (sender && IsWindow(sender) ? 1 : 0));
}

int show_window(const char* title)
{
    WNDCLASSA wc {};
    wc.lpfnWndProc = copy_data_answer;
    wc.lpszClassName = "KavHelperWindow";
    if (!RegisterClassA(&wc))
        return 4;
    HWND window = CreateWindowExA(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
        nullptr, nullptr, nullptr);
    if (!window)
        return 5;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}

}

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
        if (mode == "window" && i + 1 < argc)
            return show_window(argv[i + 1]);
        if (mode == "descriptors" && i + 1 < argc) {
            std::string lines;
            DIR* folder = opendir("/proc/self/fd");
            if (!folder)
                return 3;
            while (const dirent* entry = readdir(folder)) {
                const std::string name = entry->d_name;
                if (name == "." || name == ".." || std::atoi(name.c_str()) == dirfd(folder))
                    continue;
                char target[4096] = {};
                const ssize_t length = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
                lines += name + " " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0) + "\n";
            }
            closedir(folder);
            std::ofstream(argv[i + 1], std::ios::binary) << lines;
            std::puts("/tmp/chosen.txt");
            return 0;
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
