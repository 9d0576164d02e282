/*
 * Drives the system edit control through messages and checks its text, caret, notifications and
 * drawn pixels, then tests the caret functions and line drawing on their own. EditTest gives its
 * tests a parent window whose messages are logged and which a hook can answer. Input is sent
 * rather than posted, so its effect can be checked on the next line without a message loop. Looks
 * are checked by printing the control into a Picture and reading the pixels back. The hook and the
 * log outlive a single test, so the fixture resets them.
 */
#include "platform/win32/tests/window_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using test::log;

namespace {

/// A 24-bit top-down picture in a memory DC.
struct Picture {
    Picture(int width, int height)
        : width(width)
        , height(height)
    {
        BITMAPINFO info {};
        // The negative height makes row 0 the top one, and the 24-bit format carries no alpha
        // byte.
        info.bmiHeader = BITMAPINFOHEADER { sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB, 0, 0, 0, 0, 0 };
        void* bits = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~Picture()
    {
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    /// The columns holding a pixel other than the background.
    std::pair<int, int> ink_columns(COLORREF background) const
    {
        // Both stay -1 when the picture holds nothing but background. Ink in columns 3, 4 and 9
        // gives { 3, 9 }.
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
                if (GetPixel(dc, x, y) != background) {
                    if (first < 0)
                        first = x;
                    last = x;
                    // One differing pixel is enough for a column, so the rest of it is skipped.
                    break;
                }
        return { first, last };
    }
    // Goes row by row, so for two pictures of the same size equal vectors mean equal images.
    std::vector<COLORREF> pixels() const
    {
        std::vector<COLORREF> out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out.push_back(GetPixel(dc, x, y));
        return out;
    }
    int width, height;
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
};

class EditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::hook() = nullptr;
        parent = test::make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300);
        ASSERT_NE(parent, nullptr);
        // Messages left from creating the window are handled first and then wiped from the log, so
        // a test starts with an empty one.
        test::pump_pending();
        log().clear();
    }
    void TearDown() override
    {
        // Dropped before the window is destroyed: a hook may hold references to locals of the test
        // body, which are gone by now, and destruction sends messages.
        test::hook() = nullptr;
        DestroyWindow(parent);
    }

    /// An edit window of the system class, made for a module instance of its own.
    HWND make_edit(DWORD style, int width = 200, int height = 40, const wchar_t* text = L"")
    {
        // For a child window the menu argument is the control's id, so 7 comes back in the low
        // word of WM_COMMAND. The control is destroyed along with its parent in TearDown.
        HWND edit = CreateWindowExW(0, L"Edit", text, WS_CHILD | WS_VISIBLE | style, 0, 0, width, height, parent,
            reinterpret_cast<HMENU>(7), reinterpret_cast<HINSTANCE>(0x5000), nullptr);
        EXPECT_NE(edit, nullptr);
        return edit;
    }

    // Sends characters directly, with no key messages, so keys such as Home or Delete need their
    // own WM_KEYDOWN.
    static void type(HWND edit, const std::wstring& text)
    {
        for (wchar_t c : text)
            SendMessageW(edit, WM_CHAR, static_cast<WPARAM>(c), 1);
    }

    // Reads at most 255 characters, since the buffer also holds the terminator.
    static std::wstring text_of(HWND edit)
    {
        wchar_t buffer[256] {};
        GetWindowTextW(edit, buffer, 256);
        return buffer;
    }

    // Reports the end of the selection, which is the caret position as long as nothing is
    // selected.
    static DWORD caret_of(HWND edit)
    {
        DWORD start = 0, end = 0;
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return end;
    }

    // WM_PRINTCLIENT makes the control draw into the given device context, so the result does not
    // depend on what a screen shows.
    static void print(HWND edit, Picture& picture)
    {
        SendMessageW(edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(picture.dc), PRF_CLIENT);
    }

    HWND parent = nullptr;
};

