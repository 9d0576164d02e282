#include "platform/win32/winuser.h"

#include "platform/win32/debugapi.h"
#include "platform/win32/sdl_video.h"
#include "platform/win32/shell.h"

#include <cstdio>
#include <string>

extern "C" int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    const std::string shown_text = text ? text : "";
    const std::string shown_caption = caption ? caption : "Error";
    const bool question = (type & 0x0F) == MB_OKCANCEL;
    if (win32::sdl::headless() || !win32::sdl::video()) {
        // Nobody could close a box here: the text goes where someone may read it.
        const std::string line = shown_caption + ": " + shown_text + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        OutputDebugStringA(line.c_str());
        return question ? IDCANCEL : IDOK;
    }
    if (question)
        return win32::ask_chooser_question(shown_caption, shown_text) ? IDOK : IDCANCEL;
    // SDL's own box draws with the X server's core fonts, which garble any
    // text outside Latin-1; the chooser's box draws every script.
    const UINT icon = type & 0xF0;
    if (win32::show_chooser_message(shown_caption, shown_text,
            icon == MB_ICONERROR ? "error" : icon == MB_ICONWARNING ? "warning" : "information"))
        return IDOK;
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if ((type & 0xF0) == MB_ICONERROR)
        flags = SDL_MESSAGEBOX_ERROR;
    else if ((type & 0xF0) == MB_ICONWARNING)
        flags = SDL_MESSAGEBOX_WARNING;
    // SDL runs the box's own event loop; the library's SDL lock is not held,
    // so that other threads' windows keep working meanwhile.
    SDL_ShowSimpleMessageBox(flags, shown_caption.c_str(), shown_text.c_str(), nullptr);
    return IDOK;
}
