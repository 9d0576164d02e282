#pragma once

#include "platform/com/dispatch.h"
#include "src/rtl/stream.h"
#include "src/zel/controls/ax_control.h"
#include "src/zel/controls/flash_header.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace zel {

/// The controls' message that has a Flash player's window load a movie on
/// the GUI thread: wParam is the NUL-ended wide path.
enum flash_message : unsigned {
    WM_ZEL_OPEN_FLASH = 3031,
};

/// A Flash movie in the scene. Listeners run on the GUI thread: state as
/// function(context, ready state), progress as function(context, percent),
/// FS command as function(context, command, arguments) with wide texts valid
/// during the call (null when the player gives none). Player calls that fail
/// throw std::runtime_error, but for the total frame count (0), rewind and
/// goto_frame (failures ignored).
class KAV_EXPORT FlashPlayer : public virtual Facet, public virtual Control {
public:
    using state_listener = void (*)(void* context, long state);
    using progress_listener = void (*)(void* context, long percent);
    using command_listener = void (*)(void* context, const wchar_t* command, const wchar_t* arguments);

    ~FlashPlayer() override;

    virtual void reg_state_listener(void* context, void* function);
    virtual void reg_progress_listener(void* context, void* function);
    virtual void reg_fs_command_listener(void* context, void* function);
    virtual long get_duration() = 0;
    virtual long get_position() = 0;
    virtual void set_position(long milliseconds) = 0;
    virtual long get_fps() = 0;
    virtual std::pair<long, long> get_native_size() = 0;
    virtual long get_ready_state() = 0;
    virtual long get_total_frames() = 0;
    virtual bool get_playing() = 0;
    virtual void put_playing(bool playing) = 0;
    virtual int get_quality() = 0;
    virtual void put_quality(int quality) = 0;
    virtual int get_scale_mode() = 0;
    virtual void put_scale_mode(int mode) = 0;
    virtual int get_align_mode() = 0;
    virtual void put_align_mode(int mode) = 0;
    virtual long get_background_color() = 0;
    virtual void put_background_color(long colour) = 0;
    virtual bool get_loop() = 0;
    virtual void put_loop(bool loop) = 0;
    virtual std::wstring get_movie() = 0;
    virtual void put_movie(const std::wstring& movie) = 0;
    virtual long get_frame_num() = 0;
    virtual void put_frame_num(long frame) = 0;
    virtual int get_window_mode() = 0;
    virtual void put_window_mode(int mode) = 0;
    virtual void set_zoom_rect(long left, long top, long right, long bottom) = 0;
    virtual void zoom(int factor) = 0;
    virtual void pan(long x, long y, int mode) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual void back() = 0;
    virtual void forward() = 0;
    virtual void rewind() = 0;
    virtual void stop_play() = 0;
    virtual void goto_frame(long frame) = 0;
    virtual long current_frame() = 0;
    virtual bool is_playing() = 0;
    virtual long flash_version() = 0;
    virtual std::wstring get_scale() = 0;
    virtual void put_scale(const std::wstring& scale) = 0;
    virtual void load_movie(int layer, std::shared_ptr<kav::Stream> stream) = 0;
    virtual void load_movie(int layer, const std::wstring& path) = 0;
    virtual void set_variable(const std::wstring& name, const std::wstring& value) = 0;
    virtual std::wstring get_variable(const std::wstring& name) = 0;
    virtual std::wstring call_function(const wchar_t* request) = 0;
    virtual void set_focus() = 0;

protected:
    enum listener_event : std::size_t { state_event, progress_event, command_event };
    listener_table<3> m_listeners;
};

/// A new Flash player; its create fails where no Flash control is installed.
KAV_EXPORT std::shared_ptr<FlashPlayer> create_flashplayer();

namespace ax {

/// The Flash control hosted in the transparent window mode. The player's
/// properties and methods are reached by name through its dispatch interface.
class KAV_EXPORT axFlashPlayer : public FlashPlayer, public axControl {
public:
    axFlashPlayer();
    ~axFlashPlayer() override;

    bool create(long x, long y, long w, long h) override { return axControl::create(x, y, w, h); }
    void destroy() override { axControl::destroy(); }

    long get_duration() override;
    long get_position() override;
    void set_position(long milliseconds) override;
    long get_fps() override;
    std::pair<long, long> get_native_size() override;
    long get_ready_state() override;
    long get_total_frames() override;
    bool get_playing() override;
    void put_playing(bool playing) override;
    int get_quality() override;
    void put_quality(int quality) override;
    int get_scale_mode() override;
    void put_scale_mode(int mode) override;
    int get_align_mode() override;
    void put_align_mode(int mode) override;
    long get_background_color() override;
    void put_background_color(long colour) override;
    bool get_loop() override;
    void put_loop(bool loop) override;
    std::wstring get_movie() override;
    void put_movie(const std::wstring& movie) override;
    long get_frame_num() override;
    void put_frame_num(long frame) override;
    int get_window_mode() override { return -1; }
    void put_window_mode(int mode) override;
    void set_zoom_rect(long left, long top, long right, long bottom) override;
    void zoom(int factor) override;
    void pan(long x, long y, int mode) override;
    void play() override;
    void stop() override;
    void back() override;
    void forward() override;
    void rewind() override;
    void stop_play() override;
    void goto_frame(long frame) override;
    long current_frame() override;
    bool is_playing() override;
    long flash_version() override;
    std::wstring get_scale() override;
    void put_scale(const std::wstring& scale) override;
    void load_movie(int layer, std::shared_ptr<kav::Stream> stream) override;
    void load_movie(int layer, const std::wstring& path) override;
    void set_variable(const std::wstring& name, const std::wstring& value) override;
    std::wstring get_variable(const std::wstring& name) override;
    std::wstring call_function(const wchar_t* request) override;
    void set_focus() override;

    void after_host_create() override;
    void before_host_destroy() override;
    void on_paint() override;
    /// Copies a new picture into the texture, then draws the facet.
    void render(RenderDevice& device) override;
    bool process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;

    const flash_header& header() const { return m_header; }

private:
    /// Invokes a member of the player by name, arguments in natural order; the player's result code.
    HRESULT invoke(const wchar_t* name, WORD flags, std::initializer_list<VARIANT> arguments, VARIANT* result);
    /// A property or a method without arguments; throws when the player fails.
    VARIANT read(const wchar_t* name, WORD flags = DISPATCH_PROPERTYGET);
    long read_long(const wchar_t* name, WORD flags = DISPATCH_PROPERTYGET);
    std::wstring read_text(const wchar_t* name, std::initializer_list<VARIANT> arguments = {},
        WORD flags = DISPATCH_PROPERTYGET);
    /// Under the capture lock; throws when the player fails.
    void write(const wchar_t* name, VARIANT value);
    void act(const wchar_t* name, std::initializer_list<VARIANT> arguments = {});
    HRESULT on_event(DISPID member, DISPPARAMS* parameters);

    com::ComPtr<com::EventSink> m_sink;
    DWORD m_sink_cookie = 0;
    flash_header m_header;
    com::ComPtr<IDispatch> m_player;
};

}

}
