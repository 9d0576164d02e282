/*
 * Drives an edit control with a real window and checks what a user would see or get back. A test
 * builds the control with make_edit, gives it the focus, feeds it SDL events through type and
 * press, then reads the text, the window's own messages or the pixels of the capture. Strong pure
 * colours let the pixel helpers tell text, background and caret apart. Input goes to the window
 * that has the focus, so focus has to come before typing.
 */
#include "src/zel/controls/edit_control.h"
#include "src/zel/controls/tests/controls_fixture.h"

#include "platform/win32/sdl_events.h"
#include "src/zel/clipboard.h"
#include "src/zel/plugins.h"

#include <cstring>
#include <string>
#include <vector>

using controls_test::ControlsTest;
using zel::EditControlWin32;

namespace {

class EditControlTest : public ControlsTest {
protected:
    // Runs before on the object ahead of create, so styles, colours, fonts and text set there are
    // in place when the window is made. A failed create is reported through EXPECT_TRUE, which
    // does not stop the test, and the object is returned even then.
    std::shared_ptr<EditControlWin32> make_edit(long x, long y, long w, long h,
        const std::function<void(EditControlWin32&)>& before = {})
    {
        auto edit = std::make_shared<EditControlWin32>();
        // An empty std::function throws when called, and the default argument is an empty one.
        if (before)
            before(*edit);
        EXPECT_TRUE(off_gui([&] { return edit->create(x, y, w, h); }));
        return edit;
    }

    static HWND window_of(EditControlWin32& edit) { return static_cast<HWND>(edit.get_window()); }

    void focus(EditControlWin32& edit)
    {
        // Waits until GetFocus reports the edit window, so that keys sent by the caller afterwards
        // do not arrive too early.
        edit.set_focus();
        EXPECT_TRUE(zel::test::pump_until([&] { return GetFocus() == window_of(edit); }));
    }

    void type(const char* utf8)
    {
        SDL_Event e {};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = win32::sdl_window_id(main);
        // The event starts zeroed and the copy leaves the last byte alone, so the text stays
        // terminated. Longer input is cut, possibly inside a UTF-8 sequence, so keep each call
        // short.
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        win32::handle_sdl_event(e);
        test::pump_pending();
    }

    void press(SDL_Scancode code, SDL_Keycode sym)
    {
        // Sends the key going down and coming up, but no SDL_TEXTINPUT; text is entered with type
        // instead.
        for (Uint32 type : { SDL_KEYDOWN, SDL_KEYUP }) {
            SDL_Event e {};
            e.type = type;
            e.key.windowID = win32::sdl_window_id(main);
            e.key.keysym.scancode = code;
            e.key.keysym.sym = sym;
            win32::handle_sdl_event(e);
        }
        // Lets the messages caused by both events be handled before the caller looks at the
        // result.
        test::pump_pending();
    }

    /// The columns of the capture with a pixel of that colour.
    static std::vector<int> columns_of(EditControlWin32& edit, COLORREF colour)
    {
        // Only exact matches count, so blended edge pixels of a letter are ignored. The break adds
        // a column once however many pixels match, which makes the size of the list a width and an
        // empty list mean that the colour is absent.
        std::vector<int> columns;
        for (int x = 0; x < edit.get_width(); ++x)
            for (int y = 0; y < edit.get_height(); ++y)
                if (GetPixel(edit.capture_dc(), x, y) == colour) {
                    columns.push_back(x);
                    break;
                }
        return columns;
    }

    /// The rows of the capture with a pixel of that colour.
    static std::vector<int> rows_of(EditControlWin32& edit, COLORREF colour)
    {
        // Same scan with the loops swapped: the result is in ascending order without repeats, so
        // two pictures can be compared row for row.
        std::vector<int> rows;
        for (int y = 0; y < edit.get_height(); ++y)
            for (int x = 0; x < edit.get_width(); ++x)
                if (GetPixel(edit.capture_dc(), x, y) == colour) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    }
};

TEST_F(EditControlTest, TheEditWindowIsMadeForTheEngineModule)
{
    std::shared_ptr<EditControlWin32> edit = make_edit(10, 20, 120, 24);
    HWND window = window_of(*edit);
    ASSERT_NE(window, nullptr);
    char name[16] {};
    GetClassNameA(window, name, sizeof name);
    EXPECT_STREQ(name, "Edit");
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)), zel::engine_module());
    // There are two levels: the edit sits in a container, and the container is what hangs on the
    // main window.
    EXPECT_EQ(GetParent(window), edit->container());
    EXPECT_EQ(GetParent(edit->container()), main);
    EXPECT_TRUE(IsWindowVisible(edit->container()));
    RECT format {};
    // The formatting rectangle reaches the full 120 by 24 asked for, so no border or margin takes
    // space at the right or bottom.
    SendMessageW(window, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    EXPECT_EQ(format.right, 120);
    EXPECT_EQ(format.bottom, 24);
    EXPECT_GT(edit->get_line_height(), 0);

    edit->destroy();
    // The old handle is kept in a local because the control forgets its own on destroy.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(edit->get_window(), nullptr);
}

