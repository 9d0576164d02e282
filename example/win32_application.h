#pragma once

#include "platform/win32/windows.h"
#include "src/application_base.h"
#include "src/rtl/point.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zel {
class Facet;
class RenderMng;
}

namespace player {

class input_channel;

/// The player's application object, running on its own thread "Application":
/// start-up wires every manager into the process context, the thread owns the
/// main window and pumps its messages, and shutdown takes everything down in
/// order, also after a start-up that stopped half-way.
///
/// The application-interface operations may be called from any thread.
class win32_Application : public kav::ApplicationBase {
public:
    /// Names the thread "Application" and builds the cursor table.
    explicit win32_Application(std::wstring command_line);
    ~win32_Application() override;

    /// Start-up on the calling thread (normally "Application"); throws when the main
    /// window or the render manager cannot be made.
    void initialize() override;
    /// Shutdown; every step tolerates a component that was never made.
    void uninitialize() override;

    /// Whether the last start-up ran to its end.
    bool started() const { return m_started.load(); }
    /// Asks the application to end as if its main window was closed; any thread.
    void request_quit();

    // The application interface.
    int hide() override;
    int minimize() override;
    int restore() override;
    int close() override;
    HCURSOR set_cursor(int kind) override;
    int client_width() override;
    int client_height() override;
    kav::Size client_size() override;
    HWND window_handle() override;
    void reserved9(std::int32_t, std::int32_t) override;
    long send_copydata(unsigned char kind, HWND target, long size, const void* data) override;
    HMODULE load_library(const char* file_name) override;
    BOOL free_library(HMODULE module) override;
    void* get_proc_address(HMODULE module, const char* name) override;
    HRESULT create_guid_string(wchar_t* buffer, int length) override;
    void set_screen_mode(int width, int height, bool full_screen) override;
    int request_focus() override;

    /// Takes one message of the pump through its steps after it was read: keys
    /// copied to the main window, mouse messages of facet windows forwarded to
    /// the scene, the mouse captured for the main window while a button is down.
    void pump_message(MSG msg);

    /// The private message that sets the focus on the main window.
    static constexpr UINT WM_PLAYER_FOCUS = 3034;
    /// The system-menu commands.
    static constexpr WPARAM command_about = 101;
    static constexpr WPARAM command_open = 217;
    /// The command pipe the player serves.
    static constexpr const char* command_pipe = "\\\\.\\pipe\\KAV_Player_cmd";
    /// Input-event codes of Ctrl+R, Ctrl+M (also pushed after a command-line module) and Ctrl+U.
    static constexpr std::uint16_t event_ctrl_r = 16379;
    static constexpr std::uint16_t event_ctrl_m = 16378;
    static constexpr std::uint16_t event_ctrl_u = 16377;

protected:
    void thread_proc_impl() override;
    /// Messages sent to the application object are ignored.
    long dispatch_message(message_ptr message) override;
    /// Runs until the pump reads WM_QUIT; then throws kav_exit_signal with its exit code.
    void process_messages(bool wait) override;

private:
    static LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    /// The main window's own messages; the hook's come after it.
    LRESULT window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    /// The hook: true when it takes the message (its result in result).
    bool hook_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
    void fit_window(LPARAM client_size);
    /// The desktop shows the module's identifier beside the window's title "KAV".
    void show_module_name(const std::wstring& identifier);
    void build_system_menu(HWND window);
    /// The Open command: a module package chosen in a file dialog goes to the render thread.
    void choose_module();
    /// WM_COPYDATA: a message-log request answered to the sender, or data for the scene.
    void copy_data(HWND sender, const COPYDATASTRUCT* copy);
    void push_event(std::uint16_t code);
    void open_command_line_module();
    /// Names a module that cannot be opened, and why: a line of the message log and a box. Returns the text.
    std::string report_module_not_opened(const std::wstring& module);
    void open_audio_driver(const std::wstring& driver, HWND window);
    void create_main_window();

    std::shared_ptr<input_channel> m_input_channel;
    std::atomic<HWND> m_window { nullptr };
    std::wstring m_command_line;
    std::mutex m_cursor_lock;
    std::map<int, HCURSOR> m_cursors;
    std::atomic<HCURSOR> m_cursor { nullptr };
    HWND m_capture = nullptr;
    std::shared_ptr<zel::Facet> m_capture_facet;
    std::atomic<bool> m_started { false };
    std::atomic<DWORD> m_thread_id { 0 };
    /// How many players ran when this one started: its window stands that many steps off the middle.
    int m_cascade = 0;
};

/// The world matrix that makes (0, 0) the window's top-left corner with y growing downwards.
void set_world_matrix(zel::RenderMng& render, long height);

}
