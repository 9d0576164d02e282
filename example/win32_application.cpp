/*
 * Runs the player's application thread: it sets up the window and the managers, pumps messages
 * until quitting, then takes everything down. thread_proc_impl drives that sequence, and the
 * managers are reached through the shared kavContext and zelContext. Window messages enter at
 * window_proc and pass through window_message and hook_message, which turn them into queued
 * events, render messages or window changes. Before that, the pump redirects some mouse and key
 * messages to the main window. Set-up and tear-down depend on their order, above all on the render
 * thread ending before what it uses is destroyed.
 */
#include "example/win32_application.h"

#include "example/about_dialog.h"
#include "example/input_channel.h"
#include "example/open_argument.h"
#include "example/player_strings.h"
#include "example/settings.h"
#include "example/utf8_text.h"
#include "outside/kav_sm/sm_sound_manager.h"
#include "src/interfaces/plix_scene_manager.h"
#include "platform/com/atlhost.h"
#include "platform/com/objbase.h"
#include "platform/win32/desktop_title.h"
#include "platform/win32/library.h"
#include "platform/win32/process.h"
#include "platform/win32/shell.h"
#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/message_log.h"
#include "src/metadata.h"
#include "src/module.h"
#include "src/event_queue.h"
#include "src/rm/kav_rm.h"
#include "src/rm/render_manager.h"
#include "src/rtl/boundary.h"
#include "src/rtl/thread_of_control_mng.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/scorm_rte_impl.h"
#include "src/zel/audio_driver.h"
#include "src/zel/camera.h"
#include "src/zel/events.h"
#include "src/zel/facet.h"
#include "src/zel/host_window.h"
#include "src/zel/render_mng.h"
#include "src/zel/zel_api.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace player {

namespace {

// The name trace lines of the application give as their source.
constexpr const char* trace_source = "example\\win32_application";
/// How long shutdown waits for the render thread's last frame before the process ends without taking anything down.
constexpr long render_end_limit_ms = 30000;
constexpr const wchar_t* window_class = L"KAVPLAYERHALVIK";
// Other players look for a window of exactly this text in initialize, so the title given to
// CreateWindowExW has to stay equal to it.
constexpr const char* window_title = "KAV";
constexpr const char* box_caption = "kav palyer";
/// How far each further player's window stands off the one started before it, right and down (pixels), as a
/// desktop cascades windows: about a caption's height, so that the earlier window's title shows.
constexpr int cascade_step = 32;
/// Steps before the cascade starts again at the middle.
constexpr int cascade_steps = 8;

[[noreturn]] void throw_error(const char* text, long line)
{
    kav::throw_traced(std::runtime_error(text), trace_source, line);
}

// Null before zelContext::init and after zelContext::uninit as well as while no manager is set, so
// callers test the result each time instead of keeping it.
zel::RenderMng* render_manager()
{
    return zel::zelContext::is_init() ? zel::zelContext::instance().render_manager : nullptr;
}

/// How many player processes of this user run, this one among them.
int players_running()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // The count includes the calling process, so a lone player gives 1. A failed snapshot gives 0,
    // which initialize treats like a lone player.
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    int count = 0;
    PROCESSENTRY32 entry {};
    // Process32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        for (const char* name : { "kavplayer", "kavplayer.exe", "kav_example_dbg", "kav_example_dbg.exe" })
            if (strcasecmp(entry.szExeFile, name) == 0)
                ++count;
    }
    CloseHandle(snapshot);
    return count;
}

bool is_mouse_message(UINT message)
{
    return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST;
}

}

// The matrix contains the height of the screen mode, so it has to be set again whenever that
// height changes, as set_screen_mode does after change_mode.
void set_world_matrix(zel::RenderMng& render, long height)
{
    zel::mat4 flip;
    flip.m[5] = -1.0f;
    flip.m[10] = -1.0f;
    zel::mat4 translation;
    translation.m[13] = -static_cast<float>(height);
    render.set_world_mat(flip * translation);
}

// Fills the table that set_cursor looks kinds up in. Kinds 1 and 6 to 9 share the arrow; kind 0 is
// null, which hides the pointer.
win32_Application::win32_Application(std::wstring command_line) : m_command_line(std::move(command_line))
{
    m_name = "Application";
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    m_cursors = {
        { 0, nullptr },
        { 1, arrow },
        { 2, LoadCursorA(nullptr, IDC_HAND) },
        { 3, LoadCursorA(nullptr, IDC_WAIT) },
        { 4, LoadCursorA(nullptr, IDC_IBEAM) },
        { 5, LoadCursorA(nullptr, IDC_SIZEALL) },
        { 6, arrow },
        { 7, arrow },
        { 8, arrow },
        { 9, arrow },
    };
    m_cursor = arrow;
}