TEST_F(EditControlTest, StyleBitsGiveEditStyles)
{
    struct Case {
        unsigned long bits;
        DWORD style;
    };
    // Single bits come first, then a sum: 0xE1 is 0x80 + 0x40 + 0x20 + 0x01. Bit 0x01 adds
    // nothing, since left alignment is the zero value among the edit styles.
    for (const Case& c : { Case { 0x01, 0 }, Case { 0x02, ES_RIGHT }, Case { 0x04, ES_CENTER }, Case { 0x08, ES_NUMBER },
             Case { 0x10, ES_PASSWORD }, Case { 0x20, ES_MULTILINE }, Case { 0x40, ES_AUTOHSCROLL },
             Case { 0x80, ES_AUTOVSCROLL }, Case { 0xE1, ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL } }) {
        SCOPED_TRACE(testing::Message() << std::hex << c.bits);
        EXPECT_EQ(EditControlWin32::window_style(c.bits), c.style);
    }
    std::shared_ptr<EditControlWin32> edit = make_edit(0, 0, 100, 24, [](EditControlWin32& e) { e.set_style(0x49); });
    // 0x49 is 0x40 + 0x08 + 0x01. The mask keeps the low 16 bits, where a window class has its own
    // styles; general ones such as WS_CHILD lie above and would spoil the comparison.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window_of(*edit), GWL_STYLE)) & 0xFFFF, ES_NUMBER | ES_AUTOHSCROLL);
    focus(*edit);
    // ES_NUMBER refuses the letters, so "1a2b" leaves "12".
    type("1a2b");
    EXPECT_STREQ(edit->get_text(), L"12");
}

TEST_F(EditControlTest, TypedTextComesBackWideAndRepaints)
{
    std::shared_ptr<EditControlWin32> edit = make_edit(0, 0, 200, 30, [](EditControlWin32& e) {
        e.set_txt_color(0, 255, 0, 0);
        e.set_bkg_color(0, 0, 0, 255);
    });
    focus(*edit);
    // The colours show: the background everywhere but the text and the caret line.
    EXPECT_EQ(GetPixel(edit->capture_dc(), 150, 25), RGB(0, 0, 255));
    type("Hello, ");
    type("Привет");
    EXPECT_STREQ(edit->get_text(), L"Hello, Привет");
    EXPECT_FALSE(columns_of(*edit, RGB(255, 0, 0)).empty());
    // The caret line is the only black in the picture; it follows the caret.
    std::vector<int> caret = columns_of(*edit, RGB(0, 0, 0));
    // One column means a caret one pixel wide and no other black, so its x can be compared between
    // pictures.
    ASSERT_EQ(caret.size(), 1u);
    const int at_end = caret[0];
    type("!");
    caret = columns_of(*edit, RGB(0, 0, 0));
    ASSERT_EQ(caret.size(), 1u);
    EXPECT_GT(caret[0], at_end);
    const int after_mark = caret[0];
    // From behind the "!" two steps lead to just before the last letter of the word, left of where
    // the caret stood.
    press(SDL_SCANCODE_LEFT, SDLK_LEFT);
    press(SDL_SCANCODE_LEFT, SDLK_LEFT);
    caret = columns_of(*edit, RGB(0, 0, 0));
    ASSERT_EQ(caret.size(), 1u);
    EXPECT_LT(caret[0], after_mark);
    EXPECT_TRUE(edit->new_frame());

    edit->set_text(L"Ёлка");
    EXPECT_STREQ(edit->get_text(), L"Ёлка");
    // Null counts as empty text. The check for red below shows that the old letters are also wiped
    // from the picture.
    edit->set_text(nullptr);
    EXPECT_STREQ(edit->get_text(), L"");
    test::pump_pending();
    EXPECT_TRUE(columns_of(*edit, RGB(255, 0, 0)).empty());
}

