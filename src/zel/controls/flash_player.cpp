#include "src/zel/controls/flash_player.h"

#include "src/interfaces/plix_scene_manager.h"
#include "platform/com/dispatch.h"
#include "platform/com/ocidl.h"
#include "src/context.h"
#include "src/rtl/boundary.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zel {

namespace {

/// The player's event interface.
constexpr IID DIID__IShockwaveFlashEvents = { 0xD27CDB6D, 0xAE6D, 0x11CF, { 0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00 } };

constexpr DISPID event_ready_state_change = -609;
constexpr DISPID event_progress = 1958;
constexpr DISPID event_fs_command = 150;

VARIANT long_value(long value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(value);
    return v;
}

VARIANT bool_value(bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

/// Borrows the text: the variant must not be cleared.
VARIANT text_value(const wchar_t* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = const_cast<wchar_t*>(text);
    return v;
}

[[noreturn]] void player_failed(const wchar_t* name, HRESULT result)
{
    char text[128];
    std::snprintf(text, sizeof text, "Flash player call %s failed: 0x%08X", kav::to_utf8(name).c_str(),
        static_cast<unsigned>(result));
    KAV_THROW(std::runtime_error(text));
}

/// A text argument of an event; null when there is none.
const wchar_t* event_text(const VARIANT& v)
{
    return v.vt == VT_BSTR ? v.bstrVal : nullptr;
}

}

FlashPlayer::~FlashPlayer() = default;

void FlashPlayer::reg_state_listener(void* context, void* function)
{
    m_listeners.reg(state_event, context, function);
}

void FlashPlayer::reg_progress_listener(void* context, void* function)
{
    m_listeners.reg(progress_event, context, function);
}

void FlashPlayer::reg_fs_command_listener(void* context, void* function)
{
    m_listeners.reg(command_event, context, function);
}

std::shared_ptr<FlashPlayer> create_flashplayer()
{
    return std::make_shared<ax::axFlashPlayer>();
}

namespace ax {

axFlashPlayer::axFlashPlayer()
    : axControl("ShockwaveFlash.ShockwaveFlash", "MacromediaFlashPlayerActiveX")
{
}

axFlashPlayer::~axFlashPlayer()
{
    before_host_destroy();
}

HRESULT axFlashPlayer::invoke(const wchar_t* name, WORD flags, std::initializer_list<VARIANT> arguments,
    VARIANT* result)
{
    com::ComPtr<IDispatch> player = m_player;
    if (!player)
        return E_NOINTERFACE;
    auto* names = const_cast<LPOLESTR>(name);
    DISPID member = 0;
    HRESULT found = player->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &member);
    if (FAILED(found))
        return found;
    // Strings go over as OLE strings of their own, every argument last first.
    std::vector<VARIANT> copies;
    for (const VARIANT& argument : arguments) {
        VARIANT copy;
        VariantInit(&copy);
        if (argument.vt == VT_BSTR) {
            copy.vt = VT_BSTR;
            copy.bstrVal = SysAllocString(argument.bstrVal ? argument.bstrVal : L"");
        } else {
            VariantCopy(&copy, &argument);
        }
        copies.insert(copies.begin(), copy);
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters { copies.data(), nullptr, static_cast<UINT>(copies.size()), 0 };
    if (flags & DISPATCH_PROPERTYPUT) {
        parameters.rgdispidNamedArgs = &named;
        parameters.cNamedArgs = 1;
    }
    EXCEPINFO exception {};
    UINT argument_error = 0;
    const HRESULT invoked
        = player->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, result, &exception, &argument_error);
    for (VARIANT& copy : copies)
        VariantClear(&copy);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return invoked;
}

VARIANT axFlashPlayer::read(const wchar_t* name, WORD flags)
{
    VARIANT value;
    VariantInit(&value);
    if (!m_player)
        return value;
    const HRESULT result = invoke(name, flags, {}, &value);
    if (FAILED(result))
        player_failed(name, result);
    return value;
}

long axFlashPlayer::read_long(const wchar_t* name, WORD flags)
{
    VARIANT value = read(name, flags);
    VARIANT number;
    VariantInit(&number);
    const long out = SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4)) ? number.lVal : 0;
    VariantClear(&value);
    return out;
}

