// The video renderer: RGB32 or RGB24 frames shown in a window of its own,
// which is made a child of the owner the host gives (IVideoWindow). Each
// frame is kept when its time comes and painted, stretched to the window,
// on WM_PAINT on the window's thread.

#include "platform/com/class_table.h"
#include "platform/dshow/renderer.h"
#include "platform/win32/windows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace dshow {

namespace {

// The name under which register_class registers the class and put_Owner creates the window; both
// must use the same one.
constexpr wchar_t window_class[] = L"VideoRendererWindow";
// Window property that holds the renderer's pointer. window_proc finds its object through it, so a
// window without the property gets default handling only.
constexpr wchar_t renderer_property[] = L"dshow.video_renderer";
/// Posted to the window when a new frame is to be shown.
constexpr UINT WM_NEW_FRAME = WM_USER + 0x200;
/// Posted to the window to show it when the graph leaves the stopped state.
constexpr UINT WM_AUTO_SHOW = WM_USER + 0x201;
// Limits on a picture, checked together: 8192 x 2048 is exactly max_pixels and passes, while 8192
// x 2049 is refused though both sides are within max_side.
constexpr LONG max_side = 8192;
constexpr int64_t max_pixels = 4096 * 4096;

// Bytes in a stored row, padded to a multiple of four as DIB rows are. A 24-bit row of 5 pixels
// has 120 bits, is rounded up to 128 and takes 16 bytes.
LONG row_pitch(LONG width, int bits) { return ((width * bits + 31) & ~31) / 8; }

// Frames come in through keep, which copies them to m_frame and posts a message; the window's
// thread takes them out through window_proc, paint and fill. The two sides meet only in the state
// under m_frame_lock and in the atomic members. There is a window only while an owner is set, and
// frames that arrive without one are still kept, so a window made later can paint the latest.
class VideoRenderer final : public CTimedRenderer, public IVideoWindow, public IBasicVideo {
public:
    VideoRenderer()
        : CTimedRenderer(L"Video Renderer", CLSID_VideoRenderer)
    {
    }