win32_Application::~win32_Application() = default;

// Body of the application thread. The window is created here and its messages are read here, since
// a window's messages go to the queue of the thread that made it. The handler for
// module_not_opened stands first because the general one would show the user a second box for the
// same failure.
void win32_Application::thread_proc_impl()
{
    m_thread_id = GetCurrentThreadId();
    CoInitialize(nullptr);
    kav::contained(trace_source, [&] {
        try {
            initialize();
            message_loop();
        } catch (const module_not_opened& error) {
            // Its own message has been shown.
            kav::trace_catch(error.what(), trace_source, __LINE__);
        } catch (const std::exception& error) {
            kav::trace_catch(error.what(), trace_source, __LINE__);
            const char* text = load_string(216);
            MessageBoxA(nullptr, text ? text : error.what(), box_caption, MB_OK | MB_ICONERROR);
        }
    });
    // Clean-up has a contained call of its own, so it also follows a start that failed half way.
    // That is why uninitialize checks for each thing it touches before using it.
    kav::contained(trace_source, [&] { uninitialize(); });
    CoUninitialize();
}

long win32_Application::dispatch_message(message_ptr)
{
    return -1;
}

void win32_Application::request_quit()
{
    // The kill is recorded before anything is posted: the other way round, the pump could take the
    // empty message, find no kill and go back to waiting.
    kill();
    // The pump checks the kill counter after each message: an empty one wakes
    // it. A quit after it ends any modal loop the thread is in (a chooser a
    // page opened, a message box), which reads nothing else; the pump then
    // takes the empty one first and closes the window as before.
    if (const DWORD thread = m_thread_id.load()) {
        PostThreadMessageA(thread, WM_NULL, 0, 0);
        PostThreadMessageA(thread, WM_QUIT, 0, 0);
    }
}

// Brings the player up in order of dependence: the contexts, the resource manager, the window,
// then the render and sound managers that are given that window, and last the scene with its first
// document. An exception on the way ends the start and is reported by thread_proc_impl; only sound
// may fail without ending it.
void win32_Application::initialize()
{
    m_started = false;
    ApplicationBase::initialize();
    kav::kavContext& context = kav::kavContext::instance();

    zel::zelContext::init();
    SCORM::scorm_init();
    CreateResourceManager(&context);

    // Another player keeps the temporary storage: its window, in any process of
    // the user, or its process, which runs before its window is made and after it is gone.
    const int players = players_running();
    if (!FindWindowA(nullptr, window_title) && players <= 1 && context.resource_manager)
        context.resource_manager->reset_temp_storage();
    // The first player gets 0, the third 2, which fit_window turns into 64 pixels. The ninth gets
    // 8 % 8 = 0 and starts at the middle again. The lower bound keeps a count of 0 from giving a
    // negative step.
    m_cascade = std::max(players - 1, 0) % cascade_steps;

    AtlAxWinInit();
    create_main_window();
    const HWND window = m_window.load();
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    // Drops the maximize box and the sizing border, so that the user cannot drag the window to
    // another size; fit_window sets the size from what the media engine asks for.
    const LONG fixed = style & ~static_cast<LONG>(WS_MAXIMIZEBOX | WS_THICKFRAME);
    if (fixed != style)
        SetWindowLongA(window, GWL_STYLE, fixed);

    PlayerSettings settings = read_settings();
    // The mode needs the window handle before CreateRenderManager is given its address.
    settings.mode.window = window;

    CreateRenderManager(settings.mode.driver, &settings.mode, &context, false);

    try {
        const sm::smInitParams params { 1, window, 2, 44100, 16 };
        if (CreateSoundManager(settings.audio_driver, &params, &context) != 0)
            throw_error("CreateSoundManager return false", __LINE__);
        if (context.sound_manager)
            restore_volume(*context.sound_manager);
    } catch (const std::exception& error) {
        kav::trace_catch(error.what(), trace_source, __LINE__);
        // Start-up goes on without sound.
        MessageBoxA(nullptr, error.what(), box_caption, MB_OK | MB_ICONWARNING);
    }

    zelInit(window);
    // Comes after zelContext::init, since a failure clears the driver in that context.
    open_audio_driver(settings.audio_driver, window);

    m_input_channel = std::make_shared<input_channel>();
    m_input_channel->set_pipe_name(command_pipe);
    kav::ThreadOfControl::start(m_input_channel, true);

    plix::CreateSceneManager(&context);

    if (zel::RenderMng* render = render_manager())
        set_world_matrix(*render, settings.mode.height);

    std::wostringstream ui_base;
    ui_base << L"kav-module://";
    // utf8_to_stream writes the terminating NUL too; c_str() then hands on a text that ends at
    // that NUL.
    utf8_to_stream(ui_base, settings.ui_module.c_str());
    if (context.resource_manager)
        context.resource_manager->set_ui_base(ui_base.str().c_str());
    if (context.scene_manager)
        context.scene_manager->load_document(L"ui:ui.xml");

    // A module that fails to open throws from here, before ShowWindow, so the player then ends
    // without this start having shown its window.
    if (!m_command_line.empty() && m_command_line.find(L"-open=") != std::wstring::npos)
        open_command_line_module();

    if (zel::RenderMng* render = render_manager())
        render->pause(false, false);
    std::this_thread::yield();
    ShowWindow(window, SW_SHOW);
    // Reached only when no step above threw; until then the flag stays false.
    m_started = true;
}

