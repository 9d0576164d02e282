/*
 * Feeds hand-made SDL events to the window layer and checks the Win32 messages that a window
 * procedure then receives. An event goes through handle_sdl_event, waits as a message until the
 * queue is pumped, and lands in a log that the tests read. The log and the message hook are shared
 * by all tests, so the fixture resets them. Key state, focus, capture and the cursor are checked
 * through the API calls an application would use.
 */
#include "platform/win32/sdl_events.h"
#include "platform/win32/tests/window_fixture.h"

#include <SDL2/SDL.h>

#include <cstring>

using test::log;
using test::make_window;

namespace {

// Gives each test a fresh visible top-level window and helpers that send SDL events under that
// window's SDL id. Coordinates passed to the helpers are relative to the client area.
class Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        log().clear();
        test::hook() = nullptr;
        top = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
        ASSERT_NE(top, nullptr);
        id = win32::sdl_window_id(top);
        ASSERT_NE(id, 0u);
        POINT origin { 0, 0 };
        // Turns client (0, 0) into its screen position, which the tests add to SDL's window
        // coordinates wherever the API reports screen ones.
        ClientToScreen(top, &origin);
        client_origin = origin;
        // Creating and showing the window causes messages of its own; they are dispatched and then
        // cleared, so a test sees only what it provokes.
        test::pump_pending();
        log().clear();
    }
    void TearDown() override
    {
        // Hooks capture locals of the test body by reference, and those are gone by now, so the
        // hook is removed before DestroyWindow sends its messages.
        test::hook() = nullptr;
        // A test may have destroyed the window itself, as the close test does.
        if (IsWindow(top))
            DestroyWindow(top);
    }

    // The point may lie outside the window, as it does when the mouse is captured.
    void motion(int x, int y)
    {
        SDL_Event e {};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = id;
        e.motion.x = x;
        e.motion.y = y;
        win32::handle_sdl_event(e);
    }
    // A clicks value of 2 marks the second press of a double click.
    void button(Uint8 which, bool down, int x, int y, Uint8 clicks = 1)
    {
        SDL_Event e {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = id;
        e.button.button = which;
        e.button.clicks = clicks;
        e.button.x = x;
        e.button.y = y;
        win32::handle_sdl_event(e);
    }
    // The scancode is the key's position and the keycode its meaning in the layout; they are
    // passed separately so that a test can make them disagree.
    void key(SDL_Scancode code, SDL_Keycode sym, bool down, bool repeat = false)
    {
        SDL_Event e {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = id;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = sym;
        e.key.repeat = repeat ? 1 : 0;
        win32::handle_sdl_event(e);
    }
    // For a size change data1 and data2 are the new width and height; the other events sent here
    // leave them at 0.
    void window_event(Uint8 event, int data1 = 0, int data2 = 0)
    {
        SDL_Event e {};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = id;
        e.window.event = event;
        e.window.data1 = data1;
        e.window.data2 = data2;
        win32::handle_sdl_event(e);
    }
    /// The messages taken and dispatched now, with what the procedure saw.
    std::vector<test::Logged> messages(const std::vector<UINT>& wanted)
    {
        test::pump_pending();
        std::vector<test::Logged> out;
        // Matches keep the order in which they were logged, not the order in wanted, so tests can
        // check the sequence by index.
        for (const auto& e : log().take())
            for (UINT w : wanted)
                if (e.message == w)
                    out.push_back(e);
        return out;
    }

    HWND top = nullptr;
    std::uint32_t id = 0;
    POINT client_origin {};
};

}

