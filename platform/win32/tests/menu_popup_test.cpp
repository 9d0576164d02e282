// The system menu that the stand-in shows itself: opened from the keyboard,
// drawn into pixels, driven by keys and clicks while its loop runs.

#include "platform/win32/menu_popup.h"
#include "platform/win32/sdl_events.h"
#include "platform/win32/tests/window_fixture.h"
#include "src/tests/wait_until.h"

#include <SDL2/SDL.h>

using test::log;
using test::make_window;
using namespace std::chrono_literals;

namespace {

struct Key {
    SDL_Scancode code;
    SDL_Keycode sym;
};

constexpr Key kShift { SDL_SCANCODE_LSHIFT, SDLK_LSHIFT };
constexpr Key kAlt { SDL_SCANCODE_LALT, SDLK_LALT };
constexpr Key kF10 { SDL_SCANCODE_F10, SDLK_F10 };
constexpr Key kSpace { SDL_SCANCODE_SPACE, SDLK_SPACE };
constexpr Key kApps { SDL_SCANCODE_APPLICATION, SDLK_APPLICATION };
constexpr Key kDown { SDL_SCANCODE_DOWN, SDLK_DOWN };
constexpr Key kUp { SDL_SCANCODE_UP, SDLK_UP };
constexpr Key kEnter { SDL_SCANCODE_RETURN, SDLK_RETURN };
constexpr Key kEscape { SDL_SCANCODE_ESCAPE, SDLK_ESCAPE };

// Hands the event straight to the handler on the calling thread, without going through SDL's
// queue. Fields not set here stay zero.
void send_key(std::uint32_t window, Key key, bool down)
{
    SDL_Event e {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window;
    e.key.keysym.scancode = key.code;
    e.key.keysym.sym = key.sym;
    win32::handle_sdl_event(e);
}

/// Presses the keys in order, then lets them go in reverse order.
void chord(std::uint32_t window, const std::vector<Key>& keys)
{
    for (Key key : keys)
        send_key(window, key, true);
    // For Shift+F10 the order is Shift down, F10 down, F10 up, Shift up, so the modifier is still
    // held while the other key goes down and up.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        send_key(window, *it, false);
}

std::uint32_t pixel_of(COLORREF colour)
{
    // A COLORREF keeps red in its lowest byte, while the picture keeps blue there. Red 0x11, green
    // 0x22 and blue 0x33 are 0x00332211 as a COLORREF and become 0x00112233 here.
    return (static_cast<std::uint32_t>(GetRValue(colour)) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
}

/// How many pixels of the rectangle differ from the colour.
int other_pixels(const win32::PopupMenuPicture& picture, const RECT& r, std::uint32_t colour)
{
    int count = 0;
    // The right and bottom edges are exclusive, and pixels lie row by row: in a picture 100 wide,
    // x 3 and y 2 is index 203.
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x)
            count += picture.pixels[static_cast<std::size_t>(y) * picture.width + x] != colour;
    return count;
}

// Gives each test a visible window whose system menu holds two commands, and a way to open that
// menu and learn which command it sent. The log is shared by the tests, so it is emptied once the
// window's creation messages have been taken.
class SystemMenuPopup : public ::testing::Test {
protected:
    void SetUp() override
    {
        log().clear();
        test::hook() = nullptr;
        top = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
        ASSERT_NE(top, nullptr);
        id = win32::sdl_window_id(top);
        HMENU menu = GetSystemMenu(top, FALSE);
        // The items end up at index 0 (separator), 1 (101), 2 (separator) and 3 (217); the tests
        // below rely on these positions.
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, 101, "About");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, 217, "Open a module");
        test::pump_pending();
        log().clear();
    }
    void TearDown() override
    {
        // The window may already be gone when a test ends.
        if (IsWindow(top))
            DestroyWindow(top);
    }

    /// Opens the menu with the chord; once it shows, `then` runs on another
    /// thread with its picture. The commands below 0xF000 that reached the
    /// window afterwards.
    std::vector<WPARAM> run(const std::vector<Key>& opening,
        const std::function<void(const win32::PopupMenuPicture&)>& then)
    {
        test::Watchdog watchdog(30s, "the system menu's loop");
        // Started before the opening keys are sent, so it is already looking for the picture
        // whichever call below runs the menu's loop. It gives up after 10 seconds, before the 15
        // second limit of the pump, so a menu that never opens is reported as a failure by the
        // expectation below.
        test::Background<bool> driver([&] {
            win32::PopupMenuPicture picture;
            if (!kav::testing::wait_until([&] { return win32::popup_menu_picture(picture); }, 10s,
                    [] { std::this_thread::sleep_for(5ms); }))
                return false;
            then(picture);
            return true;
        });
        chord(id, opening);
        bool shown = test::pump_until([&] { return driver.ready(); }, std::chrono::seconds(15));
        test::pump_pending();
        // The result is asked for only when the driver is ready, since && stops at a false left
        // side.
        EXPECT_TRUE(shown && driver.get()) << "the menu did not open";
        win32::PopupMenuPicture after;
        EXPECT_FALSE(win32::popup_menu_picture(after)) << "the menu is still open";
        std::vector<WPARAM> commands;
        for (const test::Logged& m : log().of(WM_SYSCOMMAND))
            if (m.wparam < 0xF000)
                commands.push_back(m.wparam);
        // Several tests call this in a loop, and a command left in the log would be counted again
        // for the next case.
        log().clear();
        return commands;
    }

    HWND top = nullptr;
    std::uint32_t id = 0;
};

}

