// Dialogs from in-memory templates: layout in dialog units, the picture the
// stand-in draws, and the ways a modal dialog ends.

#include "platform/win32/dialog.h"
#include "platform/win32/sdl_events.h"
#include "platform/win32/tests/window_fixture.h"
#include "src/tests/wait_until.h"

#include <SDL2/SDL.h>

using namespace std::chrono_literals;

namespace {

// Filled by test_procedure on the thread that runs the dialog and cleared by run(), so a test may
// read it once run() has returned.
std::vector<UINT> g_seen;

// Dialog procedure for the tests. The lparam of WM_INITDIALOG is the last argument of
// DialogBoxIndirectParamA, here a narrow string that replaces the placeholder in control 1005.
INT_PTR test_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        g_seen.push_back(message);
        SetDlgItemTextA(dialog, 1005, reinterpret_cast<const char*>(lparam));
        return TRUE;
    }
    // The id becomes the dialog's result. The range takes in OK (1) and No (7), and also 2, which
    // Escape and the close box produce although the template has no such control.
    if (message == WM_COMMAND && LOWORD(wparam) >= 1 && LOWORD(wparam) <= 7) {
        EndDialog(dialog, LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}

// Positions are x, y, width and height in dialog units. run() repeats three of them as edges, so
// both must change together: OK at 172, 89 with size 50 by 14 ends at 222, 103.
win32::DialogTemplateBuilder make_template()
{
    win32::DialogTemplateBuilder t(DS_MODALFRAME | WS_CAPTION | WS_SYSMENU, 0, 0, 229, 110, L"Dialog test", 8,
        L"MS Shell Dlg");
    t.add(0x80, BS_DEFPUSHBUTTON, 172, 89, 50, 14, 1, L"OK");
    t.add(0x82, SS_LEFTNOWORDWRAP, 85, 7, 137, 17, 0xFFFF, L"First line");
    t.add(0x82, SS_LEFT, 85, 31, 137, 8, 1005, L"placeholder");
    t.add(0x80, BS_PUSHBUTTON, 10, 89, 50, 14, 7, L"No");
    return t;
}

// What the driver thread copied out of the live dialog. If the dialog never came up, found stays
// false and the other members stay empty.
struct Seen {
    bool found = false;
    RECT client {};
    std::vector<std::pair<RECT, RECT>> placed; // each control: where it is, where its dialog units say
    std::string changed_text;
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
};

/// Runs the dialog; once it is up, `act` runs on another thread with the
/// dialog's window. The dialog's result.
INT_PTR run(Seen& seen, const std::function<void(HWND)>& act)
{
    g_seen.clear();
    const win32::DialogTemplateBuilder t = make_template();
    // The limit is longer than the driver's own 10 second wait. If the driver gives up, nobody
    // ends the dialog and the modal call below would block.
    test::Watchdog watchdog(30s, "the dialog's loop");
    // Started before the modal call, which does not return until the dialog has ended.
    std::thread driver([&] {
        HWND dialog = nullptr;
        std::vector<std::uint32_t> pixels;
        int width = 0, height = 0;
        // The window can be found before it has a picture, so both are awaited together.
        if (!kav::testing::wait_until(
                [&] {
                    return (dialog = FindWindowA("KavDialog", "Dialog test"))
                        && win32::dialog_picture(dialog, pixels, width, height);
                },
                10s, [] { std::this_thread::sleep_for(5ms); }))
            return;
        seen.found = true;
        GetClientRect(dialog, &seen.client);
        const struct {
            int id;
            RECT units;
        } controls[] = { { 1, { 172, 89, 222, 103 } }, { 1005, { 85, 31, 222, 39 } }, { 7, { 10, 89, 60, 103 } } };
        for (const auto& c : controls) {
            RECT at {};
            GetWindowRect(GetDlgItem(dialog, c.id), &at);
            // Treats the rectangle as two points and moves both from screen to dialog client
            // coordinates, the system MapDialogRect answers in.
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
            RECT expected = c.units;
            MapDialogRect(dialog, &expected);
            seen.placed.push_back({ at, expected });
        }
        char text[64] {};
        GetWindowTextA(GetDlgItem(dialog, 1005), text, sizeof text);
        seen.changed_text = text;
        seen.pixels = std::move(pixels);
        seen.width = width;
        seen.height = height;
        // Comes last because it may end the dialog, after which the window handles used above are
        // no longer valid.
        act(dialog);
    });
    const INT_PTR result = DialogBoxIndirectParamA(nullptr, t.get(), nullptr, test_procedure,
        reinterpret_cast<LPARAM>("changed at start"));
    // After the join the driver no longer touches seen or the locals it captured by reference.
    driver.join();
    return result;
}

/// Pixels in the rectangle that differ from the colour.
int ink(const Seen& seen, const RECT& r, std::uint32_t colour)
{
    int count = 0;
    // The rectangle is clipped to the picture first, so one that lies partly outside is counted in
    // part and one wholly outside gives 0.
    for (LONG y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, seen.height); ++y)
        for (LONG x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, seen.width); ++x)
            count += seen.pixels[static_cast<std::size_t>(y) * seen.width + x] != colour;
    return count;
}