// Checks each position three ways: which window got the move, the point in that window's own
// coordinates, and the cursor position on the screen.
TEST_F(Input, MouseMessagesGoToTheWindowUnderThePointerInItsCoordinates)
{
    HWND child = make_window(WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top);
    struct Case {
        const char* name;
        int x, y;
        HWND target;
        LPARAM lparam;
    };
    // The child starts at (10, 10) in its parent, so the parent's (30, 40) is the child's (20,
    // 30).
    const Case cases[] = {
        { "top-level client", 200, 150, top, MAKELPARAM(200, 150) },
        { "child", 30, 40, child, MAKELPARAM(20, 30) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        motion(c.x, c.y);
        auto got = messages({ WM_MOUSEMOVE });
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].hwnd, c.target);
        EXPECT_EQ(got[0].lparam, c.lparam);
        POINT cursor;
        GetCursorPos(&cursor);
        EXPECT_EQ(cursor.x, client_origin.x + c.x);
        EXPECT_EQ(cursor.y, client_origin.y + c.y);
        // Goes the other way, from the screen position back to the window, and from the child up
        // to its top-level window.
        EXPECT_EQ(WindowFromPoint(cursor), c.target);
        EXPECT_EQ(GetAncestor(WindowFromPoint(cursor), GA_ROOTOWNER), top);
    }
    // Moves waiting in the queue merge into the last one.
    motion(1, 1);
    // Nothing is pumped between these moves, so they are all still waiting when the next one
    // arrives.
    motion(2, 2);
    motion(3, 3);
    auto merged = messages({ WM_MOUSEMOVE });
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].lparam, MAKELPARAM(3, 3));
}

TEST_F(Input, ButtonsCarryTheKeyFlagsAndTheKeyStateFollows)
{
    struct Case {
        const char* name;
        Uint8 button;
        UINT down, up;
        int vk;
        WPARAM flag;
    };
    const Case cases[] = {
        { "left", SDL_BUTTON_LEFT, WM_LBUTTONDOWN, WM_LBUTTONUP, VK_LBUTTON, MK_LBUTTON },
        { "right", SDL_BUTTON_RIGHT, WM_RBUTTONDOWN, WM_RBUTTONUP, VK_RBUTTON, MK_RBUTTON },
        { "middle", SDL_BUTTON_MIDDLE, WM_MBUTTONDOWN, WM_MBUTTONUP, VK_MBUTTON, MK_MBUTTON },
    };
    // Shift stays down through the whole loop, so MK_SHIFT is expected in every button message.
    key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SHORT state_in_handler = 0;
        // Press and release are both queued before anything is pumped, yet the button must read as
        // down inside the press handler. GetKeyState therefore has to follow the messages as they
        // are taken, not the events as they arrive. A negative value means down.
        test::hook() = [&](HWND, UINT message, WPARAM, LPARAM, bool&) -> LRESULT {
            if (message == c.down)
                state_in_handler = GetKeyState(c.vk);
            return 0;
        };
        button(c.button, true, 7, 8);
        button(c.button, false, 7, 8);
        auto got = messages({ c.down, c.up });
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].message, c.down);
        EXPECT_EQ(got[0].wparam, c.flag | MK_SHIFT);
        EXPECT_EQ(got[0].lparam, MAKELPARAM(7, 8));
        // A release message describes the state after the release, so the button's own flag is
        // already gone.
        EXPECT_EQ(got[1].wparam, WPARAM(MK_SHIFT));
        EXPECT_LT(state_in_handler, 0);
        EXPECT_GE(GetKeyState(c.vk), 0);
    }
    // A second click of a class with CS_DBLCLKS is a double click.
    button(SDL_BUTTON_LEFT, true, 5, 5, 2);
    // Both messages are asked for and only one arrives, which shows that the double click replaces
    // the second press and isn't added to it.
    auto got = messages({ WM_LBUTTONDOWN, WM_LBUTTONDBLCLK });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_LBUTTONDBLCLK);
    // Lets go of the button and Shift, and the pump below carries the releases into the key state,
    // so neither is left down.
    button(SDL_BUTTON_LEFT, false, 5, 5);
    key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, false);
    test::pump_pending();
}

// Unlike the other mouse messages, the wheel message carries screen coordinates, hence the added
// client origin. One notch towards the user, y = -1, becomes -WHEEL_DELTA.
TEST_F(Input, WheelReportsDeltaAndScreenCoordinates)
{
    SDL_Event e {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id;
    e.wheel.y = -1;
    e.wheel.preciseY = -1.0f;
    e.wheel.mouseX = 40;
    e.wheel.mouseY = 30;
    win32::handle_sdl_event(e);
    auto got = messages({ WM_MOUSEWHEEL });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got[0].wparam), -WHEEL_DELTA);
    EXPECT_EQ(GET_X_LPARAM(got[0].lparam), client_origin.x + 40);
    EXPECT_EQ(GET_Y_LPARAM(got[0].lparam), client_origin.y + 30);
}