TEST_F(EditTest, EditsWideTextAndTellsItsParent)
{
    HWND edit = make_edit(ES_AUTOHSCROLL, 200, 40, L"Привет");
    log().clear();
    char name[16] {};
    GetClassNameA(edit, name, sizeof name);
    EXPECT_STREQ(name, "Edit");
    EXPECT_EQ(text_of(edit), L"Привет");
    // The caret is expected at the end afterwards, with typing adding to the text: the next check
    // wants the old word followed by the new characters.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    type(edit, L", мир!");
    EXPECT_EQ(text_of(edit), L"Привет, мир!");
    std::vector<test::Logged> commands = log().of(WM_COMMAND);
    // One change notification for each of the six characters typed: comma, space, three letters
    // and the exclamation mark.
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[0].wparam, MAKEWPARAM(7, EN_CHANGE));
    EXPECT_EQ(reinterpret_cast<HWND>(commands[0].lparam), edit);

    struct Step {
        WPARAM key;
        DWORD caret;
    };
    // The text is now 12 characters long, 6 from creation and 6 typed, so End goes to 12 and Left
    // from there to 11.
    const std::vector<Step> steps { { VK_HOME, 0 }, { VK_RIGHT, 1 }, { VK_RIGHT, 2 }, { VK_END, 12 }, { VK_LEFT, 11 } };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "key " << step.key);
        SendMessageW(edit, WM_KEYDOWN, step.key, 0);
        EXPECT_EQ(caret_of(edit), step.caret);
    }
    // The caret stands at 11, before the exclamation mark. Backspace takes the letter at index 10,
    // then Delete takes the mark that has moved up behind the caret.
    SendMessageW(edit, WM_CHAR, L'\b', 1);
    SendMessageW(edit, WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(text_of(edit), L"Привет, ми");
    // Control characters other than backspace are not text in a single-line field.
    type(edit, L"\r\t");
    EXPECT_EQ(text_of(edit), L"Привет, ми");
}

TEST_F(EditTest, NumberFieldsRefuseLettersAndNarrowFieldsStopAtTheirEdge)
{
    HWND number = make_edit(ES_NUMBER | ES_AUTOHSCROLL);
    type(number, L"1a2-3");
    EXPECT_EQ(text_of(number), L"123");

    // Without ES_AUTOHSCROLL a field stops taking characters once its width is full. How many fit
    // in 30 pixels depends on the font, so only bounds are checked.
    HWND narrow = make_edit(0, 30, 20);
    type(narrow, std::wstring(40, L'm'));
    const std::wstring kept = text_of(narrow);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), 40u);
    HWND scrolling = make_edit(ES_AUTOHSCROLL, 30, 20);
    type(scrolling, std::wstring(40, L'm'));
    EXPECT_EQ(text_of(scrolling).size(), 40u);
}

TEST_F(EditTest, PasswordFieldsShowTheirMaskingCharacter)
{
    HWND secret = make_edit(ES_PASSWORD | ES_AUTOHSCROLL, 120, 24, L"il");
    EXPECT_EQ(SendMessageW(secret, EM_GETPASSWORDCHAR, 0, 0), L'*');
    HWND stars = make_edit(ES_AUTOHSCROLL, 120, 24, L"**");
    HWND plain = make_edit(ES_AUTOHSCROLL, 120, 24, L"il");
    // Masked "il" must look exactly like a plain "**", since both show two stars, and unlike the
    // plain "il".
    Picture a(120, 24), b(120, 24), c(120, 24);
    print(secret, a);
    print(stars, b);
    print(plain, c);
    EXPECT_EQ(a.pixels(), b.pixels());
    EXPECT_NE(a.pixels(), c.pixels());
    // Character 0 shows the text.
    SendMessageW(secret, EM_SETPASSWORDCHAR, 0, 0);
    // Printed over the stars from before, so it matches the plain picture only if the control also
    // repaints its background.
    print(secret, a);
    EXPECT_EQ(a.pixels(), c.pixels());
    EXPECT_EQ(text_of(secret), L"il");
}