std::wstring axFlashPlayer::read_text(const wchar_t* name, std::initializer_list<VARIANT> arguments, WORD flags)
{
    if (!m_player)
        return {};
    VARIANT value;
    VariantInit(&value);
    const HRESULT result = invoke(name, flags, arguments, &value);
    if (FAILED(result))
        player_failed(name, result);
    std::wstring out = value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal))
                                                            : std::wstring();
    VariantClear(&value);
    return out;
}

void axFlashPlayer::write(const wchar_t* name, VARIANT value)
{
    capture_guard guard(*this);
    if (!m_player)
        return;
    const HRESULT result = invoke(name, DISPATCH_PROPERTYPUT, { value }, nullptr);
    if (FAILED(result))
        player_failed(name, result);
}

void axFlashPlayer::act(const wchar_t* name, std::initializer_list<VARIANT> arguments)
{
    capture_guard guard(*this);
    if (!m_player)
        return;
    const HRESULT result = invoke(name, DISPATCH_METHOD, arguments, nullptr);
    if (FAILED(result))
        player_failed(name, result);
}

long axFlashPlayer::get_duration()
{
    return flash_duration(m_header);
}

long axFlashPlayer::get_position()
{
    if (m_header.frame_rate == 0)
        return 0;
    return current_frame() * 1000 / static_cast<long>(m_header.frame_rate);
}

void axFlashPlayer::set_position(long milliseconds)
{
    const long frame = flash_frame_at(m_header, milliseconds);
    capture_guard guard(*this);
    goto_frame(frame);
}

long axFlashPlayer::get_fps()
{
    return static_cast<long>(m_header.frame_rate);
}

std::pair<long, long> axFlashPlayer::get_native_size()
{
    return { static_cast<long>(m_header.x_max / 20), static_cast<long>(m_header.y_max / 20) };
}

long axFlashPlayer::get_ready_state()
{
    return read_long(L"ReadyState");
}

long axFlashPlayer::get_total_frames()
{
    if (!m_player)
        return 0;
    VARIANT value;
    VariantInit(&value);
    if (FAILED(invoke(L"TotalFrames", DISPATCH_PROPERTYGET, {}, &value)))
        return 0;
    VARIANT number;
    VariantInit(&number);
    const long frames = SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4)) ? number.lVal : 0;
    VariantClear(&value);
    return frames;
}

bool axFlashPlayer::get_playing()
{
    return read_long(L"Playing") != 0;
}

void axFlashPlayer::put_playing(bool playing)
{
    write(L"Playing", bool_value(playing));
}

int axFlashPlayer::get_quality()
{
    return static_cast<int>(read_long(L"Quality"));
}

void axFlashPlayer::put_quality(int quality)
{
    write(L"Quality", long_value(quality));
}

int axFlashPlayer::get_scale_mode()
{
    return static_cast<int>(read_long(L"ScaleMode"));
}

void axFlashPlayer::put_scale_mode(int mode)
{
    write(L"ScaleMode", long_value(mode));
}

int axFlashPlayer::get_align_mode()
{
    return static_cast<int>(read_long(L"AlignMode"));
}

void axFlashPlayer::put_align_mode(int mode)
{
    write(L"AlignMode", long_value(mode));
}

long axFlashPlayer::get_background_color()
{
    return read_long(L"BackgroundColor");
}

void axFlashPlayer::put_background_color(long colour)
{
    write(L"BackgroundColor", long_value(colour));
}

bool axFlashPlayer::get_loop()
{
    return read_long(L"Loop") != 0;
}

void axFlashPlayer::put_loop(bool loop)
{
    write(L"Loop", bool_value(loop));
}

std::wstring axFlashPlayer::get_movie()
{
    return read_text(L"Movie");
}

void axFlashPlayer::put_movie(const std::wstring& movie)
{
    write(L"Movie", text_value(movie.c_str()));
}

long axFlashPlayer::get_frame_num()
{
    return read_long(L"FrameNum");
}

void axFlashPlayer::put_frame_num(long frame)
{
    write(L"FrameNum", long_value(frame));
}

void axFlashPlayer::put_window_mode(int)
{
    // The window mode stays "transparent": the capture needs it.
    capture_guard guard(*this);
}

void axFlashPlayer::set_zoom_rect(long left, long top, long right, long bottom)
{
    if (!m_player)
        return;
    const HRESULT result = invoke(L"SetZoomRect", DISPATCH_METHOD,
        { long_value(left), long_value(top), long_value(right), long_value(bottom) }, nullptr);
    if (FAILED(result))
        player_failed(L"SetZoomRect", result);
}