// Both ways of failing, a false result from init and an exception, clear the driver held by the
// zel context, so that no half-opened driver stays there. Neither is passed on to the caller, and
// start-up continues.
void win32_Application::open_audio_driver(const std::wstring& driver, HWND window)
{
    // The media engine's players play through this driver (of the [audio]
    // setting's name, stereo 44.1 kHz 16-bit); without one they play no sound.
    try {
        std::shared_ptr<zel::AudioDriver> audio = zel::AudioDriver::create_driver(driver);
        if (audio && !audio->init(1, window, 2, 44100, 16)) {
            kav::trace("player: the audio driver cannot be opened\n");
            zel::zelContext::instance().audio_driver.reset();
        }
    } catch (const std::exception& error) {
        kav::trace_catch(error.what(), trace_source, __LINE__);
        zel::zelContext::instance().audio_driver.reset();
    }
}

// Opens the module that the command line names. An empty name means there is nothing to open and
// leaves the start as it is. On failure the text already shown to the user travels in
// module_not_opened up to thread_proc_impl, which ends the thread without another box.
void win32_Application::open_command_line_module()
{
    const std::wstring module = module_from_command_line(m_command_line);
    if (module.empty())
        return;
    kav::kavContext& context = kav::kavContext::instance();
    if (context.resource_manager) {
        context.resource_manager->set_module_base(module.c_str());
        // A module that cannot be opened would leave an empty window: the
        // user is told which module and why, and the player ends.
        const std::wstring base = module.ends_with(L'/') ? module : module + L'/';
        // The tests run from left to right and stop at the first failure, so the pointer is
        // checked for null before its error code and metadata are read. The path is locked with
        // one slash at its end: a module given as x is asked for as x/, while x/ stays as it is.
        kav::KAVModule* opened = nullptr;
        // A folder without a module's description (a catalog's own folder, named without an entry) is no module.
        if (context.resource_manager->lock_module(base.c_str(), nullptr, &opened) != S_OK || !opened
            || opened->get_error_code() != kav::module_no_error || !opened->metadata()) {
            throw module_not_opened(report_module_not_opened(module));
        }
        show_module_name(opened->metadata()->get_id().text());
    }
    if (zel::RenderMng* render = render_manager())
        render->pause(false, false);
    // The same event as the user pressing Ctrl+M in hook_message.
    push_event(event_ctrl_m);
}

// Tells the user and the log, then returns the text so that a caller can put it in an exception.
// The box blocks the calling thread until it is answered. The start-up path throws afterwards,
// while the WM_ZEL_MODULE_NOT_OPENED path ignores the result and goes on running.
std::string win32_Application::report_module_not_opened(const std::wstring& module)
{
    const std::string text = module_not_opened_text(module);
    // The log first: a program that drives the player reads it while the box waits for the user.
    if (kav::MessageLog* log = kav::kavContext::instance().message_log)
        log->format_message("player: %s\n", text.c_str());
    else
        kav::trace(("player: " + text + "\n").c_str());
    MessageBoxA(nullptr, text.c_str(), box_caption, MB_OK | MB_ICONERROR);
    return text;
}

void win32_Application::create_main_window()
{
    // Registered once for the process, because a second registration of the same class name fails.
    // A failed attempt is remembered as well, so later calls go straight to the error below.
    static const bool registered = [] {
        // A wide window: the media engine subclasses it with a wide procedure.
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof wc;
        wc.style = 0;
        wc.lpfnWndProc = &win32_Application::window_proc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = window_class;
        return RegisterClassExW(&wc) != 0;
    }();
    // Passing this as the last argument is what lets window_proc find the object. m_window is set
    // only after CreateWindowExW returns, so messages sent during creation are handled while it is
    // still null.
    HWND window = nullptr;
    if (registered)
        window = CreateWindowExW(0, window_class, L"KAV",
            WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_OVERLAPPED,
            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, this);
    if (!window)
        throw_error("Main window creation failed", __LINE__);
    m_window = window;
}

