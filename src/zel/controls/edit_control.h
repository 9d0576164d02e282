#pragma once

#include "src/zel/controls/control.h"
#include "src/zel/controls/windowed_facet.h"
#include "src/zel/font.h"

#include <atomic>
#include <memory>
#include <string>

namespace zel {

/// A text field of the scene: the setters store their values and apply them
/// to the window once it exists; the field's picture is a facet. Listeners
/// run on the GUI thread: key down as function(context, virtual-key code),
/// set focus and kill focus as function(context).
class KAV_EXPORT EditControl : public virtual Facet, public virtual Control {
public:
    using key_listener = void (*)(void* context, int virtual_key);
    using focus_listener = void (*)(void* context);

    ~EditControl() override;

    virtual void set_style(unsigned long bits) = 0;
    virtual unsigned long get_style() = 0;
    /// Null stores the empty text.
    virtual void set_text(const wchar_t* text) = 0;
    /// The window's text (the last text set while there is no window); valid until the next call.
    virtual const wchar_t* get_text() = 0;
    virtual void set_int(int value) = 0;
    /// The leading integer of the text; 0 when it has none.
    virtual int get_int() = 0;
    virtual void set_float(float value) = 0;
    virtual float get_float() = 0;
    /// The masking character; 0 shows the text.
    virtual void set_pswdchar(wchar_t c) = 0;
    virtual void set_font(const logical_font& font) = 0;
    /// The first argument is ignored; the others are taken from their low bytes.
    virtual void set_txt_color(int alpha, int red, int green, int blue) = 0;
    virtual void set_bkg_color(int alpha, int red, int green, int blue) = 0;
    virtual long get_line_height() = 0;
    /// Asks the GUI thread to give the field the keyboard focus.
    virtual void set_focus() = 0;
    virtual void reg_key_down_listener(void* context, void* function);
    virtual void reg_set_focus_listener(void* context, void* function);
    virtual void reg_kill_focus_listener(void* context, void* function);

protected:
    enum listener_event : std::size_t { key_down_event, set_focus_event, kill_focus_event };
    listener_table<3> m_listeners;
};

/// The text field over the system "Edit" window, held in a plain container
/// window that is a child of the application's main window.
class KAV_EXPORT EditControlWin32 : public EditControl, public WindowedFacet {
public:
    /// Style bits: 0x02 right, 0x04 centre, 0x08 digits only, 0x10 password,
    /// 0x20 multi-line, 0x40 horizontal and 0x80 vertical scrolling.
    EditControlWin32();
    ~EditControlWin32() override;

    bool create(long x, long y, long w, long h) override;
    void destroy() override;

    void set_style(unsigned long bits) override;
    unsigned long get_style() override { return m_style; }
    void set_text(const wchar_t* text) override;
    const wchar_t* get_text() override;
    void set_int(int value) override;
    int get_int() override;
    void set_float(float value) override;
    float get_float() override;
    void set_pswdchar(wchar_t c) override;
    void set_font(const logical_font& font) override;
    void set_txt_color(int alpha, int red, int green, int blue) override;
    void set_bkg_color(int alpha, int red, int green, int blue) override;
    /// A line of the font the field draws with: its height, descent and
    /// external leading; 0 before the field is created.
    long get_line_height() override;
    void set_focus() override;
    /// Puts the text on the clipboard; false for a password field, whose text stays private.
    bool copy_to_clipboard() const override;

    void on_paint() override;
    bool process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
    void on_topleft_change() override;
    void on_size_change() override;
    void on_visible_change() override;
    void on_depth_change() override;

    HWND container() const { return m_container.hwnd(); }
    /// The window style the bits give (without the child, visible and clip-siblings bits).
    static DWORD window_style(unsigned long bits);

private:
    /// The container's handling: change notices, painting nothing, the field's colours.
    class Container final : public WindowPart {
    public:
        explicit Container(EditControlWin32& owner) : m_owner(owner) { }
        ~Container() override { unsubclass(); }
        bool process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

    private:
        EditControlWin32& m_owner;
    };

    HWND edit_window() const { return static_cast<HWND>(const_cast<EditControlWin32*>(this)->get_window()); }
    /// Makes the font from the stored description and gives it to the window, deleting the previous one after.
    void apply_font();
    /// The text metrics of the font the window draws with (the capture's own
    /// while it has been given none); false before the window exists.
    bool line_metrics(TEXTMETRICW& metrics) const;

    bool m_caret_shown = false;
    /// Set by the caller's thread, read by the GUI thread's painting.
    std::atomic<long> m_caret_height = 0;
    std::wstring m_text;
    wchar_t m_password = L'*';
    unsigned long m_style = 0x41;
    DWORD m_window_style = ES_AUTOHSCROLL;
    Container m_container { *this };
    LOGFONTA m_font {};
    COLORREF m_text_colour = CLR_INVALID;
    COLORREF m_background_colour = CLR_INVALID;
    bool m_in_focus_listener = false;
    HFONT m_font_object = nullptr;
    /// The font the window was given (m_font_object once given); null while it draws with its own.
    HFONT m_window_font = nullptr;
    HBRUSH m_brush = nullptr;
    COLORREF m_brush_colour = CLR_INVALID;
};

/// A new text field.
KAV_EXPORT std::shared_ptr<EditControl> create_edit_control();

/// The text _gcvt gives for the value with that many significant digits:
/// fixed notation (always with its decimal point, trailing zeros dropped) for
/// decimal exponents from -1 to digits - 1, otherwise a mantissa with its
/// point and an exponent of at least three digits.
KAV_EXPORT std::string gcvt_text(double value, int digits);

}
