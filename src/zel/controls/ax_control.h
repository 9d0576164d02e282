#pragma once

#include "platform/com/atlhost.h"
#include "platform/com/com_ptr.h"
#include "src/rtl/tmpfile.h"
#include "src/zel/controls/control.h"
#include "src/zel/controls/windowed_facet.h"

#include <mutex>
#include <string>
#include <vector>

namespace zel::ax {

class axControl;
class paint_hooks_access;

/// The "external" object a hosted control's scripts call into: every member
/// name gets the next identifier the first time it is asked for, and a call
/// goes to the owner's external callback. It lives as long as its control and
/// counts no references.
class KAV_EXPORT axExternal final : public IDispatch {
public:
    explicit axExternal(axControl& owner) : m_owner(owner) { }
    axExternal(const axExternal&) = delete;
    axExternal& operator=(const axExternal&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
        EXCEPINFO* exception, UINT* argument_error) override;

private:
    axControl& m_owner;
    std::mutex m_lock;
    std::vector<std::wstring> m_names;
};

/// The host window's own handling: it never paints, ignores clicks on itself
/// and is never activated by the mouse.
class KAV_EXPORT axHostWindow final : public WindowPart {
public:
    ~axHostWindow() override { unsubclass(); }
    bool process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
};

/// One ActiveX control, named by its ProgID, in a host window ("AtlAxWin71")
/// that is a child of the application's main window, shown in the scene as a
/// windowed facet over the control's own inner window (found by its window
/// class). Scripts reach the control through its dispatch interface, and the
/// control reaches the scene through the external object.
class KAV_EXPORT axControl : public WindowedFacet, public virtual Control {
public:
    /// Both names must outlive the object. The facet starts hidden.
    axControl(const char* prog_id, const char* inner_class);
    ~axControl() override;

    /// Makes the host window and the control on the GUI thread; false when the host window could not be made.
    bool create(long x, long y, long w, long h) override;
    void destroy() override;
    /// Invokes the method with copies of the arguments (strings as new OLE strings), holding the capture lock.
    long call(const wchar_t* name, int argc, plix::ML_VARIANT* args, plix::ML_VARIANT* result) override;
    long set(const wchar_t* name, plix::ML_VARIANT* value) override;
    long get(const wchar_t* name, plix::ML_VARIANT* value) override;

    /// Has the control draw itself into the capture (GUI thread).
    void on_paint() override;
    /// Subclasses the first window of the inner class under the host window; nothing when there is none.
    void attach_control_window();
    /// After the host made the control: where derived controls connect their events.
    virtual void after_host_create() { }
    /// Before the host window closes.
    virtual void before_host_destroy() { }

    void on_topleft_change() override;
    void on_size_change() override;
    void on_visible_change() override;
    void on_depth_change() override;

    HWND host_window() const { return m_host.hwnd(); }
    com::ComPtr<IUnknown> control() const { return m_control; }
    axExternal& external() { return m_external; }
    /// Set when a new picture is in the capture and not yet copied to a texture.
    bool picture_ready() const { return m_picture_ready; }
    /// A picture made ready has the next frame drawn, which copies it.
    void set_picture_ready(bool ready);

protected:
    friend class paint_hooks_access;

    /// Closes the host window after letting the control go.
    void close_host();
    /// Deletes the DC of an intercepted paint.
    void release_paint_dc();

    axExternal m_external;
    com::ComPtr<IUnknown> m_control;
    com::ComPtr<IViewObject> m_view;
    axHostWindow m_host;
    const char* m_prog_id;
    const char* m_inner_class;
    kav::TmpFile m_tmp_file;
    HDC m_paint_dc = nullptr;
    HBITMAP m_paint_bitmap = nullptr;
    HGDIOBJ m_paint_old = nullptr;
};

/// Process-wide redirection of ScrollDC, BeginPaint, EndPaint, GetDCEx and
/// ReleaseDC for the inner windows of registered controls (the web
/// browsers), installed while at least one is registered: their painting can
/// happen only inside WM_PAINT, and lands in their capture.
class KAV_EXPORT paint_hooks {
public:
    static void add(axControl* control);
    static void remove(axControl* control);
    /// Registered controls now.
    static int count();
};

}