// Connects the plain window procedure to the object. WM_NCCREATE carries the pointer given to
// CreateWindowExW, and it is stored in the window for the messages that follow.
LRESULT win32_Application::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE. No pointer is stored
    // then, and they get the default handling.
    auto* application = reinterpret_cast<win32_Application*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!application)
        return DefWindowProcW(window, message, wparam, lparam);
    return application->window_message(window, message, wparam, lparam);
}

// Handles the player's own messages first, then offers the rest to hook_message, and passes on
// what neither has answered. A case that returns keeps its message from both; one that breaks lets
// it go on.
LRESULT win32_Application::window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    // Sent from within CreateWindowExW, so the handle comes from the parameter and not from
    // m_window.
    case WM_CREATE:
        build_system_menu(window);
        return 0;
    // The quit message posted here makes process_messages throw its exit signal. Every way of
    // destroying the window thereby leads out of the pump.
    case WM_DESTROY:
        ShowWindow(window, SW_HIDE);
        PostQuitMessage(0);
        return 0;
    // Nonzero says that the background is done, so the class brush is not painted over the
    // picture.
    case WM_ERASEBKGND:
        return 1;
    case WM_SYSCOMMAND:
        // A double click on the caption asks to maximize: the window only comes back from minimized.
        if (wparam == 0xF032) {
            if (IsIconic(window))
                ShowWindow(window, SW_SHOWNORMAL);
            return 0;
        }
        if (wparam == command_about) {
            AboutDialog::run(GetActiveWindow());
            return 0;
        }
        // Left to the default handling as well, which ignores it.
        if (wparam == command_open)
            choose_module();
        break;
    case zel::WM_ZEL_MODULE_OPENED:
        if (auto* render = dynamic_cast<rm::rmRenderManager*>(render_manager()))
            show_module_name(render->opened_module());
        return 0;
    case WM_PLAYER_FOCUS:
        SetFocus(window);
        return 0;
    // The lparam is a std::wstring made with new, and receiving the message takes ownership of it:
    // the sender must not delete it. A null pointer is accepted and shows nothing.
    case zel::WM_ZEL_MODULE_NOT_OPENED: {
        // A module that a command named: the one shown stays, the user learns which failed and why.
        const std::unique_ptr<std::wstring> module(reinterpret_cast<std::wstring*>(lparam));
        if (module)
            report_module_not_opened(*module);
        return 0;
    }
    default:
        break;
    }
    LRESULT result = 0;
    // A true result means that the message is answered and result holds the reply. On false it
    // goes on, even if hook_message has already acted on it.
    if (hook_message(window, message, wparam, lparam, result))
        return result;
    // Notifications of child controls go back to the control (message + 0x2000).
    if (message == WM_COMMAND && lparam && IsWindow(reinterpret_cast<HWND>(lparam))
        && reinterpret_cast<HWND>(lparam) != window)
        return SendMessageA(reinterpret_cast<HWND>(lparam), message + 0x2000, wparam, lparam);
    return DefWindowProcA(window, message, wparam, lparam);
}

// Acts on messages that mostly still need their default handling. Only WM_SETCURSOR in the client
// area is answered here for good.
bool win32_Application::hook_message(HWND, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result)
{
    switch (message) {
    case WM_ACTIVATEAPP:
        if (zel::RenderMng* render = render_manager())
            render->send_message(std::shared_ptr<kav::kav_message>(new kav::kav_message(wparam ? 226 : 227)));
        return false;
    case WM_SETCURSOR:
        // The border and caption keep the system's own cursors, such as the arrow.
        if (LOWORD(static_cast<DWORD>(lparam)) != HTCLIENT)
            return false;
        // TRUE stops the default handling, which would put the class cursor back in place of the
        // one chosen through set_cursor.
        SetCursor(m_cursor.load());
        result = TRUE;
        return true;
    case WM_COPYDATA:
        copy_data(reinterpret_cast<HWND>(wparam), reinterpret_cast<const COPYDATASTRUCT*>(lparam));
        return false;
    case WM_KEYDOWN:
        if (GetKeyState(VK_CONTROL) < 0) {
            // For letter keys wparam is the capital's code whatever the state of Shift, so one
            // comparison per key is enough.
            if (wparam == 'R')
                push_event(event_ctrl_r);
            else if (wparam == 'M')
                push_event(event_ctrl_m);
            else if (wparam == 'U')
                push_event(event_ctrl_u);
        }
        return false;
    case zel::WM_ZEL_CLIENT_SIZE:
        // Only a message carrying the marker is taken as a size request; its lparam packs the
        // width in the low 16 bits and the height in the high 16.
        if (wparam == zel::size_message_marker)
            fit_window(lparam);
        return false;
    default:
        return false;
    }
}

