// The system "Edit" class: single- and multi-line editing of wide text.
// The text is the window's own text; the rest of an edit window's state is
// kept here, per window, and touched only on the window's thread.

#include "platform/win32/edit.h"
#include "platform/win32/windows.h"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace win32::edit {

namespace {

// The range is half open: the characters from begin up to, but not including, end. For "ab\r\ncd"
// the lines are 0 to 2 and 4 to 6, so a break belongs to no line, while a line that was only
// wrapped ends exactly where the next one begins.
struct Line {
    std::size_t begin = 0; // in the text
    std::size_t end = 0;   // before the line break, if any
};

// There is one caret and no selection. The caret is an index into the window's text, scroll_x is
// in pixels, and first_line counts lines as lines_of gives them, wrapped ones included. The font
// handle is only borrowed: nothing here deletes it, and null stands for the system font.
struct Edit {
    HFONT font = nullptr;
    wchar_t password = 0;
    RECT format {};
    bool format_set = false;
    std::size_t caret = 0;
    int scroll_x = 0;
    int first_line = 0;
    bool focused = false;
};

// Guards the map, not the entries in it; an entry is used without the lock, by its window's
// thread.
std::mutex g_lock;
std::unordered_map<HWND, Edit>& edits()
{
    // Allocated once and never destroyed, so the map still exists for windows that go away while
    // the process exits. Callers hold g_lock.
    static auto* map = new std::unordered_map<HWND, Edit>;
    return *map;
}

/// The window's state; made on first use. Only the window's thread calls it.
Edit& state_of(HWND window)
{
    // An unordered_map keeps references to its elements valid when others are added or erased, so
    // the reference may be used after the guard is gone. It ends when WM_NCDESTROY erases the
    // entry.
    std::lock_guard guard(g_lock);
    return edits()[window];
}

DWORD style_of(HWND window)
{
    return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
}

bool multiline(HWND window)
{
    return (style_of(window) & ES_MULTILINE) != 0;
}

// Asks DefWindowProcW directly, so the call does not pass through edit_proc. The buffer has one
// place more than the length for the terminator, which the final resize drops again.
std::wstring text_of(HWND window)
{
    const auto length = static_cast<std::size_t>(DefWindowProcW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    DefWindowProcW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
    text.resize(length);
    return text;
}

// Goes past edit_proc on purpose: its WM_SETTEXT case would put the caret and the scrolling back
// to zero after each typed character.
void store_text(HWND window, const std::wstring& text)
{
    DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

RECT format_of(HWND window, const Edit& edit)
{
    // Without a rectangle from EM_SETRECT the client area is read anew each time, so the format
    // follows the window's size.
    if (edit.format_set)
        return edit.format;
    RECT client {};
    GetClientRect(window, &client);
    return client;
}

/// A memory DC with the window's font, for measuring.
class Measure {
public:
    explicit Measure(const Edit& edit)
        : m_dc(CreateCompatibleDC(nullptr))
    {
        m_old = SelectObject(m_dc, edit.font ? static_cast<HGDIOBJ>(edit.font) : GetStockObject(SYSTEM_FONT));
        TEXTMETRICW metrics {};
        GetTextMetricsW(m_dc, &metrics);
        // At least 1, because follow_caret and index_at divide by the line height.
        m_height = std::max<int>(metrics.tmHeight, 1);
    }
    ~Measure()
    {
        // The old font goes back in before the context is deleted, so edit.font is no longer
        // selected anywhere through this object.
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
    }
    // The object owns its device context; a copy would delete it a second time.
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

    // Width in pixels of the characters from begin up to end. An empty or reversed range gives 0,
    // which callers rely on when the caret lies before the start of the line found for it.
    int width(const std::wstring& text, std::size_t begin, std::size_t end) const
    {
        if (end <= begin)
            return 0;
        SIZE size {};
        GetTextExtentPoint32W(m_dc, text.c_str() + begin, static_cast<int>(end - begin), &size);
        return size.cx;
    }
    int line_height() const { return m_height; }

private:
    HDC m_dc;
    HGDIOBJ m_old;
    int m_height = 1;
};

/// What is shown: the text, or as many password characters.
std::wstring shown_text(HWND window, const Edit& edit, const std::wstring& text)
{
    // One mask character for each character of the text keeps both strings equally long, so a
    // caret or line index is valid in either. Multi-line fields are shown unmasked.
    if (edit.password && !multiline(window))
        return std::wstring(text.size(), edit.password);
    return text;
}

/// The text's lines: broken at "\r\n" (and a lone '\n'), and in a multi-line
/// field without horizontal scrolling also wrapped at the format width.
std::vector<Line> lines_of(HWND window, const std::wstring& text, const Measure& measure, int width)
{
    std::vector<Line> lines;
    // At least one line is returned on both paths, even for empty text, so callers may index the
    // result without checking.
    if (!multiline(window)) {
        lines.push_back(Line { 0, text.size() });
        return lines;
    }
    const bool wrap = !(style_of(window) & ES_AUTOHSCROLL);
    std::size_t begin = 0;
    while (true) {
        std::size_t end = text.find(L'\n', begin);
        const bool last = end == std::wstring::npos;
        if (last)
            end = text.size();
        std::size_t hard_end = end;
        if (!last && hard_end > begin && text[hard_end - 1] == L'\r')
            --hard_end;
        std::size_t at = begin;
        // Stops at a single remaining character, so a format narrower than one character puts one
        // on each line instead of looping for ever.
        while (wrap && measure.width(text, at, hard_end) > width && hard_end - at > 1) {
            // The longest head that fits, cut after its last space when it has one.
            std::size_t fit = at + 1;
            // The head starts with one character whether it fits or not and grows while the next
            // one still fits.
            while (fit < hard_end && measure.width(text, at, fit + 1) <= width)
                ++fit;
            // Cut after the last space of that head when there is one.
            const std::size_t space = text.rfind(L' ', fit - 1);
            // The space stays at the end of the upper line. With "ab cd" and room for four
            // characters, fit is 4 and the space is at 2, so the cut is 3: "ab " and then "cd". A
            // word longer than the line is cut at fit.
            std::size_t cut = space != std::wstring::npos && space >= at && space + 1 < fit ? space + 1 : fit;
            if (cut <= at)
                cut = fit;
            lines.push_back(Line { at, cut });
            at = cut;
        }
        lines.push_back(Line { at, hard_end });
        if (last)
            break;
        begin = end + 1;
    }
    return lines;
}

std::size_t line_of(const std::vector<Line>& lines, std::size_t index)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool next_starts_here = i + 1 < lines.size() && lines[i + 1].begin == index;
        if (index >= lines[i].begin && index <= lines[i].end && !next_starts_here)
            return i;
    }
    return lines.empty() ? 0 : lines.size() - 1;
}

int align_offset(HWND window, int line_width, int format_width)
{
    const DWORD style = style_of(window);
    // Never negative: a line wider than the format starts at its left edge whatever the alignment.
    if (style & ES_RIGHT)
        return std::max(format_width - line_width, 0);
    if (style & ES_CENTER)
        return std::max((format_width - line_width) / 2, 0);
    return 0;
}

/// Everything drawing and hit testing need, measured once.
struct Layout {
    // text is the window's own, shown is what gets measured and drawn; lines index both. It is a
    // snapshot, to be made again after the text, the font, the style or the format changes.
    std::wstring text;
    std::wstring shown;
    std::vector<Line> lines;
    RECT format {};
    int line_height = 1;
};

Layout layout(HWND window, const Edit& edit, const Measure& measure)
{
    Layout l;
    l.text = text_of(window);
    l.shown = shown_text(window, edit, l.text);
    l.format = format_of(window, edit);
    l.line_height = measure.line_height();
    l.lines = lines_of(window, l.shown, measure, l.format.right - l.format.left);
    return l;
}

/// The caret's place in client coordinates.
POINT caret_point(HWND window, const Edit& edit, const Layout& l, const Measure& measure)
{
    const std::size_t line = line_of(l.lines, edit.caret);
    const Line& where = l.lines[line];
    const int width = measure.width(l.shown, where.begin, where.end);
    // The line's alignment offset plus the width of the text before the caret, shifted left by the
    // scrolling. index_at undoes the same sum, so the two have to change together.
    const int x = l.format.left + align_offset(window, width, l.format.right - l.format.left)
        + measure.width(l.shown, where.begin, std::min(edit.caret, where.end)) - edit.scroll_x;
    const int y = l.format.top + (static_cast<int>(line) - edit.first_line) * l.line_height;
    return POINT { x, y };
}

/// Scrolls so that the caret shows, as the scrolling styles allow; places the system caret.
void follow_caret(HWND window, Edit& edit)
{
    Measure measure(edit);
    Layout l = layout(window, edit, measure);
    const int width = l.format.right - l.format.left;
    const DWORD style = style_of(window);
    // Callers may leave the caret past the end, as EM_SETSEL does with a large index; it is
    // brought back here before anything is measured up to it.
    edit.caret = std::min(edit.caret, l.text.size());
    if (style & ES_AUTOHSCROLL) {
        const Line& where = l.lines[line_of(l.lines, edit.caret)];
        const int x = measure.width(l.shown, where.begin, edit.caret);
        // Keeps the caret's one-pixel column within 0 to width - 1. With a width of 100 and the
        // caret at 130, scroll_x becomes 31 and the caret shows at 99.
        if (x - edit.scroll_x > width - 1)
            edit.scroll_x = x - width + 1;
        if (x < edit.scroll_x)
            edit.scroll_x = x;
    } else {
        edit.scroll_x = 0;
    }
    // At least one line counts as visible, even when the format is lower than a line.
    const int visible = std::max((l.format.bottom - l.format.top) / l.line_height, 1);
    const int line = static_cast<int>(line_of(l.lines, edit.caret));
    if (style & ES_AUTOVSCROLL) {
        if (line >= edit.first_line + visible)
            edit.first_line = line - visible + 1;
        if (line < edit.first_line)
            edit.first_line = line;
    }
    // Needed when the text has become shorter than the scrolled position, for example after
    // deleting lines.
    edit.first_line = std::clamp(edit.first_line, 0, std::max(static_cast<int>(l.lines.size()) - 1, 0));
    // The system caret is created in WM_SETFOCUS and destroyed in WM_KILLFOCUS, so it is moved
    // only in between.
    if (edit.focused) {
        const POINT at = caret_point(window, edit, l, measure);
        SetCaretPos(at.x, at.y);
    }
}

/// Whether the text fits where the styles give no room to scroll.
bool fits(HWND window, const Edit& edit, const std::wstring& text)
{
    // Only typed characters are tested this way; WM_SETTEXT and deletions are not.
    const DWORD style = style_of(window);
    Measure measure(edit);
    const RECT format = format_of(window, edit);
    const std::wstring shown = shown_text(window, edit, text);
    if (!(style & ES_MULTILINE))
        return (style & ES_AUTOHSCROLL) || measure.width(shown, 0, shown.size()) <= format.right - format.left;
    if (style & ES_AUTOVSCROLL)
        return true;
    const std::size_t count = lines_of(window, shown, measure, format.right - format.left).size();
    // The first line is allowed even where the format is lower than one line; otherwise nothing
    // could be typed there.
    return static_cast<int>(count) * measure.line_height() <= std::max<int>(format.bottom - format.top, measure.line_height());
}

void notify_change(HWND window)
{
    // The message is sent, not posted, so the parent handles it before this returns and may call
    // back into the window meanwhile.
    HWND parent = GetParent(window);
    if (!parent)
        return;
    const auto id = static_cast<WORD>(GetWindowLongPtrW(window, GWLP_ID));
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), reinterpret_cast<LPARAM>(window));
}

