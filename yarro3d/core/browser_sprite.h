#pragma once

// An ActiveX sprite whose control is always the web browser control: HTML
// pages over the 3D picture, the browser's events by name, and calls of
// the control's methods, the page's script functions and script text.

#include "yarro3d/core/activex_sprite.h"

namespace yarro3d {

class KAV_EXPORT browser_sprite : public activex_sprite {
public:
    browser_sprite(HWND parent, iactivex_handler* handler);

    using activex_sprite::create_control;
    /// Makes a hidden child window of parent at rect (or, with adopt, takes
    /// parent itself; rect may then be null) and creates the browser in it.
    bool create_control(HWND parent, const RECT* rect, bool adopt);
    /// The browser's document (its Document property), with a reference; null when none.
    IDispatch* get_document();

    /// A browser method, else (by name) a function of the page's script, or
    /// for "execScript" the script text run in the page.
    HRESULT call(const wchar_t* name, int32_t count, VARIANT* arguments, VARIANT* result) override;
};

} // namespace yarro3d