// Feeds a press and then a release through the SDL event handler, so the key takes the path of
// real keyboard input instead of being posted as a window message.
void key(HWND dialog, SDL_Scancode code, SDL_Keycode sym)
{
    for (bool down : { true, false }) {
        SDL_Event e {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = win32::sdl_window_id(dialog);
        e.key.keysym.scancode = code;
        e.key.keysym.sym = sym;
        win32::handle_sdl_event(e);
    }
}

}

TEST(Dialogs, ControlsSitWhereTheirDialogUnitsSayAndTheTextsAreDrawnThere)
{
    Seen seen;
    EXPECT_EQ(run(seen, [](HWND dialog) { PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0); }), 1);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(g_seen, std::vector<UINT> { WM_INITDIALOG });
    EXPECT_EQ(seen.changed_text, "changed at start");
    // The base units of an 8-point face make a dialog unit 1.5 to 2 pixels wide.
    EXPECT_GT(seen.client.right, 229 * 3 / 2);
    // With 229 units across, the client width must lie strictly between 343 (229 * 3 / 2 in
    // integers) and 460 pixels.
    EXPECT_LT(seen.client.right, 229 * 2 + 2);
    ASSERT_EQ(seen.placed.size(), 3u);
    for (const auto& [at, expected] : seen.placed) {
        EXPECT_EQ(at.left, expected.left);
        EXPECT_EQ(at.top, expected.top);
        EXPECT_EQ(at.right, expected.right);
        EXPECT_EQ(at.bottom, expected.bottom);
    }

    // Text only inside the controls: the changed static text and the buttons' captions.
    const std::uint32_t face = [] {
        // A COLORREF keeps red in its low byte while the picture has it above green and blue, so
        // the channels are reordered before comparing.
        COLORREF c = GetSysColor(COLOR_BTNFACE);
        return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }();
    ASSERT_EQ(seen.pixels.size(), static_cast<std::size_t>(seen.width) * seen.height);
    // The indexes follow the controls table in run(): 0 is OK, 1 the static text 1005, 2 No.
    const RECT version = seen.placed[1].second;
    EXPECT_GT(ink(seen, version, face), 20);
    // The empty strip left of the texts and above the No button. Text drawn at a wrong offset
    // would leave ink here.
    const RECT left_of_texts { 0, 0, version.left, seen.placed[2].second.top };
    EXPECT_EQ(ink(seen, left_of_texts, face), 0);
    EXPECT_GT(ink(seen, seen.placed[0].second, face), 20);
}

TEST(Dialogs, EnterEscapeTheCloseBoxAndButtonsEndIt)
{
    const struct {
        const char* name;
        std::function<void(HWND)> act;
        INT_PTR result;
    } cases[] = {
        { "Enter", [](HWND d) { key(d, SDL_SCANCODE_RETURN, SDLK_RETURN); }, 1 },
        { "Escape", [](HWND d) { key(d, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE); }, 2 },
        { "close box", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, 2 },
        { "click on No",
            [](HWND d) {
                // The press and the release both fall inside the button, at 5, 5 in its own client
                // coordinates, which makes them a click.
                HWND no = GetDlgItem(d, 7);
                PostMessageA(no, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                PostMessageA(no, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
            },
            7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        EXPECT_EQ(run(seen, c.act), c.result);
        EXPECT_TRUE(seen.found);
        // The driver finds the dialog by class and title, so a window left over from one case
        // could be mistaken for the next one's.
        EXPECT_FALSE(FindWindowA("KavDialog", "Dialog test"));
    }
}