TEST_F(EditTest, AlignmentPlacesTheText)
{
    struct Case {
        DWORD style;
        const char* name;
    };
    std::vector<int> lefts;
    // The order matters: the checks after the loop expect left, centre and right at indexes 0, 1
    // and 2.
    for (const Case& c : { Case { ES_LEFT, "left" }, Case { ES_CENTER, "centre" }, Case { ES_RIGHT, "right" } }) {
        SCOPED_TRACE(c.name);
        HWND edit = make_edit(c.style, 200, 24, L"abc");
        Picture picture(200, 24);
        print(edit, picture);
        auto [first, last] = picture.ink_columns(RGB(255, 255, 255));
        ASSERT_GE(first, 0);
        lefts.push_back(first);
        if (c.style == ES_RIGHT) {
            EXPECT_GE(last, 190);
        }
    }
    EXPECT_LT(lefts[0], 5);
    EXPECT_LT(lefts[0], lefts[1]);
    EXPECT_LT(lefts[1], lefts[2]);
}

TEST_F(EditTest, ColoursComeFromTheParent)
{
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 200));
    test::hook() = [&](HWND, UINT message, WPARAM wparam, LPARAM, bool& handled) -> LRESULT {
        if (message != WM_CTLCOLOREDIT)
            return 0;
        // Marks the message as answered, so that the brush returned here becomes the background.
        // The text colour is set on the control's device context, which arrives in wparam.
        handled = true;
        SetTextColor(reinterpret_cast<HDC>(wparam), RGB(255, 255, 0));
        return reinterpret_cast<LRESULT>(blue);
    };
    HWND edit = make_edit(ES_AUTOHSCROLL, 100, 30, L"WWW");
    Picture picture(100, 30);
    print(edit, picture);
    // A point near the lower right corner, expected to be clear of the letters and so to show the
    // bare brush.
    EXPECT_EQ(GetPixel(picture.dc, 95, 25), RGB(0, 0, 200));
    bool yellow = false;
    // Glyph edges may be blended with the background, so a single pixel of the pure colour is
    // enough.
    for (COLORREF pixel : picture.pixels())
        yellow = yellow || pixel == RGB(255, 255, 0);
    EXPECT_TRUE(yellow);
    // The hook returns the brush, so it is removed before the brush is deleted.
    test::hook() = nullptr;
    DeleteObject(blue);
}

TEST_F(EditTest, MultiLineFieldsWrapBreakAndScroll)
{
    HWND edit = make_edit(ES_MULTILINE | ES_AUTOVSCROLL, 80, 40);
    type(edit, L"one two three four five six");
    const LRESULT wrapped = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
    EXPECT_GT(wrapped, 1);
    // Wrapping is layout only: the line count grows but no line breaks enter the text.
    EXPECT_EQ(text_of(edit), L"one two three four five six");
    type(edit, L"\rseven\reight\rnine");
    // Typing goes on at the end of the text, so each of the three returns adds exactly one line to
    // the wrapped ones.
    EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), wrapped + 3);
    // A typed \r is stored as \r\n. The offset 24 is the length of "one two three four five " in
    // front of "six".
    EXPECT_EQ(text_of(edit).find(L"six\r\nseven\r\neight"), 24u);
    // The caret is on the last line, so the field has scrolled to it.
    EXPECT_GT(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    // Up moves from the "nine" line to the "eight" line and Home to its start, so the expected
    // caret is the offset of that word.
    SendMessageW(edit, WM_KEYDOWN, VK_UP, 0);
    SendMessageW(edit, WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(caret_of(edit), text_of(edit).find(L"eight"));

    // Without vertical scrolling a full field takes no more lines.
    HWND fixed = make_edit(ES_MULTILINE, 80, 40);
    // Ten letters with nine returns between them would need 10 lines, more than a field 40 pixels
    // high is expected to take.
    type(fixed, L"a\rb\rc\rd\re\rf\rg\rh\ri\rj");
    EXPECT_LT(SendMessageW(fixed, EM_GETLINECOUNT, 0, 0), 10);
}

TEST_F(EditTest, TheFormattingRectangleAndTheMousePlaceText)
{
    HWND edit = make_edit(ES_AUTOHSCROLL, 200, 30, L"abcdef");
    RECT rect {};
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rect));
    EXPECT_EQ(rect.right, 200);
    const RECT format { 20, 5, 180, 25 };
    // Moves the left edge of the text from the window's edge to x = 20, which the print and the
    // caret positions below must both follow.
    SendMessageW(edit, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&format));
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rect));
    EXPECT_EQ(rect.left, 20);
    EXPECT_EQ(rect.bottom, 25);
    Picture picture(200, 30);
    print(edit, picture);
    EXPECT_GE(picture.ink_columns(RGB(255, 255, 255)).first, 20);

    // A click beyond the last letter, even outside the formatting rectangle, puts the caret after
    // all 6 characters. The one at x = 0 below puts it before the first.
    SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(199, 10));
    SendMessageW(edit, WM_LBUTTONUP, 0, MAKELPARAM(199, 10));
    EXPECT_EQ(caret_of(edit), 6u);
    EXPECT_EQ(GetFocus(), edit);
    POINT caret {};
    ASSERT_TRUE(GetCaretPos(&caret));
    EXPECT_GT(caret.x, 20);
    SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, 10));
    EXPECT_EQ(caret_of(edit), 0u);
    ASSERT_TRUE(GetCaretPos(&caret));
    EXPECT_EQ(caret.x, 20);
    SetFocus(parent);
    // The caret exists only while the field has the focus, so asking for its position fails once
    // the parent takes it.
    EXPECT_FALSE(GetCaretPos(&caret));
}