TEST_F(Input, KeysBecomeKeyMessagesWithScanCodesAndModifierState)
{
    struct Case {
        const char* name;
        SDL_Scancode code;
        SDL_Keycode sym;
        WPARAM vk;
        LPARAM scan;
        bool extended;
    };
    // In the layout letter case the key at Q's position types a: the virtual key follows the
    // layout ('A') while the scan code follows the position (0x10). Right Control reports the
    // plain VK_CONTROL, and only the extended flag tells it from the left one.
    const Case cases[] = {
        { "F11", SDL_SCANCODE_F11, SDLK_F11, VK_F11, 0x57, false },
        { "letter", SDL_SCANCODE_A, SDLK_a, 'A', 0x1E, false },
        { "layout letter", SDL_SCANCODE_Q, SDLK_a, 'A', 0x10, false },
        { "arrow", SDL_SCANCODE_LEFT, SDLK_LEFT, VK_LEFT, 0x4B, true },
        { "right control", SDL_SCANCODE_RCTRL, SDLK_RCTRL, VK_CONTROL, 0x1D, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key(c.code, c.sym, true);
        key(c.code, c.sym, true, true);
        key(c.code, c.sym, false);
        auto got = messages({ WM_KEYDOWN, WM_KEYUP });
        ASSERT_EQ(got.size(), 3u);
        // Repeat count 1 in the low word, the scan code from bit 16 and the extended flag in bit
        // 24. The left arrow gives 0x014B0001.
        LPARAM base = 1 | (c.scan << 16) | (c.extended ? (LPARAM { 1 } << 24) : 0);
        EXPECT_EQ(got[0].message, WM_KEYDOWN);
        EXPECT_EQ(got[0].wparam, c.vk);
        EXPECT_EQ(got[0].lparam, base);
        EXPECT_EQ(got[1].lparam, base | (LPARAM { 1 } << 30)); // repeat: was down before
        EXPECT_EQ(got[2].message, WM_KEYUP);
        // A release sets bit 30, the key was down before, and bit 31, the key is going up.
        EXPECT_EQ(got[2].lparam, base | (LPARAM { 1 } << 30) | (LPARAM { 1 } << 31));
    }

    // Modifier state as the window procedure sees it.
    SHORT shift = 0, left_shift = 0, control = 0, left_control = 0;
    // Samples the modifiers while the B press is being handled. The later releases are queued by
    // then but must not show yet.
    test::hook() = [&](HWND, UINT message, WPARAM wparam, LPARAM, bool&) -> LRESULT {
        if (message == WM_KEYDOWN && wparam == 'B') {
            shift = GetKeyState(VK_SHIFT);
            left_shift = GetKeyState(VK_LSHIFT);
            control = GetKeyState(VK_CONTROL);
            left_control = GetKeyState(VK_LCONTROL);
        }
        return 0;
    };
    key(SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, true);
    key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, true);
    key(SDL_SCANCODE_B, SDLK_b, true);
    key(SDL_SCANCODE_B, SDLK_b, false);
    key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, false);
    key(SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, false);
    test::pump_pending();
    EXPECT_LT(shift, 0);
    // Right Shift is the one held, so the general VK_SHIFT reads as down while VK_LSHIFT does not.
    EXPECT_GE(left_shift, 0);
    EXPECT_LT(control, 0);
    EXPECT_LT(left_control, 0);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);

    // Caps Lock toggles.
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
    key(SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, true);
    key(SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, false);
    test::pump_pending();
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
}