void axFlashPlayer::zoom(int factor)
{
    act(L"Zoom", { long_value(factor) });
}

void axFlashPlayer::pan(long x, long y, int mode)
{
    act(L"Pan", { long_value(x), long_value(y), long_value(mode) });
}

void axFlashPlayer::play()
{
    act(L"Play");
}

void axFlashPlayer::stop()
{
    act(L"Stop");
}

void axFlashPlayer::back()
{
    act(L"Back");
}

void axFlashPlayer::forward()
{
    act(L"Forward");
}

void axFlashPlayer::rewind()
{
    capture_guard guard(*this);
    if (m_player)
        invoke(L"Rewind", DISPATCH_METHOD, {}, nullptr);
}

void axFlashPlayer::stop_play()
{
    act(L"StopPlay");
}

void axFlashPlayer::goto_frame(long frame)
{
    capture_guard guard(*this);
    if (m_player)
        invoke(L"GotoFrame", DISPATCH_METHOD, { long_value(frame) }, nullptr);
}

long axFlashPlayer::current_frame()
{
    return read_long(L"CurrentFrame", DISPATCH_METHOD);
}

bool axFlashPlayer::is_playing()
{
    return read_long(L"IsPlaying", DISPATCH_METHOD) != 0;
}

long axFlashPlayer::flash_version()
{
    return read_long(L"FlashVersion", DISPATCH_METHOD);
}

std::wstring axFlashPlayer::get_scale()
{
    return read_text(L"Scale");
}

void axFlashPlayer::put_scale(const std::wstring& scale)
{
    write(L"Scale", text_value(scale.c_str()));
}

void axFlashPlayer::load_movie(int layer, std::shared_ptr<kav::Stream> stream)
{
    capture_guard guard(*this);
    // The movie loaded before is replaced: its file goes rather than stay behind on disk.
    m_tmp_file.close();
    if (!m_tmp_file.create(std::move(stream)))
        return;
    const std::wstring path = m_tmp_file;
    load_movie(layer, path);
}

void axFlashPlayer::load_movie(int, const std::wstring& path)
{
    capture_guard guard(*this);
    if (!m_player)
        return;
    std::FILE* file = std::fopen(kav::to_utf8(flash_file_path(path)).c_str(), "rb");
    if (!file)
        return;
    m_header = read_flash_header(file);
    std::fclose(file);
    const long installed = flash_version() >> 16;
    if (installed < static_cast<long>(m_header.version)) {
        plix::plixISceneManager* scene = kav::kavContext::instance().scene_manager;
        if (scene) {
            const std::wstring have = std::to_wstring(installed);
            const std::wstring want = std::to_wstring(m_header.version);
            scene->report_event(L"not_the_true_version_flash", path.c_str(), have.c_str(), want.c_str(),
                static_cast<const wchar_t*>(nullptr));
        }
        return;
    }
    if (HWND window = static_cast<HWND>(get_window()))
        SendMessageW(window, WM_ZEL_OPEN_FLASH, reinterpret_cast<WPARAM>(path.c_str()), 0);
    const long width = get_width() >= 1 ? get_width() : static_cast<long>(m_header.x_max / 20);
    const long height = get_height() >= 1 ? get_height() : static_cast<long>(m_header.y_max / 20);
    set_size(width, height);
    set_visible(true);
}

void axFlashPlayer::set_variable(const std::wstring& name, const std::wstring& value)
{
    act(L"SetVariable", { text_value(name.c_str()), text_value(value.c_str()) });
}

std::wstring axFlashPlayer::get_variable(const std::wstring& name)
{
    return read_text(L"GetVariable", { text_value(name.c_str()) }, DISPATCH_METHOD);
}

std::wstring axFlashPlayer::call_function(const wchar_t* request)
{
    capture_guard guard(*this);
    return read_text(L"CallFunction", { text_value(request ? request : L"") }, DISPATCH_METHOD);
}

void axFlashPlayer::set_focus()
{
    if (HWND window = static_cast<HWND>(get_window()))
        SendMessageW(window, WM_ZEL_SET_FOCUS, 0, 0);
}