// Adds the two items that window_message answers under WM_SYSCOMMAND. The fixed English words step
// in when the string table has no text.
void win32_Application::build_system_menu(HWND window)
{
    HMENU menu = GetSystemMenu(window, FALSE);
    if (!menu)
        return;
    const char* about = load_string(215);
    const char* open = load_string(217);
    // A separator parts the program's items from the system's; a menu without any would start with it.
    if (GetMenuItemCount(menu) > 0)
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, command_about, about ? about : "About");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, command_open, open ? open : "Open");
}

// Lets the user pick a file and posts its name to the render manager, which means that the opening
// does not happen within this call. Cancelling leaves everything as it was.
void win32_Application::choose_module()
{
    // The dialog of a file opener: titled as the menu item, modules first, opening where the user last chose one.
    static constexpr char filter[] = "Modules (*.kav)\0*.kav\0All files (*)\0*\0";
    const char* title = load_string(command_open);
    // The buffer starts empty because the dialog reads it as the name to propose. The filter above
    // needs two NULs at its end: one is written out, the literal adds the other.
    char path[4096] {};
    OPENFILENAMEA request {};
    request.lStructSize = sizeof request;
    request.hwndOwner = m_window.load();
    request.lpstrFilter = filter;
    request.nFilterIndex = 1;
    request.lpstrFile = path;
    request.nMaxFile = sizeof path;
    request.lpstrTitle = title ? title : "Open";
    request.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameA(&request))
        return;
    std::wstring text = L"file:" + kav::from_utf8(path);
    // Both kinds of slash become bars: C:\a\b.kav is sent as file:C:|a|b.kav.
    std::replace_if(text.begin(), text.end(), [](wchar_t c) { return c == L'\\' || c == L'/'; }, L'|');
    if (zel::RenderMng* render = render_manager())
        render->post_message(std::shared_ptr<kav::kav_message>(new zel::communication_event(L"OPEN_MODULE", text.c_str())));
}

// Serves two purposes by the kind in dwData. Kinds 0 and 1 ask for the message log and are
// answered with a WM_COPYDATA of the same kind; greater ones go to the event queue as data for the
// player.
void win32_Application::copy_data(HWND sender, const COPYDATASTRUCT* copy)
{
    if (!copy)
        return;
    kav::kavContext& context = kav::kavContext::instance();
    if (copy->dwData <= 1) {
        if (!context.message_log)
            return;
        std::string text = context.message_log->get_text(copy->dwData == 0);
        // The reply reaches the requester before its own request returns.
        COPYDATASTRUCT reply {};
        reply.dwData = copy->dwData;
        // The size counts the terminating NUL, so the receiver can read the data as a C string.
        // The text has to outlive the SendMessageA below, which returns only after the receiver
        // has handled it.
        reply.cbData = static_cast<DWORD>(text.size() + 1);
        reply.lpData = text.data();
        if (sender && IsWindow(sender))
            SendMessageA(sender, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&reply));
        return;
    }
    // Null data is accepted only with a size of 0. The data belongs to the sender and is valid
    // only until this message has been handled.
    if (!context.event_queue || (!copy->lpData && copy->cbData))
        return;
    // Only the low byte of the kind is kept: 258 arrives in the queue as 2.
    context.event_queue->push_copydata(static_cast<std::uint8_t>(copy->dwData & 0xFF),
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(sender)), static_cast<const char*>(copy->lpData),
        copy->cbData);
}

// Without a queue the event is dropped, which makes this callable at any stage of start-up and
// shutdown.
void win32_Application::push_event(std::uint16_t code)
{
    rm::rmEventQueue* queue = kav::kavContext::instance().event_queue;
    if (!queue)
        return;
    rm::rmEvent event {};
    event.code = code;
    queue->push(event, false);
}