TEST_F(Input, AltKeysAreSystemKeysAndTextIsCharacters)
{
    key(SDL_SCANCODE_LALT, SDLK_LALT, true);
    key(SDL_SCANCODE_X, SDLK_x, true);
    key(SDL_SCANCODE_X, SDLK_x, false);
    key(SDL_SCANCODE_LALT, SDLK_LALT, false);
    auto got = messages({ WM_SYSKEYDOWN, WM_SYSKEYUP, WM_KEYDOWN, WM_KEYUP });
    // The four messages are Alt down, X down, X up and Alt up, so index 1 is the X press and index
    // 3 the Alt release.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].message, WM_SYSKEYDOWN);
    EXPECT_EQ(got[1].wparam, WPARAM('X'));
    // Bit 29 says that Alt was held when the key was pressed.
    EXPECT_TRUE(got[1].lparam & (LPARAM { 1 } << 29));
    EXPECT_EQ(got[3].message, WM_SYSKEYUP);
    EXPECT_EQ(got[3].wparam, WPARAM(VK_MENU));

    SDL_Event text {};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = id;
    // The text is three bytes of UTF-8 but two characters, so it must give two WM_CHAR messages,
    // the second with the code 0x436. Return, sent as a key only, adds the third.
    std::strcpy(text.text.text, "aж");
    win32::handle_sdl_event(text);
    // Keys without text: the loop's TranslateMessage makes their characters.
    key(SDL_SCANCODE_RETURN, SDLK_RETURN, true);
    key(SDL_SCANCODE_RETURN, SDLK_RETURN, false);
    auto chars = messages({ WM_CHAR });
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[0].wparam, WPARAM('a'));
    EXPECT_EQ(chars[1].wparam, WPARAM(0x436));
    EXPECT_EQ(chars[2].wparam, WPARAM('\r'));
}

TEST_F(Input, FocusSendsKeysToAChildAndActivationTellsTheApplication)
{
    // The window may already be active after creation, so focus is taken away first to make the
    // gain below a real change.
    window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    test::pump_pending();
    log().clear();

    window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    auto got = messages({ WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS });
    // The order matters: the application is told first, then the window is activated, and only
    // then does it get the focus.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, WM_ACTIVATEAPP);
    EXPECT_EQ(LOWORD(got[0].wparam), 1);
    EXPECT_EQ(HIWORD(got[0].wparam), 0);
    EXPECT_EQ(got[1].message, WM_ACTIVATE);
    EXPECT_EQ(LOWORD(got[1].wparam), WA_ACTIVE);
    EXPECT_EQ(got[2].message, WM_SETFOCUS);
    EXPECT_EQ(GetFocus(), top);
    EXPECT_EQ(GetForegroundWindow(), top);

    HWND child = make_window(WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, top);
    // SetFocus returns the window that had the focus before.
    EXPECT_EQ(SetFocus(child), top);
    EXPECT_EQ(GetFocus(), child);
    log().clear();
    // The event names the top-level window, the only one whose id the helper sends, so reaching
    // the child depends on the focus alone.
    key(SDL_SCANCODE_SPACE, SDLK_SPACE, true);
    got = messages({ WM_KEYDOWN });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, child);
    key(SDL_SCANCODE_SPACE, SDLK_SPACE, false);

    window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    got = messages({ WM_ACTIVATEAPP, WM_KILLFOCUS });
    ASSERT_EQ(got.size(), 2u);
    // Looks for the deactivation wherever it stands, since its order relative to WM_KILLFOCUS
    // isn't part of what is checked.
    bool deactivated = false;
    for (const auto& e : got)
        if (e.message == WM_ACTIVATEAPP && e.hwnd == top && LOWORD(e.wparam) == 0)
            deactivated = true;
    EXPECT_TRUE(deactivated);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(Input, CaptureTakesThePointerEverywhere)
{
    HWND child = make_window(WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top);
    EXPECT_EQ(SetCapture(child), nullptr);
    EXPECT_EQ(GetCapture(), child);
    // Neither point is over the child, so without the capture it would get no move at all.
    motion(250, 150);  // over the top-level window
    motion(-20, 500); // outside it
    test::pump_pending();
    auto got = log().of(WM_MOUSEMOVE);
    ASSERT_EQ(got.size(), 1u); // merged
    EXPECT_EQ(got[0].hwnd, child);
    // The child's origin at (10, 10) turns (-20, 500) into (-30, 490). GET_X_LPARAM keeps the
    // sign, where LOWORD would give 65506.
    EXPECT_EQ(GET_X_LPARAM(got[0].lparam), -30);
    EXPECT_EQ(GET_Y_LPARAM(got[0].lparam), 490);
    log().clear();
    // The log is read without pumping, so WM_CAPTURECHANGED must be sent before ReleaseCapture
    // returns, not posted.
    EXPECT_TRUE(ReleaseCapture());
    auto changed = log().of(WM_CAPTURECHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].hwnd, child);
    EXPECT_EQ(GetCapture(), nullptr);
}