TEST_F(SystemMenuPopup, KeysOpenItAndChooseAnItem)
{
    // The highlight starts on 101 at index 1. Down skips the separator and reaches 217 at index 3;
    // a second Down wraps past the separator at index 0 back to 101. Up from 101 wraps to 217 in
    // the same way.
    const struct {
        const char* name;
        std::vector<Key> opening;
        std::vector<Key> keys;
        std::vector<WPARAM> commands;
    } cases[] = {
        { "Shift+F10, Enter", { kShift, kF10 }, { kEnter }, { 101 } },
        { "Alt+Space, Down, Enter", { kAlt, kSpace }, { kDown, kEnter }, { 217 } },
        { "Menu key, Down twice (wraps), Enter", { kApps }, { kDown, kDown, kEnter }, { 101 } },
        { "Menu key, Up (wraps), Enter", { kApps }, { kUp, kEnter }, { 217 } },
        { "Shift+F10, Escape", { kShift, kF10 }, { kDown, kEscape }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.opening, [&](const win32::PopupMenuPicture&) {
            for (Key key : c.keys) {
                // The keys name the owner window, not the popup, so the menu has to take them
                // while its loop runs.
                send_key(id, key, true);
                send_key(id, key, false);
            }
        }), c.commands);
    }
}

TEST_F(SystemMenuPopup, ItIsDrawnBelowTheWindowsCornerWithTheFirstItemLit)
{
    win32::PopupMenuPicture shown;
    RECT window_rect {};
    EXPECT_EQ(run({ kShift, kF10 }, [&](const win32::PopupMenuPicture& picture) {
        shown = picture;
        // Read while the menu is still open, because its window is expected to be gone once run
        // returns; the picture is copied for the same reason.
        GetWindowRect(picture.window, &window_rect);
        send_key(id, kEscape, true);
    }), std::vector<WPARAM> {});
    // The checks below index items and pixels directly, so a wrong size has to stop the test here.
    ASSERT_EQ(shown.items.size(), 4u);
    ASSERT_EQ(shown.pixels.size(), static_cast<std::size_t>(shown.width) * shown.height);
    EXPECT_EQ(shown.highlighted, 1);
    POINT corner {};
    // Turns the client origin (0, 0) into screen coordinates, where the popup's top left corner
    // must lie.
    ClientToScreen(top, &corner);
    EXPECT_EQ(window_rect.left, corner.x);
    EXPECT_EQ(window_rect.top, corner.y);
    EXPECT_EQ(window_rect.right - window_rect.left, shown.width);

    // The lit item: highlight colour with its text over it; the other item:
    // menu colour with text; a separator: a line and nothing else.
    const std::uint32_t lit = pixel_of(GetSysColor(COLOR_HIGHLIGHT));
    const std::uint32_t plain = pixel_of(GetSysColor(COLOR_MENU));
    const RECT about = shown.items[1];
    const RECT open = shown.items[3];
    // The corner pixel of an item shows its background, as the text does not reach it; the count
    // that follows then shows that text was drawn.
    EXPECT_EQ(shown.pixels[static_cast<std::size_t>(about.top) * shown.width + about.left], lit);
    EXPECT_GT(other_pixels(shown, about, lit), 10);
    EXPECT_EQ(shown.pixels[static_cast<std::size_t>(open.top) * shown.width + open.left], plain);
    EXPECT_GT(other_pixels(shown, open, plain), 10);
    const RECT separator = shown.items[2];
    // The line must be one pixel row, four pixels shorter than the rectangle: a separator 120 wide
    // has exactly 116 differing pixels.
    EXPECT_EQ(other_pixels(shown, separator, plain), separator.right - separator.left - 4);
    // "Open a module" is longer than "About", so it has more ink.
    EXPECT_GT(other_pixels(shown, open, plain), other_pixels(shown, about, lit));
}

TEST_F(SystemMenuPopup, AClickChoosesAnItemAndAClickElsewhereCancels)
{
    for (const bool on_item : { true, false }) {
        SCOPED_TRACE(on_item);
        EXPECT_EQ(run({ kApps }, [&](const win32::PopupMenuPicture& picture) {
            const RECT open = picture.items[3];
            SDL_Event e {};
            e.type = SDL_MOUSEBUTTONDOWN;
            // A click on an item goes to the popup's window at the item's centre, so edges from 0
            // to 120 give x 60. The other click goes to the owner window, inside its 300 by 200
            // area, and must close the menu without a command.
            e.button.windowID = on_item ? win32::sdl_window_id(picture.window) : id;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.clicks = 1;
            e.button.x = on_item ? (open.left + open.right) / 2 : 250;
            e.button.y = on_item ? (open.top + open.bottom) / 2 : 150;
            win32::handle_sdl_event(e);
            // The same event is sent again as the release, with its window, button and position
            // unchanged.
            e.type = SDL_MOUSEBUTTONUP;
            win32::handle_sdl_event(e);
        }), on_item ? std::vector<WPARAM> { 217 } : std::vector<WPARAM> {});
    }
}

TEST_F(SystemMenuPopup, AWindowWithoutItemsShowsNothing)
{
    // TRUE puts the default menu back and so drops the items added in SetUp. The chord is sent
    // directly because run expects a menu to open.
    GetSystemMenu(top, TRUE);
    chord(id, { kShift, kF10 });
    test::pump_pending();
    win32::PopupMenuPicture picture;
    EXPECT_FALSE(win32::popup_menu_picture(picture));
}