TEST_F(EditControlTest, PasswordFieldsMaskAndKeepTheirTextOffTheClipboard)
{
    std::shared_ptr<EditControlWin32> edit = make_edit(0, 0, 100, 24, [](EditControlWin32& e) {
        // With mask character 0 and no password style the field shows its text, and copying is
        // allowed.
        e.set_pswdchar(0);
        e.set_text(L"secret");
    });
    HWND window = window_of(*edit);
    EXPECT_EQ(SendMessageW(window, EM_GETPASSWORDCHAR, 0, 0), 0);
    EXPECT_TRUE(edit->copy_to_clipboard());
    std::wstring pasted;
    EXPECT_TRUE(zel::Clipboard(false).get(pasted));
    EXPECT_EQ(pasted, L"secret");

    // Changes the style of a window that already exists: 0x41 | 0x10 is 0x51, and the password bit
    // alone brings in the '*' mask.
    edit->set_style(0x41 | 0x10);
    EXPECT_EQ(SendMessageW(window, EM_GETPASSWORDCHAR, 0, 0), L'*');
    {
        // The scope ends this Clipboard object before the control tries its own copy.
        zel::Clipboard clipboard;
        clipboard.erase();
        clipboard.paste(std::wstring(L"before"));
    }
    EXPECT_FALSE(edit->copy_to_clipboard());
    // The marker text shows that a refused copy leaves the clipboard as it was, instead of
    // emptying it. It also replaces "secret", which pasted still holds from above.
    EXPECT_TRUE(zel::Clipboard(false).get(pasted));
    EXPECT_EQ(pasted, L"before");
}

TEST_F(EditControlTest, NumbersGoInAndOutAsTheCLibraryWritesAndReadsThem)
{
    struct Case {
        float value;
        const char* text;
    };
    // Ten significant digits with trailing zeros dropped but the point kept, so 5 gives "5.". The
    // float 0.1f widens to 0.10000000149..., which rounds to 0.1000000015. Exponents have three
    // digits, and 0.001 already uses one.
    for (const Case& c : { Case { 0.1f, "0.1000000015" }, Case { 5.0f, "5." }, Case { -2.5f, "-2.5" },
             Case { 1e20f, "1.00000002e+020" }, Case { 0.001f, "1.000000047e-003" }, Case { 0.0f, "0." } }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zel::gcvt_text(static_cast<double>(c.value), 10), c.text);
    }
    std::shared_ptr<EditControlWin32> edit = make_edit(0, 0, 100, 24);
    edit->set_float(0.1f);
    EXPECT_STREQ(edit->get_text(), L"0.1000000015");
    EXPECT_FLOAT_EQ(edit->get_float(), 0.1f);
    edit->set_int(-42);
    EXPECT_EQ(edit->get_int(), -42);
    edit->set_text(L"12ab");
    // Reading stops at the first character that is no digit, so "12ab" gives 12 and "ab", with
    // nothing to read, gives 0.
    EXPECT_EQ(edit->get_int(), 12);
    edit->set_text(L"ab");
    EXPECT_EQ(edit->get_int(), 0);
}

// Filled in by the callbacks below. The pointer does not own the control, and focus_request starts
// at -1 so that an answer of 0 can be told from no answer.
struct Listened {
    EditControlWin32* edit = nullptr;
    int focus = 0;
    LRESULT focus_request = -1;
    std::vector<int> keys;
};

void on_focus(void* context)
{
    auto* seen = static_cast<Listened*>(context);
    ++seen->focus;
    // A listener that asks for the focus again is not answered while it runs.
    seen->edit->set_focus();
    // SendMessageW returns after the window has dealt with the message, so the answer is stored
    // while the listener is still running.
    seen->focus_request = SendMessageW(static_cast<HWND>(seen->edit->get_window()), zel::WM_ZEL_SET_FOCUS, 0, 0);
}

void on_key(void* context, int key)
{
    static_cast<Listened*>(context)->keys.push_back(key);
}

TEST_F(EditControlTest, ListenersHearFocusAndKeysWithoutReentering)
{
    std::shared_ptr<EditControlWin32> edit = make_edit(0, 0, 100, 24);
    Listened seen;
    seen.edit = edit.get();
    // Listeners are passed as void*, so the compiler cannot check their signatures; on_focus and
    // on_key have to match what the control calls.
    edit->reg_set_focus_listener(&seen, reinterpret_cast<void*>(&on_focus));
    edit->reg_key_down_listener(&seen, reinterpret_cast<void*>(&on_key));
    focus(*edit);
    test::pump_pending();
    // The pump above gives a queued focus request the chance to run, so a count of 1 means that
    // the nested set_focus started no second round.
    EXPECT_EQ(seen.focus, 1);
    EXPECT_EQ(seen.focus_request, 0);
    press(SDL_SCANCODE_LEFT, SDLK_LEFT);
    press(SDL_SCANCODE_A, SDLK_a);
    // Letters arrive as virtual key codes, hence the capital 'A' for SDLK_a. Four events give two
    // entries, as releases are not heard.
    EXPECT_EQ(seen.keys, (std::vector<int> { VK_LEFT, 'A' }));

    // A null context silences every listener of the object.
    edit->reg_kill_focus_listener(nullptr, reinterpret_cast<void*>(&on_focus));
    // on_focus would dereference its null context if it were called for the lost focus.
    SetFocus(main);
    press(SDL_SCANCODE_A, SDLK_a);
    EXPECT_EQ(seen.focus, 1);
}