// Sizes the window so that its client area has the requested size, then places it. The style is
// settled first, because the caption and border it brings decide how much larger than the client
// area the frame must be.
void win32_Application::fit_window(LPARAM client_size)
{
    kav::contained(trace_source, [&] {
        long width = LOWORD(static_cast<DWORD>(client_size));
        long height = HIWORD(static_cast<DWORD>(client_size));
        RECT desktop {};
        GetWindowRect(GetDesktopWindow(), &desktop);
        const long desktop_width = desktop.right - desktop.left;
        const long desktop_height = desktop.bottom - desktop.top;

        const HWND window = window_handle();
        const LONG style = GetWindowLongA(window, GWL_STYLE);
        LONG new_style = style;
        // On a 1920 by 1080 desktop, 1024 by 768 gets a caption. A request that reaches the
        // desktop in either direction loses it: 800 by 1200 becomes 800 by 1080, and 1920 by 600
        // also becomes 1920 by 1080.
        if (width < desktop_width && height < desktop_height) {
            new_style |= static_cast<LONG>(WS_CAPTION | WS_SYSMENU);
        } else {
            new_style &= ~static_cast<LONG>(WS_CAPTION | WS_SYSMENU);
            width = std::min(width, desktop_width);
            height = desktop_height;
        }
        if (new_style != style)
            SetWindowLongA(window, GWL_STYLE, new_style);

        RECT frame { 0, 0, static_cast<LONG>(width), static_cast<LONG>(height) };
        const bool menu = !(new_style & static_cast<LONG>(WS_CHILD)) && GetMenu(window);
        AdjustWindowRectEx(&frame, new_style, menu, GetWindowLongA(window, GWL_EXSTYLE));
        const int frame_width = frame.right - frame.left;
        const int frame_height = frame.bottom - frame.top;
        // SWP_FRAMECHANGED makes the system apply the new style to the border; without it the old
        // frame could remain until some later change.
        SetWindowPos(window, nullptr, 0, 0, frame_width, frame_height, SWP_NOMOVE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);

        // With a work area 1920 wide, a frame of 1030 and a cascade of 2, x is 445 + 64 = 509,
        // below the limit of 890. A frame larger than the work area starts at its left or top
        // edge, since the outer maximum wins, and the caption stays within reach.
        RECT work {};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        // Centred; a further player's window stands off the earlier ones', as far as the work area has room.
        const int x = std::max<int>(work.left,
            std::min<int>(work.left + (work.right - work.left - frame_width) / 2 + m_cascade * cascade_step,
                work.right - frame_width));
        const int y = std::max<int>(work.top,
            std::min<int>(work.top + (work.bottom - work.top - frame_height) / 2 + m_cascade * cascade_step,
                work.bottom - frame_height));
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    });
}

void win32_Application::show_module_name(const std::wstring& identifier)
{
    const HWND window = m_window.load();
    if (!window || identifier.empty())
        return;
    // The window's own text stays "KAV", by which other players and programs find it.
    win32::set_desktop_title(window, std::string(window_title) + " - " + kav::to_utf8(identifier));
}

// Never returns normally: the exit signal is the only way out of the loop. A failed GetMessageA,
// which gives -1, leaves in the same way as a quit message, with exit code 0.
void win32_Application::process_messages(bool)
{
    for (;;) {
        MSG msg {};
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0 || msg.message == WM_QUIT) {
            kav::tracef(trace_source, __LINE__, "application throw signal to exit\n");
            throw kav::kav_exit_signal(got > 0 ? static_cast<long>(msg.wParam) : 0, "application throw signal to exit");
        }
        // Destroying the window posts the quit message that a later round picks up. The IsWindow
        // test keeps further rounds from destroying it again.
        if (m_kill.load() && IsWindow(m_window.load()))
            DestroyWindow(m_window.load());
        if (msg.message == WM_NULL)
            continue;
        pump_message(msg);
    }
}

// Dispatches one message and decides who else sees it. Input that goes to a child window, such as
// a control inside a facet, would otherwise bypass the main window. Keys are therefore sent to
// both, and mouse messages over a facet are redirected. m_capture and m_capture_facet carry the
// state of a drag from one call to the next.
void win32_Application::pump_message(MSG msg)
{
    kav::kavIApplication* application = kav::kavContext::instance().application;
    const HWND main = application ? application->window_handle() : m_window.load();
    const HWND capture_at_start = GetCapture();

    // A copy goes to the main window, and the original still reaches its own window further down.
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST && msg.hwnd != main && main) {
        MSG copy = msg;
        copy.hwnd = main;
        TranslateMessage(&copy);
        DispatchMessageA(&copy);
    }

    std::shared_ptr<zel::Facet> facet;
    bool facet_window_message = false;
    zel::RenderMng* render = render_manager();
    // Applies only to windows whose root owner is the main window, and not while the main window
    // itself holds the capture for a drag.
    if (is_mouse_message(msg.message) && msg.hwnd != main && main && GetAncestor(msg.hwnd, GA_ROOTOWNER) == main
        && !m_capture && render) {
        POINT point { GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam) };
        // The wheel message carries screen coordinates, the other mouse messages client ones; this
        // brings both to the client area of msg.hwnd before mapping to the main window.
        if (msg.message == WM_MOUSEWHEEL)
            ScreenToClient(msg.hwnd, &point);
        MapWindowPoints(msg.hwnd, main, &point, 1);
        // During a drag that a facet's window has captured, the same facet stays the target even
        // when the pointer has moved over another one.
        facet = m_capture_facet ? m_capture_facet : render->get_facet_under(point.x, point.y);
        if (facet) {
            const HWND facet_window = static_cast<HWND>(facet->get_window());
            facet_window_message = facet_window != nullptr;
            // The child gets its message here, in its own coordinates, before msg is changed for
            // the main window. The wheel is left unchanged and is dispatched only once, below.
            if (msg.message != WM_MOUSEWHEEL) {
                if (msg.hwnd == facet_window || msg.hwnd == capture_at_start) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
                msg.hwnd = main;
                // The casts keep the low 16 bits, so a point left of the window survives: -5 is
                // stored as 65531, and GET_X_LPARAM reads it as -5 again.
                msg.lParam = MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
            }
        }
    }

    TranslateMessage(&msg);
    DispatchMessageA(&msg);

    // Uses the capture as it was before dispatching, because handling a button release may already
    // have given it up. Without a capture or a facet the remembered one is let go.
    if (capture_at_start && facet) {
        if (capture_at_start == static_cast<HWND>(facet->get_window()))
            m_capture_facet = facet;
    } else {
        m_capture_facet.reset();
    }

    switch (msg.message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        const HWND capture = GetCapture();
        // The capture lets the main window see the release even if the button comes up outside it.
        // It is not taken when the facet has a window of its own or another window already holds
        // the capture.
        if (!facet_window_message && msg.hwnd == main && (!capture || capture == main)) {
            SetCapture(main);
            m_capture = main;
        }
        break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        // Releases only a capture taken by the case above; one belonging to a child's window is
        // left alone.
        if (m_capture && msg.hwnd == m_capture) {
            ReleaseCapture();
            m_capture = nullptr;
        }
        break;
    default:
        break;
    }
}