void changed(HWND window, Edit& edit, std::wstring text, std::size_t caret)
{
    // The order matters: follow_caret reads the text back from the window, so it has to be stored
    // first, and the parent is told last, when text, caret and scrolling agree.
    store_text(window, text);
    edit.caret = caret;
    follow_caret(window, edit);
    InvalidateRect(window, nullptr, TRUE);
    notify_change(window);
}

/// The text index nearest to a client point.
std::size_t index_at(HWND window, const Edit& edit, POINT point)
{
    Measure measure(edit);
    Layout l = layout(window, edit, measure);
    // A point above or below the field gives a line outside the visible ones, which is how
    // dragging past an edge scrolls once follow_caret runs.
    int line = edit.first_line + (point.y - l.format.top) / l.line_height;
    line = std::clamp(line, 0, static_cast<int>(l.lines.size()) - 1);
    const Line& where = l.lines[static_cast<std::size_t>(line)];
    const int width = measure.width(l.shown, where.begin, where.end);
    const int x = point.x - l.format.left - align_offset(window, width, l.format.right - l.format.left) + edit.scroll_x;
    std::size_t best = where.begin;
    // Compares x with the edge before each character of the line and after the last one. On a tie
    // the earlier index stays, since only a smaller distance replaces it.
    int best_distance = std::abs(x);
    for (std::size_t i = where.begin + 1; i <= where.end; ++i) {
        const int distance = std::abs(measure.width(l.shown, where.begin, i) - x);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

/// The caret one line up (-1) or down (+1), at the nearest place to its present x.
std::size_t vertical(HWND window, const Edit& edit, int direction)
{
    Measure measure(edit);
    Layout l = layout(window, edit, measure);
    const int line = static_cast<int>(line_of(l.lines, edit.caret)) + direction;
    if (line < 0 || line >= static_cast<int>(l.lines.size()))
        return edit.caret;
    POINT at = caret_point(window, edit, l, measure);
    // index_at adds first_line to the row it finds. With first_line at 0 in the copy and y at line
    // times the line height, the row comes out as exactly the wanted line, even one that is
    // scrolled out of view.
    Edit moved = edit;
    moved.first_line = 0;
    at.y = l.format.top + line * l.line_height;
    return index_at(window, moved, at);
}

void draw(HWND window, Edit& edit, HDC dc)
{
    RECT client {};
    GetClientRect(window, &client);
    // The default colours are set before WM_CTLCOLOREDIT is sent, so that the parent can replace
    // them in the same device context. Without a brush from the parent the background is white.
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    HBRUSH brush = nullptr;
    if (HWND parent = GetParent(window))
        brush = reinterpret_cast<HBRUSH>(
            SendMessageW(parent, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)));
    FillRect(dc, &client, brush ? brush : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    Measure measure(edit);
    Layout l = layout(window, edit, measure);
    HGDIOBJ old_font = SelectObject(dc, edit.font ? static_cast<HGDIOBJ>(edit.font) : GetStockObject(SYSTEM_FONT));
    // Transparent, so the text does not paint its own background over the parent's brush.
    const int old_mode = SetBkMode(dc, TRANSPARENT);
    const int width = l.format.right - l.format.left;
    for (std::size_t i = static_cast<std::size_t>(std::max(edit.first_line, 0)); i < l.lines.size(); ++i) {
        const int y = l.format.top + (static_cast<int>(i) - edit.first_line) * l.line_height;
        if (y >= l.format.bottom)
            break;
        // The line's x is found as in caret_point, so the caret stands between the drawn
        // characters.
        const Line& line = l.lines[i];
        const int line_width = measure.width(l.shown, line.begin, line.end);
        const int x = l.format.left + align_offset(window, line_width, width) - edit.scroll_x;
        ExtTextOutW(dc, x, y, ETO_CLIPPED, &l.format, l.shown.c_str() + line.begin,
            static_cast<UINT>(line.end - line.begin), nullptr);
    }
    SetBkMode(dc, old_mode);
    SelectObject(dc, old_font);
}

/// One character typed; false when refused.
bool type(HWND window, Edit& edit, wchar_t c)
{
    const DWORD style = style_of(window);
    std::wstring text = text_of(window);
    std::size_t caret = std::min(edit.caret, text.size());
    if (c == L'\b') {
        if (caret == 0)
            return false;
        std::size_t from = caret - 1;
        // A "\r\n" goes as one: in "a\r\n" with the caret at 3, from moves from 2 to 1 and both
        // characters are erased.
        if (from > 0 && text[from] == L'\n' && text[from - 1] == L'\r')
            --from;
        text.erase(from, caret - from);
        changed(window, edit, std::move(text), from);
        return true;
    }
    std::wstring insert(1, c);
    if (c == L'\r' || c == L'\n') {
        if (!(style & ES_MULTILINE))
            return false;
        insert = L"\r\n";
    } else if (c == L'\t') {
        if (!(style & ES_MULTILINE))
            return false;
    } else if (c < 0x20 || c == 0x7F) {
        // Other control characters are refused. Enter and Tab were handled above, so in a
        // multi-line field ES_NUMBER does not keep them out.
        return false;
    } else if ((style & ES_NUMBER) && !(c >= L'0' && c <= L'9')) {
        return false;
    }
    text.insert(caret, insert);
    // Tried on the local copy; when it does not fit, the window's text and caret are still
    // untouched.
    if (!fits(window, edit, text))
        return false;
    changed(window, edit, std::move(text), caret + insert.size());
    return true;
}

void key(HWND window, Edit& edit, WPARAM code)
{
    std::wstring text = text_of(window);
    std::size_t caret = std::min(edit.caret, text.size());
    // step_back and step_on treat "\r\n" as one step, so the arrow keys do not stop between the
    // two characters.
    auto step_back = [&](std::size_t at) {
        if (at == 0)
            return at;
        return at >= 2 && text[at - 1] == L'\n' && text[at - 2] == L'\r' ? at - 2 : at - 1;
    };
    auto step_on = [&](std::size_t at) {
        if (at >= text.size())
            return at;
        return text[at] == L'\r' && at + 1 < text.size() && text[at + 1] == L'\n' ? at + 2 : at + 1;
    };
    switch (code) {
    case VK_LEFT:
        edit.caret = step_back(caret);
        break;
    case VK_RIGHT:
        edit.caret = step_on(caret);
        break;
    case VK_UP:
    case VK_DOWN:
        edit.caret = vertical(window, edit, code == VK_UP ? -1 : 1);
        break;
    case VK_HOME:
    case VK_END: {
        Measure measure(edit);
        Layout l = layout(window, edit, measure);
        const Line& line = l.lines[line_of(l.lines, caret)];
        edit.caret = code == VK_HOME ? line.begin : line.end;
        break;
    }
    case VK_DELETE: {
        const std::size_t end = step_on(caret);
        if (end == caret)
            return;
        text.erase(caret, end - caret);
        // changed has already followed the caret and asked for painting, hence the return instead
        // of the break.
        changed(window, edit, std::move(text), caret);
        return;
    }
    default:
        // Keys not handled here neither scroll nor repaint.
        return;
    }
    follow_caret(window, edit);
    InvalidateRect(window, nullptr, TRUE);
}

}

LRESULT edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Handled before state_of, which would otherwise make a new entry for a window that is going
    // away.
    if (message == WM_NCDESTROY) {
        {
            std::lock_guard guard(g_lock);
            edits().erase(window);
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    Edit& edit = state_of(window);
    switch (message) {
    case WM_CREATE:
        if (style_of(window) & ES_PASSWORD)
            edit.password = L'*';
        edit.caret = 0;
        return 0;
    case WM_SETTEXT: {
        // The new text is stored first, then the position reset, since follow_caret measures the
        // stored text. Only a single-line field reports EN_CHANGE here.
        const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
        edit.caret = 0;
        edit.scroll_x = 0;
        edit.first_line = 0;
        follow_caret(window, edit);
        InvalidateRect(window, nullptr, TRUE);
        if (!multiline(window))
            notify_change(window);
        return result;
    }
    case WM_SETFONT:
        edit.font = reinterpret_cast<HFONT>(wparam);
        // A new font changes widths, wrapping and line height, so the scrolling is worked out
        // again.
        follow_caret(window, edit);
        if (LOWORD(static_cast<DWORD>(lparam)))
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(edit.font);
    case EM_SETRECT:
    case EM_SETRECTNP:
        // A null rectangle returns the field to its client area. EM_SETRECTNP differs only in not
        // asking for a repaint.
        if (lparam) {
            edit.format = *reinterpret_cast<const RECT*>(lparam);
            edit.format_set = true;
        } else {
            edit.format_set = false;
        }
        follow_caret(window, edit);
        if (message == EM_SETRECT)
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case EM_GETRECT:
        if (lparam)
            *reinterpret_cast<RECT*>(lparam) = format_of(window, edit);
        return 0;
    case EM_SETPASSWORDCHAR:
        edit.password = static_cast<wchar_t>(wparam);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case EM_GETPASSWORDCHAR:
        return static_cast<LRESULT>(edit.password);
    case EM_GETSEL: {
        // With no selection, start and end are both the caret. The pointers receive 32 bits each,
        // the return value the low 16 bits of both.
        const auto at = static_cast<DWORD>(edit.caret);
        if (wparam)
            *reinterpret_cast<DWORD*>(wparam) = at;
        if (lparam)
            *reinterpret_cast<DWORD*>(lparam) = at;
        return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(at), static_cast<WORD>(at)));
    }
    case EM_SETSEL:
        // Only the end in lparam is used, and a negative one means the end of the text.
        edit.caret = lparam < 0 ? text_of(window).size() : static_cast<std::size_t>(lparam);
        follow_caret(window, edit);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case EM_GETLINECOUNT: {
        Measure measure(edit);
        return static_cast<LRESULT>(layout(window, edit, measure).lines.size());
    }
    case EM_GETFIRSTVISIBLELINE:
        return edit.first_line;
    case WM_CHAR:
        type(window, edit, static_cast<wchar_t>(wparam));
        return 0;
    case WM_KEYDOWN:
        key(window, edit, wparam);
        return 0;
    case WM_LBUTTONDOWN:
        // The focus is asked for before follow_caret, which places the system caret only in a
        // focused field. The capture keeps the mouse moves coming when the drag leaves the window.
        SetFocus(window);
        SetCapture(window);
        edit.caret = index_at(window, edit, POINT { GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam) });
        follow_caret(window, edit);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_MOUSEMOVE:
        if ((wparam & MK_LBUTTON) && GetCapture() == window) {
            edit.caret = index_at(window, edit, POINT { GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam) });
            follow_caret(window, edit);
            InvalidateRect(window, nullptr, TRUE);
        }
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == window)
            ReleaseCapture();
        return 0;
    case WM_SETFOCUS: {
        // The flag and the caret must both exist before follow_caret places it; a new caret is
        // hidden until ShowCaret.
        edit.focused = true;
        Measure measure(edit);
        CreateCaret(window, nullptr, 1, measure.line_height());
        follow_caret(window, edit);
        ShowCaret(window);
        return 0;
    }
    case WM_KILLFOCUS:
        edit.focused = false;
        DestroyCaret();
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased: draw fills the whole client area itself, and erasing
        // first would only flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint {};
        HDC dc = BeginPaint(window, &paint);
        if (dc)
            draw(window, edit, dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_PRINTCLIENT:
        if (wparam && (lparam & PRF_CLIENT))
            draw(window, edit, reinterpret_cast<HDC>(wparam));
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

}