TEST_F(EditControlTest, FontsReachTheWindowOnlyWithASize)
{
    std::shared_ptr<EditControlWin32> plain = make_edit(0, 0, 100, 24, [](EditControlWin32& e) {
        e.set_font(zel::logical_font(zel::unit(0, zel::unit_pixels), L"DejaVu Sans", zel::logical_font::fw_bold, 0));
    });
    // A size of 0 sets no font; WM_GETFONT answers 0 when the window uses the system font.
    EXPECT_EQ(SendMessageW(window_of(*plain), WM_GETFONT, 0, 0), 0);
    std::shared_ptr<EditControlWin32> sized = make_edit(0, 30, 100, 24, [](EditControlWin32& e) {
        e.set_font(zel::logical_font(zel::unit(14, zel::unit_pixels), L"DejaVu Sans", zel::logical_font::fw_bold, 1));
    });
    auto font = reinterpret_cast<HFONT>(SendMessageW(window_of(*sized), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA description {};
    ASSERT_GT(GetObjectA(font, sizeof description, &description), 0);
    // A negative height asks for the letter height without internal leading, so 14 pixels become
    // -14.
    EXPECT_EQ(description.lfHeight, -14);
    EXPECT_EQ(description.lfWeight, 700);
    EXPECT_EQ(description.lfItalic, 1);
    EXPECT_STREQ(description.lfFaceName, "DejaVu Sans");
}

TEST_F(EditControlTest, AOneLineFieldIsAsHighAsALineOfItsOwnFont)
{
    for (const long pixels : { 14L, 24L, 36L }) {
        SCOPED_TRACE(pixels);
        const auto styled = [&](EditControlWin32& e) {
            e.set_font(zel::logical_font(zel::unit(static_cast<double>(pixels), zel::unit_pixels), L"DejaVu Sans",
                zel::logical_font::fw_normal, 0));
            e.set_txt_color(0, 255, 0, 0);
            // Chosen for its extremes: the ring reaches high, the tails of gjpqy go low and the
            // bar spans much of the line.
            e.set_text(L"\u00C5gjpqy|");
        };
        // A field high enough for anything shows every row the letters have.
        std::shared_ptr<EditControlWin32> tall = make_edit(0, 0, 300, 120, styled);
        test::pump_pending();
        const std::vector<int> ink = rows_of(*tall, RGB(255, 0, 0));
        ASSERT_FALSE(ink.empty());

        std::shared_ptr<EditControlWin32> field = make_edit(0, 130, 300, 10, styled);
        // Asked while the field is just 10 pixels high, so the answer cannot be taken from the
        // window's height.
        const long line = field->get_line_height();
        TEXTMETRICW metrics {};
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window_of(*field), WM_GETFONT, 0, 0)));
        ASSERT_TRUE(GetTextMetricsW(dc, &metrics));
        // The font belongs to the control, so it is taken out of the device context before that is
        // deleted.
        SelectObject(dc, old);
        DeleteDC(dc);
        // tmHeight already contains the descent, so the descent is counted twice. A font with
        // height 17, descent 4 and no external leading would give 21.
        EXPECT_EQ(line, metrics.tmHeight + metrics.tmDescent + metrics.tmExternalLeading);
        EXPECT_GE(line, pixels);

        // Sized to that line, as a one-line field is, it cuts none of them.
        field->set_size(300, line);
        test::pump_pending();
        // Comparing the row numbers, and not just how many there are, also catches text that has
        // moved up or down.
        EXPECT_EQ(rows_of(*field, RGB(255, 0, 0)), ink);

        // The caret line is as high as the letters.
        focus(*field);
        const std::vector<int> caret = rows_of(*field, RGB(0, 0, 0));
        EXPECT_EQ(static_cast<long>(caret.size()), static_cast<long>(metrics.tmHeight));
    }
}

}