// Takes down what initialize built. The volume is saved while the sound manager still exists. The
// render thread is paused, ended and waited for before the scene, resources, sound and engine go,
// as it may use any of them in its last frame. It must also work after a start that stopped early.
void win32_Application::uninitialize()
{
    kav::kavContext& context = kav::kavContext::instance();
    if (context.sound_manager)
        save_volume(*context.sound_manager);

    if (zel::RenderMng* render = render_manager())
        render->pause(true, false);

    // This reference keeps the thread object alive while it is waited for, whatever else lets go
    // of it.
    std::shared_ptr<kav::ThreadOfControl> render_thread = kav::get_ThreadOfControlMng().get("RenderMng");
    if (render_thread) {
        if (auto* render = dynamic_cast<zel::RenderMng*>(render_thread.get()))
            render->pause(true, false);
        // The loop ends after the frame it is in, which may be long (a large page
        // laid out): everything below goes only once the thread has ended.
        render_thread->kill();
        if (!render_thread->wait_for_complete(render_end_limit_ms)) {
            // Taking down what the thread still uses would crash: the process ends as it stands.
            kav::tracef(trace_source, __LINE__, "the render thread did not end within %ld ms; the player ends now\n",
                render_end_limit_ms);
            // Ends the process at once, without destructors or exit handlers, which could touch
            // what the thread is still using.
            std::_Exit(0);
        }
        render_thread->terminate();
    }
    std::this_thread::yield();

    if (m_input_channel) {
        m_input_channel->terminate();
        m_input_channel.reset();
    }

    kav::contained(trace_source, [] { plix::DestroySceneManager(); });
    kav::contained(trace_source, [] { DestroyResourceManager(); });
    DestroySoundManager();

    // Held any longer, this reference could keep the render manager alive beyond the engine and
    // the context that are taken down next.
    render_thread.reset();

    zelUninit();
    SCORM::scorm_uninit();
    zel::zelContext::uninit();

    // After an ordinary close the window is already gone; it still exists when the start failed or
    // the loop ended for another reason.
    if (const HWND window = m_window.load(); window && IsWindow(window))
        DestroyWindow(window);
    m_window = nullptr;
    m_capture = nullptr;
    m_capture_facet.reset();
    ApplicationBase::uninitialize();
}

// Like minimize and restore, returns what ShowWindow does: nonzero if the window was visible
// before, not whether the call succeeded.
int win32_Application::hide()
{
    return ShowWindow(m_window.load(), SW_HIDE);
}

int win32_Application::minimize()
{
    return ShowWindow(m_window.load(), SW_MINIMIZE);
}

int win32_Application::restore()
{
    return ShowWindow(m_window.load(), SW_RESTORE);
}

// Sent, not posted, so the call waits until the window has handled it. The default handling
// destroys the window, and WM_DESTROY then ends the pump.
int win32_Application::close()
{
    return static_cast<int>(SendMessageA(m_window.load(), WM_CLOSE, 0, 0));
}

// Makes the cursor of this kind current and returns the one before it. hook_message reads m_cursor
// at each WM_SETCURSOR, so the choice lasts beyond the direct SetCursor call.
HCURSOR win32_Application::set_cursor(int kind)
{
    HCURSOR cursor = nullptr;
    {
        std::lock_guard lock(m_cursor_lock);
        // An unknown kind is entered as null and hides the pointer, as kind 0 does. The lookup may
        // insert, so it needs the lock.
        cursor = m_cursors.try_emplace(kind, nullptr).first->second;
    }
    HCURSOR previous = m_cursor.exchange(cursor);
    SetCursor(cursor);
    return previous;
}