TEST(Caret, BelongsToAWindowOfTheThread)
{
    HWND window = test::make_window(WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
    POINT at {};
    // No caret has been created yet, so there is nothing to move.
    EXPECT_FALSE(SetCaretPos(1, 2));
    EXPECT_TRUE(CreateCaret(window, nullptr, 0, 0));
    EXPECT_TRUE(SetCaretPos(3, 4));
    ASSERT_TRUE(GetCaretPos(&at));
    EXPECT_EQ(at.x, 3);
    EXPECT_EQ(at.y, 4);
    EXPECT_TRUE(ShowCaret(window));
    // A null window stands for whichever window of this thread owns the caret.
    EXPECT_TRUE(HideCaret(nullptr));
    EXPECT_FALSE(ShowCaret(reinterpret_cast<HWND>(0x1234)));
    // The window belongs to the main thread, so another thread may not create a caret in it.
    std::thread other([&] { EXPECT_FALSE(CreateCaret(window, nullptr, 1, 1)); });
    other.join();
    EXPECT_TRUE(DestroyCaret());
    EXPECT_FALSE(DestroyCaret());
    DestroyWindow(window);
}

TEST(Pen, LinesDrawWithTheCurrentPenUpToTheirEnd)
{
    Picture picture(10, 10);
    RECT all { 0, 0, 10, 10 };
    // The default pen is black, so a white ground is needed to tell drawn pixels from untouched
    // ones.
    FillRect(picture.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(GetObjectType(GetCurrentObject(picture.dc, OBJ_PEN)), OBJ_PEN);
    EXPECT_TRUE(MoveToEx(picture.dc, 2, 1, nullptr));
    // The end point is left out: the line from y = 1 to y = 6 colours rows 1 to 5, yet the current
    // position becomes 2, 6, as the MoveToEx below reports.
    EXPECT_TRUE(LineTo(picture.dc, 2, 6));
    EXPECT_EQ(GetPixel(picture.dc, 2, 1), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(picture.dc, 2, 5), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(picture.dc, 2, 6), RGB(255, 255, 255));
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ old = SelectObject(picture.dc, red);
    POINT previous {};
    MoveToEx(picture.dc, 0, 0, &previous);
    EXPECT_EQ(previous.x, 2);
    EXPECT_EQ(previous.y, 6);
    LineTo(picture.dc, 4, 4);
    EXPECT_EQ(GetPixel(picture.dc, 3, 3), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(picture.dc, 4, 4), RGB(255, 255, 255));
    // The null pen draws nothing, so the column crossed below must stay white.
    SelectObject(picture.dc, GetStockObject(NULL_PEN));
    MoveToEx(picture.dc, 8, 0, nullptr);
    LineTo(picture.dc, 8, 9);
    EXPECT_EQ(GetPixel(picture.dc, 8, 4), RGB(255, 255, 255));
    SelectObject(picture.dc, old);
    DeleteObject(red);
}

}