// Covers the events that start with the window system. Closing comes last because it destroys the
// window that the other steps need.
TEST_F(Input, CloseSizeExposeAndLeaveFromTheWindowSystem)
{
    // The new size must be announced before the repaint, so that the application paints for the
    // right dimensions.
    window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 320, 240);
    auto sized = messages({ WM_SIZE, WM_PAINT });
    ASSERT_EQ(sized.size(), 2u);
    EXPECT_EQ(sized[0].message, WM_SIZE);
    EXPECT_EQ(sized[0].lparam, MAKELPARAM(320, 240));
    EXPECT_EQ(sized[1].message, WM_PAINT);
    RECT client;
    GetClientRect(top, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);

    window_event(SDL_WINDOWEVENT_EXPOSED);
    EXPECT_EQ(messages({ WM_PAINT }).size(), 1u);

    // Puts the pointer inside the window first, since WM_MOUSELEAVE is for a pointer that was over
    // the window, and it has to be asked for with TrackMouseEvent.
    motion(5, 5);
    test::pump_pending();
    TRACKMOUSEEVENT track { sizeof track, TME_LEAVE, top, 0 };
    EXPECT_TRUE(TrackMouseEvent(&track));
    window_event(SDL_WINDOWEVENT_LEAVE);
    EXPECT_EQ(messages({ WM_MOUSELEAVE }).size(), 1u);

    // The close button: WM_SYSCOMMAND, WM_CLOSE, and the default handling
    // destroys the window.
    test::hook() = [](HWND, UINT message, WPARAM, LPARAM, bool&) -> LRESULT {
        if (message == WM_DESTROY)
            PostQuitMessage(3);
        return 0;
    };
    window_event(SDL_WINDOWEVENT_CLOSE);
    MSG msg;
    ASSERT_TRUE(test::pump_until([&] { return !IsWindow(top); }));
    EXPECT_EQ(log().only({ WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY }), (std::vector<UINT> { WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY }));
    // GetMessageA returns 0 for WM_QUIT, whose wParam is the code given to PostQuitMessage. Taking
    // it here also keeps it from ending a later message loop on this thread.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Input, EventsPushedIntoSDLReachTheWindowThroughTheMessageLoop)
{
    SDL_Event e {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = 12;
    e.motion.y = 34;
    // Pushed outside a take of SDL's events, it waits in the window manager's
    // own queue: SDL answers that its filter took it.
    ASSERT_EQ(SDL_PushEvent(&e), 0);
    // The test doesn't call handle_sdl_event here: the running loop has to fetch the event and
    // turn it into a message by itself.
    ASSERT_TRUE(test::pump_until([] { return !log().of(WM_MOUSEMOVE).empty(); }));
    EXPECT_EQ(log().of(WM_MOUSEMOVE)[0].lparam, MAKELPARAM(12, 34));
}

TEST_F(Input, CursorsAreTheSystemShapesAndTheClassCursorShowsOverTheClient)
{
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
    ASSERT_TRUE(arrow && hand);
    EXPECT_NE(arrow, hand);
    // System shapes are loaded with a null module; a named cursor in a module that has none fails
    // and sets the error.
    EXPECT_EQ(LoadCursorA(reinterpret_cast<HINSTANCE>(0x1000), "custom"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    // Starts from a cursor other than the class one, so that the change to the arrow below can be
    // seen.
    SetCursor(hand);
    EXPECT_EQ(GetCursor(), hand);
    motion(50, 50); // WM_SETCURSOR: the class cursor (the arrow)
    auto got = messages({ WM_SETCURSOR });
    ASSERT_EQ(got.size(), 1u);
    // WM_SETCURSOR carries the hit-test result in the low word and the mouse message that caused
    // it in the high word.
    EXPECT_EQ(LOWORD(got[0].lparam), WORD(HTCLIENT));
    EXPECT_EQ(HIWORD(got[0].lparam), WORD(WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor(), arrow);
    EXPECT_EQ(SetCursor(nullptr), arrow);
    // ShowCursor returns a display counter that starts at 0, so hiding gives -1 and showing again
    // brings it back to 0.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
}