    // The filter base and both control interfaces each bring their own IUnknown methods.
    // Overriding them here sends every call to the one reference count of the filter.
    HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IVideoWindow)
            return GetInterface(static_cast<IVideoWindow*>(this), object);
        if (riid == IID_IBasicVideo)
            return GetInterface(static_cast<IBasicVideo*>(this), object);
        return CTimedRenderer::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        // The format block's presence and size are checked before it is read as a VIDEOINFOHEADER.
        if (type->majortype != MEDIATYPE_Video || type->formattype != FORMAT_VideoInfo || !type->pbFormat
            || type->cbFormat < sizeof(VIDEOINFOHEADER))
            return S_FALSE;
        const BITMAPINFOHEADER& header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
        // Zero marks a subtype that is not taken. The bit count in the header must also agree with
        // the subtype, because keep and fill compute row sizes and pixel steps from the header
        // alone.
        const int bits = type->subtype == MEDIASUBTYPE_RGB32 ? 32 : type->subtype == MEDIASUBTYPE_RGB24 ? 24 : 0;
        const LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
        // The product is formed in 64 bits. These bounds also keep row_pitch and the frame size
        // within the range of LONG.
        if (bits == 0 || header.biBitCount != bits || header.biWidth <= 0 || height <= 0 || header.biWidth > max_side
            || height > max_side || int64_t(header.biWidth) * height > max_pixels)
            return S_FALSE;
        return S_OK;
    }

    HRESULT OnConnect(const CMediaType& type) override
    {
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        std::lock_guard lock(m_frame_lock);
        m_header = info->bmiHeader;
        m_frame_time = info->AvgTimePerFrame;
        // fill indexes m_frame by the sizes in m_header, so a frame of the former format must not
        // outlive the header it was stored under.
        m_frame.clear();
        return S_OK;
    }
    void OnDisconnect() override
    {
        std::lock_guard lock(m_frame_lock);
        // A zero width stands for not connected: the IBasicVideo getters then fail, keep drops
        // samples and fill paints black.
        m_header = {};
        m_frame.clear();
    }

    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        keep(sample);
        return S_OK;
    }
    // A cued frame takes the same path as a rendered one, so its picture can appear before
    // DoRenderSample is called.
    void OnCueSample(IMediaSample* sample) override { keep(sample); }
    void OnStateChanged(FILTER_STATE state) override
    {
        std::lock_guard lock(m_frame_lock);
        // The window is shown once for each time the graph leaves the stopped state. Going between
        // paused and running does not show it again, so a host that hid it meanwhile keeps it
        // hidden. Without a window the flag stays false.
        if (state == State_Stopped)
            m_auto_shown = false;
        else if (!m_auto_shown && m_window) {
            m_auto_shown = true;
            // Posted rather than called, so that ShowWindow runs on the window's thread and not
            // under the lock held here.
            PostMessageW(m_window, WM_AUTO_SHOW, 0, 0);
        }
    }

    // IVideoWindow
    HRESULT put_Owner(OAHWND owner) override
    {
        HWND parent = reinterpret_cast<HWND>(owner);
        if (parent && !IsWindow(parent))
            return E_INVALIDARG;
        // A change of owner makes a new window instead of moving the old one. With a null owner
        // the old window goes and none replaces it.
        destroy_window();
        m_owner = parent;
        if (!parent)
            return S_OK;
        register_class();
        // The window starts hidden whatever the style says. Messages sent during creation find no
        // property yet and get default handling.
        HWND made = CreateWindowExW(0, window_class, L"ActiveMovie Window",
            static_cast<DWORD>(m_style & ~WS_VISIBLE) | WS_CHILD, m_place.left, m_place.top,
            m_place.right - m_place.left, m_place.bottom - m_place.top, parent, nullptr, nullptr, nullptr);
        if (!made)
            return E_FAIL;
        SetPropW(made, renderer_property, static_cast<HANDLE>(this));
        std::lock_guard lock(m_frame_lock);
        m_window = made;
        // A request posted to the former window may never have been handled. Were the flag left
        // set, keep would post nothing to the new window.
        m_frame_posted = false;
        // Joining a graph that already plays shows the window as a state change would.
        if (state() != State_Stopped) {
            m_auto_shown = true;
            PostMessageW(m_window, WM_AUTO_SHOW, 0, 0);
        }
        return S_OK;
    }
    HRESULT get_Owner(OAHWND* owner) override
    {
        if (!owner)
            return E_POINTER;
        *owner = reinterpret_cast<OAHWND>(m_owner);
        return S_OK;
    }
    HRESULT put_WindowStyle(LONG style) override
    {
        // Visibility is changed through put_Visible only.
        m_style = (static_cast<DWORD>(style) & ~WS_VISIBLE) | WS_CHILD;
        // The live window's own visible bit is carried over, so a new style neither hides a shown
        // window nor shows a hidden one.
        if (HWND window = current_window()) {
            const DWORD visible = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_VISIBLE;
            SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(m_style | visible));
        }
        return S_OK;
    }
    HRESULT get_WindowStyle(LONG* style) override
    {
        if (!style)
            return E_POINTER;
        // With a window the live style is returned, including WS_VISIBLE; without one, the style
        // the next window will be made with.
        HWND window = current_window();
        *style = static_cast<LONG>(window ? static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) : m_style);
        return S_OK;
    }
    HRESULT put_MessageDrain(OAHWND drain) override
    {
        m_drain = reinterpret_cast<HWND>(drain);
        return S_OK;
    }
    HRESULT get_MessageDrain(OAHWND* drain) override
    {
        if (!drain)
            return E_POINTER;
        *drain = reinterpret_cast<OAHWND>(m_drain.load());
        return S_OK;
    }
    HRESULT put_Visible(LONG visible) override
    {
        // Only the two automation values pass, and OATRUE is -1, so a plain 1 is refused.
        if (visible != OATRUE && visible != OAFALSE)
            return E_INVALIDARG;
        HWND window = current_window();
        if (!window)
            return VFW_E_NOT_CONNECTED;
        // SW_SHOWNA shows the window without activating it, which leaves the focus where the host
        // has it.
        ShowWindow(window, visible == OATRUE ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    HRESULT get_Visible(LONG* visible) override
    {
        if (!visible)
            return E_POINTER;
        HWND window = current_window();
        *visible = window && IsWindowVisible(window) ? OATRUE : OAFALSE;
        return S_OK;
    }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override
    {
        if (width < 0 || height < 0)
            return E_INVALIDARG;
        // Kept as edges, and kept even without a window, since put_Owner creates the next one from
        // it. Left 10 and width 320 give right 330, and GetWindowPosition subtracts to return 320.
        m_place = { left, top, left + width, top + height };
        if (HWND window = current_window())
            MoveWindow(window, left, top, width, height, TRUE);
        return S_OK;
    }
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override
    {
        if (!left || !top || !width || !height)
            return E_POINTER;
        *left = m_place.left;
        *top = m_place.top;
        *width = m_place.right - m_place.left;
        *height = m_place.bottom - m_place.top;
        return S_OK;
    }

    // IBasicVideo
    HRESULT get_AvgTimePerFrame(REFERENCE_TIME* time) override
    {
        if (!time)
            return E_POINTER;
        std::lock_guard lock(m_frame_lock);
        if (m_header.biWidth == 0)
            return VFW_E_NOT_CONNECTED;
        *time = m_frame_time;
        return S_OK;
    }
    HRESULT GetVideoSize(LONG* width, LONG* height) override
    {
        if (!width || !height)
            return E_POINTER;
        std::lock_guard lock(m_frame_lock);
        if (m_header.biWidth == 0)
            return VFW_E_NOT_CONNECTED;
        *width = m_header.biWidth;
        *height = m_header.biHeight < 0 ? -m_header.biHeight : m_header.biHeight;
        return S_OK;
    }

private:
    // Runs while the members are still alive, and takes the property away so that window_proc can
    // no longer reach this object.
    ~VideoRenderer() override { destroy_window(); }

    static void register_class()
    {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof(wc);
        // The class is registered once for the process; later owners and other renderers find it
        // here.
        if (GetClassInfoExW(nullptr, window_class, &wc))
            return;
        wc.lpfnWndProc = &VideoRenderer::window_proc;
        wc.lpszClassName = window_class;
        RegisterClassExW(&wc);
    }

    HWND current_window()
    {
        std::lock_guard lock(m_frame_lock);
        return m_window;
    }

    void destroy_window()
    {
        HWND window = nullptr;
        {
            std::lock_guard lock(m_frame_lock);
            // The handle is taken out under the lock, but the window is destroyed after it is
            // released: calls on a window can run window_proc, which takes this same non-recursive
            // lock.
            window = std::exchange(m_window, nullptr);
        }
        if (window && IsWindow(window)) {
            // Goes before DestroyWindow, so the messages of destruction get default handling and
            // do not touch the renderer.
            RemovePropW(window, renderer_property);
            DestroyWindow(window);
        }
    }

    /// Keeps the sample's picture and asks the window to show it.
    void keep(IMediaSample* sample)
    {
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || !data)
            return;
        std::lock_guard lock(m_frame_lock);
        const LONG height = m_header.biHeight < 0 ? -m_header.biHeight : m_header.biHeight;
        const size_t needed = size_t(row_pitch(m_header.biWidth, m_header.biBitCount)) * height;
        // Short samples are dropped whole and the former picture stays, because fill reads every
        // row without checking. A 4 x 2 RGB24 frame needs 2 rows of 12 bytes, 24 in all.
        if (needed == 0 || sample->GetActualDataLength() < static_cast<LONG>(needed))
            return;
        m_frame.assign(data, data + needed);
        // One request at a time: a window whose thread is busy gets no backlog.
        if (m_window && !m_frame_posted.exchange(true))
            PostMessageW(m_window, WM_NEW_FRAME, 0, 0);
    }

    /// Paints the latest frame stretched over the client area.
    void paint(HWND window)
    {
        PAINTSTRUCT ps {};
        // BeginPaint and EndPaint must run even when nothing is drawn: they validate the window,
        // which would otherwise keep getting WM_PAINT.
        HDC dc = BeginPaint(window, &ps);
        RECT client {};
        GetClientRect(window, &client);
        const LONG width = client.right, height = client.bottom;
        if (dc && width > 0 && height > 0) {
            BITMAPINFO info {};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = width;
            // A negative height makes the bitmap top-down, the row order in which fill writes. At
            // 32 bits its rows have no padding.
            info.bmiHeader.biHeight = -height;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            void* bits = nullptr;
            HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            if (bitmap && bits) {
                fill(static_cast<uint32_t*>(bits), width, height);
                HDC memory = CreateCompatibleDC(dc);
                HGDIOBJ previous = SelectObject(memory, bitmap);
                BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
                // A bitmap cannot be deleted while it is selected into a device context, so the
                // former one is put back first.
                SelectObject(memory, previous);
                DeleteDC(memory);
            }
            if (bitmap)
                DeleteObject(bitmap);
        }
        EndPaint(window, &ps);
    }

    /// The frame scaled to width x height, top row first, black before the first frame.
    void fill(uint32_t* target, LONG width, LONG height)
    {
        // Held for the whole scaling, so keep cannot replace the frame or its buffer halfway; a
        // streaming thread waits meanwhile.
        std::lock_guard lock(m_frame_lock);
        const LONG source_width = m_header.biWidth;
        const LONG source_height = m_header.biHeight < 0 ? -m_header.biHeight : m_header.biHeight;
        if (m_frame.empty() || source_width <= 0 || source_height <= 0) {
            std::fill(target, target + size_t(width) * height, 0xFF000000u);
            return;
        }
        const int bytes = m_header.biBitCount / 8;
        const LONG pitch = row_pitch(source_width, m_header.biBitCount);
        const bool bottom_up = m_header.biHeight > 0;
        for (LONG y = 0; y < height; ++y) {
            // Nearest source row, rounded down: 2 rows stretched to 6 give 0, 0, 0, 1, 1, 1. As y
            // is below height, sy stays below source_height.
            const LONG sy = LONG(int64_t(y) * source_height / height);
            // A positive biHeight means the bottom row is stored first, so in a frame of 2 rows
            // the top one is read from stored row 1.
            const BYTE* row = m_frame.data() + size_t(bottom_up ? source_height - 1 - sy : sy) * pitch;
            for (LONG x = 0; x < width; ++x) {
                const BYTE* p = row + size_t(int64_t(x) * source_width / width) * bytes;
                // Pixels are stored as blue, green, red: bytes 10, 20, 30 in hex become FF302010.
                // The fourth byte of RGB32 is ignored and the top byte is always set.
                target[size_t(y) * width + x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            }
        }
    }

    static LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto* self = static_cast<VideoRenderer*>(GetPropW(window, renderer_property));
        if (!self)
            return DefWindowProcW(window, message, wparam, lparam);
        if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || (message >= WM_KEYFIRST && message <= WM_KEYLAST)) {
            // Input goes to the drain instead of default handling. It is posted unchanged, so
            // mouse positions stay relative to this window.
            if (HWND drain = self->m_drain) {
                PostMessageW(drain, message, wparam, lparam);
                return 0;
            }
        }
        switch (message) {
        case WM_NEW_FRAME:
            // Cleared before the redraw, so a frame that arrives during painting posts a new
            // request instead of being left unshown.
            self->m_frame_posted = false;
            RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            return 0;
        case WM_AUTO_SHOW:
            ShowWindow(window, SW_SHOWNA);
            return 0;
        case WM_ERASEBKGND:
            // Claims the background as erased: paint covers the whole client area, and erasing
            // first would flicker.
            return 1;
        case WM_PAINT:
            self->paint(window);
            return 0;
        // Reached when the window is destroyed by something other than destroy_window, such as the
        // end of its parent. Forgetting the handle here keeps later calls from using a dead
        // window.
        case WM_NCDESTROY: {
            std::lock_guard lock(self->m_frame_lock);
            if (self->m_window == window)
                self->m_window = nullptr;
            RemovePropW(window, renderer_property);
            break;
        }
        default:
            break;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // Guards the header, frame time, frame, window handle and m_auto_shown. It is not recursive,
    // so methods that hold it must not call current_window or keep.
    std::mutex m_frame_lock;
    BITMAPINFOHEADER m_header {};
    REFERENCE_TIME m_frame_time = 0;
    std::vector<BYTE> m_frame;
    HWND m_window = nullptr;
    bool m_auto_shown = false;
    // True from the posting of WM_NEW_FRAME until the window's thread handles it; atomic because
    // that thread clears it without the lock.
    std::atomic<bool> m_frame_posted { false };
    HWND m_owner = nullptr;
    // Atomic because window_proc reads it without the lock while the host may set it.
    std::atomic<HWND> m_drain { nullptr };
    DWORD m_style = WS_CHILD | WS_CLIPSIBLINGS;
    RECT m_place { 0, 0, 0, 0 };
};

// Registers the filter when this object is constructed. The two subtypes listed are those
// CheckMediaType accepts, so a change to one belongs in the other too.
const FilterRegistration g_video_renderer(CLSID_VideoRenderer, create_instance<VideoRenderer>, L"Video Renderer",
    0x00800000, { { MEDIATYPE_Video, MEDIASUBTYPE_RGB32 }, { MEDIATYPE_Video, MEDIASUBTYPE_RGB24 } }, std::vector<GUID> {});

}

}