int win32_Application::client_width()
{
    RECT client {};
    const HWND window = m_window.load();
    // A window that is absent or already destroyed counts as 0 wide, so callers must expect 0.
    if (!window || !IsWindow(window) || !GetClientRect(window, &client))
        return 0;
    return client.right - client.left;
}

int win32_Application::client_height()
{
    RECT client {};
    const HWND window = m_window.load();
    if (!window || !IsWindow(window) || !GetClientRect(window, &client))
        return 0;
    return client.bottom - client.top;
}

kav::Size win32_Application::client_size()
{
    return kav::Size(client_width(), client_height());
}

HWND win32_Application::window_handle()
{
    return m_window.load();
}

void win32_Application::reserved9(std::int32_t, std::int32_t)
{
}

// Waits until the target has handled the message, so the data needs to stay valid only for the
// length of this call. The const_cast is there because the structure's field is not const.
long win32_Application::send_copydata(unsigned char kind, HWND target, long size, const void* data)
{
    COPYDATASTRUCT copy {};
    copy.dwData = kind;
    copy.cbData = static_cast<DWORD>(size);
    copy.lpData = const_cast<void*>(data);
    return static_cast<long>(SendMessageA(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)));
}

HMODULE win32_Application::load_library(const char* file_name)
{
    if (!file_name)
        return nullptr;
    // The program's folder first, by absolute path; the libraries' own
    // dependencies come through their run paths, so the current folder stays.
    char program[4096] {};
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    // A length equal to the buffer size means that the path was cut off; the folder is then not
    // tried and the name goes to the general search.
    if (length > 0 && length < sizeof program) {
        std::string folder(program, length);
        // Keeps the slash: /opt/kav/player gives /opt/kav/. Without a slash, npos + 1 is 0 and the
        // folder becomes empty.
        folder.erase(folder.find_last_of('/') + 1);
        if (HMODULE module = LoadLibraryA((folder + file_name).c_str()))
            return module;
    }
    return LoadLibraryA(file_name);
}

BOOL win32_Application::free_library(HMODULE module)
{
    return FreeLibrary(module);
}

void* win32_Application::get_proc_address(HMODULE module, const char* name)
{
    if (!module)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

// Returns the number of characters written, not a plain status: 39 for a complete GUID, which is
// 38 characters with braces and hyphens plus the NUL. A missing or too small buffer gives 0, and a
// failed CoCreateGuid gives its error code. On the failures after the first check the buffer holds
// an empty string.
HRESULT win32_Application::create_guid_string(wchar_t* buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    buffer[0] = L'\0';
    GUID guid {};
    const HRESULT result = CoCreateGuid(&guid);
    if (FAILED(result))
        return result;
    const int written = StringFromGUID2(guid, buffer, static_cast<std::uint16_t>(length));
    if (written == 0)
        buffer[0] = L'\0';
    return written;
}

// Changes the render mode and then what depends on its size, the world matrix and the main camera.
// Asking for the current mode does nothing. Without a render manager the request is dropped.
void win32_Application::set_screen_mode(int width, int height, bool full_screen)
{
    zel::RenderMng* render = render_manager();
    if (!render)
        return;
    zel::DeviceMode mode = render->get_mode();
    const long windowed = full_screen ? 0 : 1;
    // The two flags are compared as yes or no, so a stored value other than 1 counts as full
    // screen.
    if (mode.width == width && mode.height == height && (mode.windowed == 1) == (windowed == 1))
        return;
    mode.width = width;
    mode.height = height;
    mode.windowed = windowed;
    render->change_mode(mode);
    set_world_matrix(*render, height);
    std::shared_ptr<zel::Camera> camera = zel::Camera::create_camera(L"Main");
    if (!camera)
        return;
    camera->point_at(zel::vec3(0, 0, 1), zel::vec3(0, 1, 0));
    // The view spans exactly width by height units, so one unit corresponds to one pixel of the
    // mode.
    camera->ortho(0, static_cast<float>(width), 0, static_cast<float>(height), 0, static_cast<float>(width));
}

// SetFocus works only on windows of the calling thread, so the request is posted and carried out
// in window_message. GetFocus likewise sees only the caller's own thread: from another thread the
// test does not match, and the message is posted even if the window has the focus. A result of 0
// therefore also covers a window that needs no change.
int win32_Application::request_focus()
{
    const HWND window = m_window.load();
    if (!window || !IsWindow(window) || GetFocus() == window)
        return 0;
    return PostMessageA(window, WM_PLAYER_FOCUS, 0, 0);
}

}