void axFlashPlayer::after_host_create()
{
    com::ComPtr<IUnknown> control = axControl::control();
    m_player = control ? control.query<IDispatch>(IID_IDispatch) : com::ComPtr<IDispatch>();
    if (m_player) {
        invoke(L"Menu", DISPATCH_PROPERTYPUT, { bool_value(false) }, nullptr);
        invoke(L"WMode", DISPATCH_PROPERTYPUT, { text_value(L"transparent") }, nullptr);
    }
    if (control) {
        m_sink = com::EventSink::create(DIID__IShockwaveFlashEvents,
            [this](DISPID member, DISPPARAMS* parameters, VARIANT*) { return on_event(member, parameters); });
        if (FAILED(AtlAdvise(control.get(), m_sink.get(), DIID__IShockwaveFlashEvents, &m_sink_cookie)))
            m_sink_cookie = 0;
    }
    attach_control_window();
}

void axFlashPlayer::before_host_destroy()
{
    if (m_sink_cookie) {
        if (com::ComPtr<IUnknown> control = axControl::control())
            AtlUnadvise(control.get(), DIID__IShockwaveFlashEvents, m_sink_cookie);
        m_sink_cookie = 0;
    }
    m_sink.reset();
    {
        capture_guard guard(*this);
        m_player.reset();
    }
    m_tmp_file.close();
    if (HWND window = hwnd(); window && IsWindow(window))
        unsubclass();
}

HRESULT axFlashPlayer::on_event(DISPID member, DISPPARAMS* parameters)
{
    const UINT count = parameters ? parameters->cArgs : 0;
    // Arguments arrive last first.
    auto argument = [&](UINT index_from_first) -> const VARIANT* {
        return index_from_first < count ? &parameters->rgvarg[count - 1 - index_from_first] : nullptr;
    };
    auto number = [&](UINT index) {
        const VARIANT* v = argument(index);
        VARIANT converted;
        VariantInit(&converted);
        return v && SUCCEEDED(VariantChangeType(&converted, v, 0, VT_I4)) ? static_cast<long>(converted.lVal) : 0L;
    };
    switch (member) {
    case event_ready_state_change:
        m_listeners.fire(state_event, number(0));
        return S_OK;
    case event_progress:
        m_listeners.fire(progress_event, number(0));
        return S_OK;
    case event_fs_command: {
        const VARIANT* command = argument(0);
        const VARIANT* arguments = argument(1);
        m_listeners.fire(command_event, command ? event_text(*command) : nullptr,
            arguments ? event_text(*arguments) : nullptr);
        return S_OK;
    }
    default:
        return S_OK;
    }
}

void axFlashPlayer::on_paint()
{
    HWND window = hwnd();
    if (!window)
        return;
    paint_guard guard(*this, window);
    if (!guard || !m_view || !capture_dc())
        return;
    RECT client {};
    GetClientRect(window, &client);
    const RECTL bounds { client.left, client.top, client.right, client.bottom };
    // A player that fails to draw keeps its last picture.
    kav::contained([&] {
        if (SUCCEEDED(m_view->Draw(DVASPECT_CONTENT, 1, nullptr, nullptr, nullptr, capture_dc(), &bounds, nullptr,
                nullptr, 0)))
            set_picture_ready(true);
    });
}

void axFlashPlayer::render(RenderDevice& device)
{
    {
        capture_guard guard(*this);
        if (get_visible() && get_width() > 0 && get_height() > 0 && picture_ready()) {
            dib_to_backbuff();
            set_picture_ready(false);
        }
    }
    Facet::render(device);
}

bool axFlashPlayer::process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result)
{
    switch (message) {
    case WM_ZEL_SET_FOCUS:
        result = reinterpret_cast<LRESULT>(SetFocus(window));
        return true;
    case WM_TIMER:
        // A tick that would paint while the picture is being copied is dropped.
        if (!try_lock_capture(nullptr)) {
            result = 0;
            return true;
        }
        result = def_window_proc(message, wparam, lparam);
        unlock_capture();
        return true;
    case WM_ZEL_OPEN_FLASH:
        if (m_player && wparam)
            invoke(L"LoadMovie", DISPATCH_METHOD, { long_value(0), text_value(reinterpret_cast<const wchar_t*>(wparam)) },
                nullptr);
        result = 0;
        return true;
    default:
        return axControl::process_window_message(window, message, wparam, lparam, result);
    }
}

}

}
