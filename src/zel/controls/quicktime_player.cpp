/*
 * Plays QuickTime movies and QuickTime VR panoramas in a child window and brings the picture into
 * the scene. create_quicktime_player has the application window run make_player, which binds
 * QuickTime's entry points into one table that the players share; as open_runtime gives null, that
 * attempt ends at once and a MediaQuickTimePlayer is returned. For axQuickTimePlayer, create must
 * come before open_movie, which fails without a window. open_file then builds the movie, graphics
 * world and controller, update turns a panorama or restarts a looping movie, and render gives
 * QuickTime time to draw and fetches the finished picture. A non-null m_vr marks a panorama and
 * switches playback from time to angles.
 */
#include "src/zel/controls/quicktime_player.h"

#include "src/application.h"
#include "src/context.h"
#include "src/rtl/boundary.h"
#include "src/rtl/unicode.h"
#include "src/zel/controls/media_quicktime_player.h"
#include "src/zel/host_window.h"
#include "src/zel/plugins.h"
#include "src/zel/render_mng.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zel {

namespace ax::qt {

symbol_finder open_runtime()
{
    // QuickTime and QuickTime VR were made for Windows and macOS only.
    return nullptr;
}

bool initialise(api& table, symbol_finder find)
{
    // Entries are gathered in a local table and copied out at the end, so a failed start leaves
    // the caller's table untouched.
    api filled;
    if (!find)
        return false;
    bool complete = true;
// The member's name is also the symbol looked up, so a table member must be spelled exactly like
// the runtime's export. A missing symbol clears complete for good, but the remaining lookups still
// run.
#define KAV_QT_BIND(result, name, parameters)                                                                          \
    filled.name = reinterpret_cast<decltype(filled.name)>(find(#name));                                               \
    complete = complete && filled.name;
    // Testing complete first matters: the short circuit keeps InitializeQTML from being called
    // through a null pointer. The QuickTime VR entries are looked up once it has returned 0.
    KAV_QT_TOOLBOX_ENTRIES(KAV_QT_BIND)
    if (!complete || filled.InitializeQTML(0) != 0)
        return false;
    KAV_QT_VR_ENTRIES(KAV_QT_BIND)
#undef KAV_QT_BIND
    if (!complete || filled.EnterMovies() != 0)
        return false;
    table = filled;
    return true;
}

}

namespace {

constexpr const char* window_class = "QT_WndClass";
// Timer id on the player's window, compared with the wParam of WM_TIMER.
constexpr UINT_PTR hot_spot_timer = 2;

// Null before the context is initialised or while it has no application. Callers take that as a
// normal failure: create returns false and create_quicktime_player falls back to the media stack.
HWND application_window()
{
    if (!kav::kavContext::is_init())
        return nullptr;
    kav::kavIApplication* application = kav::kavContext::instance().application;
    return application ? application->window_handle() : nullptr;
}

/// The process clock in ticks of 1/60 second.
std::uint32_t event_time()
{
    // Set on the first call, so the ticks count from about 0 then and not from the start of the
    // process.
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Multiplying before dividing keeps the fractions of a second: 50 ms gives 50 * 60 / 1000 = 3
    // ticks, while dividing first would give 0.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 60 / 1000);
}

// A QuickTime point holds the vertical coordinate first, so x 10, y 20 becomes { 20, 10 }. Both
// are narrowed to 16 bits.
ax::qt::Point qt_point(long x, long y)
{
    return { static_cast<std::int16_t>(y), static_cast<std::int16_t>(x) };
}

// The halves are read as signed numbers because a drag with the mouse captured can go left of or
// above the window: a low word of 0xFFFB is x = -5, not 65531.
ax::qt::Point lparam_point(LPARAM lparam)
{
    return qt_point(static_cast<std::int16_t>(LOWORD(lparam)), static_cast<std::int16_t>(HIWORD(lparam)));
}

// QuickTime is initialised once per process, on the GUI thread, and never shut down.
std::mutex g_quicktime_lock;
bool g_quicktime_ready = false;
// Players keep a reference to this table for their whole life, so it must not change once
// g_quicktime_ready is set.
ax::qt::api g_quicktime;

// Has the shape that WM_ZEL_CALL expects, so that it can run on the window's thread; its argument
// is not used. Returns the address of a new player that the caller owns, or 0 when QuickTime did
// not start.
LONG_PTR make_player(LONG_PTR)
{
    std::lock_guard lock(g_quicktime_lock);
    // The flag stays false after a failure, so the next player asked for tries the start again.
    if (!g_quicktime_ready) {
        kav::contained([] { g_quicktime_ready = ax::qt::initialise(g_quicktime, ax::qt::open_runtime()); });
    }
    if (!g_quicktime_ready)
        return 0;
    return reinterpret_cast<LONG_PTR>(new ax::axQuickTimePlayer(g_quicktime));
}

}

Continuous::~Continuous() = default;

QuickTimeNotify::~QuickTimeNotify() = default;

QuickTimePlayer::~QuickTimePlayer() = default;

// The listener is told, but its answer is not passed on: the result is true either way.
bool QuickTimePlayer::on_leaving_node(long node)
{
    if (m_listener)
        m_listener->on_leaving_node(node);
    return true;
}

bool QuickTimePlayer::on_entering_node(long node)
{
    if (m_listener)
        m_listener->on_entering_node(node);
    return true;
}

// Here the listener's answer counts: trigger_intercept turns false into a cancelled trigger.
// Without a listener the trigger goes ahead.
bool QuickTimePlayer::on_trigger_hotspot(long hot_spot)
{
    return m_listener ? m_listener->on_trigger_hotspot(hot_spot) : true;
}

void QuickTimePlayer::on_over_hotspot(long hot_spot, long flags)
{
    if (m_listener)
        m_listener->on_over_hotspot(hot_spot, flags);
}

std::shared_ptr<QuickTimePlayer> create_quicktime_player()
{
    if (HWND main = application_window()) {
        // The integer must be cast back to the exact type that make_player created. The conversion
        // to QuickTimePlayer may move the pointer, as there are several bases, and the compiler
        // can do that only from the real type. The shared_ptr takes over ownership.
        if (auto* player = reinterpret_cast<ax::axQuickTimePlayer*>(
                SendMessageW(main, WM_ZEL_CALL, reinterpret_cast<WPARAM>(&make_player), 0)))
            return std::shared_ptr<QuickTimePlayer>(player);
    }
    // Without QuickTime the media stack plays the movies.
    return std::make_shared<MediaQuickTimePlayer>();
}

namespace ax {

axQuickTimePlayer::axQuickTimePlayer(const qt::api& api)
    : m_qt(api)
{
    WNDCLASSEXA existing {};
    existing.cbSize = sizeof existing;
    // The class is registered once and serves later players too, so it is looked up first.
    if (!GetClassInfoExA(engine_module(), window_class, &existing)) {
        WNDCLASSEXA wc {};
        wc.cbSize = sizeof wc;
        wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_GLOBALCLASS;
        // The player's own handling comes in with subclass(), not through the class. The default
        // procedure destroys a window on WM_CLOSE, which destroy and the destructor rely on.
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = engine_module();
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        // Win32 takes a system colour as a brush when 1 is added to its index, which keeps index 0
        // apart from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
        wc.lpszClassName = window_class;
        RegisterClassExA(&wc);
    }
}

axQuickTimePlayer::~axQuickTimePlayer()
{
    stop_update();
    {
        // Capture lock first, then QuickTime lock, as everywhere in this class; the opposite order
        // could deadlock with render.
        capture_guard guard(*this);
        std::lock_guard lock(m_qt_lock);
        close_movie_locked();
    }
    if (HWND window = hwnd()) {
        // Unhooked before the window is closed, so that its last messages do not go to a player
        // being destroyed. The closing is sent as a message because only the thread that made a
        // window can destroy it.
        unsubclass();
        if (IsWindow(window))
            SendMessageW(window, WM_CLOSE, 0, 0);
    }
    m_tmp_file.close();
}

bool axQuickTimePlayer::create(long x, long y, long w, long h)
{
    HWND main = application_window();
    if (!main)
        return false;
    CREATESTRUCTA record {};
    record.hInstance = engine_module();
    record.hwndParent = main;
    record.style = static_cast<LONG>(0x46000000);
    record.lpszName = "";
    record.lpszClass = window_class;
    // SendMessageW returns after the message has been handled, so the record may live on this
    // stack.
    auto window = reinterpret_cast<HWND>(SendMessageW(main, WM_ZEL_CREATE_WINDOW, 0, reinterpret_cast<LPARAM>(&record)));
    if (!window)
        return false;
    subclass(window);
    start_update();
    set_visible(false);
    set_topleft(x, y);
    // With either side zero no size is set here; open_file takes the movie's own size if it still
    // finds a zero side.
    if (w != 0 && h != 0)
        set_size(w, h);
    return true;
}

void axQuickTimePlayer::destroy()
{
    if (HWND window = hwnd(); window && IsWindow(window))
        SendMessageW(window, WM_CLOSE, 0, 0);
}

// A panorama has nothing to start: its count of degrees turned goes back to 0, and update does the
// turning while m_paused is false.
void axQuickTimePlayer::play()
{
    {
        std::lock_guard lock(m_qt_lock);
        if (m_vr)
            m_turned = 0.0f;
        else if (m_movie)
            m_qt.StartMovie(m_movie);
    }
    m_paused = false;
}

// For a movie this does the same as pause. For a panorama it also resets the direction to forward,
// which pause leaves as it was.
void axQuickTimePlayer::stop()
{
    {
        std::lock_guard lock(m_qt_lock);
        if (m_vr)
            m_direction = 1;
        else if (m_movie)
            m_qt.StopMovie(m_movie);
    }
    m_paused = true;
}

void axQuickTimePlayer::pause()
{
    {
        std::lock_guard lock(m_qt_lock);
        if (!m_vr && m_movie)
            m_qt.StopMovie(m_movie);
    }
    m_paused = true;
}

// For a panorama this is the field of view, not a time.
float axQuickTimePlayer::duration()
{
    std::lock_guard lock(m_qt_lock);
    if (m_vr)
        return m_qt.QTVRGetFieldOfView(m_vr);
    if (!m_movie)
        return 0.0f;
    // The time scale is the number of time units per second. The test for a positive scale below
    // avoids a division by zero.
    const qt::TimeScale scale = m_qt.GetMovieTimeScale(m_movie);
    return scale > 0 ? static_cast<float>(m_qt.GetMovieDuration(m_movie) / scale) : 0.0f;
}

float axQuickTimePlayer::position()
{
    std::lock_guard lock(m_qt_lock);
    if (m_vr)
        return static_cast<float>(pan_angle());
    if (!m_movie)
        return 0.0f;
    const qt::TimeScale scale = m_qt.GetMovieTimeScale(m_movie);
    return scale > 0 ? static_cast<float>(m_qt.GetMovieTime(m_movie, nullptr) / scale) : 0.0f;
}

// For a panorama the argument is taken as a pan angle, matching what position() returns.
void axQuickTimePlayer::position(float seconds)
{
    std::lock_guard lock(m_qt_lock);
    if (m_vr) {
        pan_angle(seconds);
        return;
    }
    if (!m_movie)
        return;
    // The current record is read first so that its other fields go back as QuickTime gave them;
    // only the low part of the value is replaced. At a scale of 600, 2.5 seconds becomes 1500.
    qt::TimeRecord now {};
    m_qt.GetMovieTime(m_movie, &now);
    now.value_lo = static_cast<std::uint32_t>(
        static_cast<std::int64_t>(static_cast<double>(m_qt.GetMovieTimeScale(m_movie)) * seconds));
    m_qt.SetMovieTime(m_movie, &now);
}

float axQuickTimePlayer::volume()
{
    std::lock_guard lock(m_qt_lock);
    return m_movie ? static_cast<float>(m_qt.GetMovieVolume(m_movie)) : 0.0f;
}

void axQuickTimePlayer::volume(float volume)
{
    std::lock_guard lock(m_qt_lock);
    // The fraction is cut off: 200.7 is passed on as 200.
    if (m_movie)
        m_qt.SetMovieVolume(m_movie, static_cast<std::int16_t>(static_cast<long>(volume)));
}

// Remembers the hot spot under the mouse, because trigger_intercept reports this number when a
// trigger comes. Flags other than 0 and 2 leave it alone, and the listener hears of each call.
void axQuickTimePlayer::on_over_hotspot(long hot_spot, long flags)
{
    if (flags == 0)
        m_hot_spot = static_cast<std::int32_t>(hot_spot);
    else if (flags == 2)
        m_hot_spot = 0;
    QuickTimePlayer::on_over_hotspot(hot_spot, flags);
}

bool axQuickTimePlayer::open_movie(std::shared_ptr<kav::Stream> stream)
{
    // The movie opened before from a stream is replaced: its file goes rather than stay behind on disk.
    m_tmp_file.close();
    if (!m_tmp_file.create(std::move(stream)))
        return false;
    const std::u16string path = kav::to_utf16(static_cast<const std::wstring&>(m_tmp_file));
    return open_movie(reinterpret_cast<const unsigned short*>(path.c_str()));
}

bool axQuickTimePlayer::open_movie(const unsigned short* path)
{
    HWND window = hwnd();
    if (!path || !window)
        return false;
    const std::wstring wide = kav::from_utf16(reinterpret_cast<const char16_t*>(path));
    // The call waits until open_file has run on the window's thread, so the path outlives its use.
    // Do not call this with m_qt_lock held: open_file takes that lock on the other thread and both
    // would wait for ever.
    return SendMessageW(window, WM_ZEL_OPEN_MOVIE, reinterpret_cast<WPARAM>(wide.c_str()), 0) != 0;
}

void axQuickTimePlayer::close_movie()
{
    capture_guard guard(*this);
    std::lock_guard lock(m_qt_lock);
    close_movie_locked();
}

// The caller holds m_qt_lock. The controller goes before the movie it controls, and the graphics
// world last, since the movie draws into it. Each handle is cleared once released, so a second
// call does nothing. m_vr and m_vr_track are merely forgotten: they were obtained from the movie
// and controller released here.
void axQuickTimePlayer::close_movie_locked()
{
    m_vr = nullptr;
    m_vr_track = nullptr;
    m_hot_spot = 0;
    if (m_file_reference) {
        m_qt.CloseMovieFile(m_file_reference);
        m_file_reference = 0;
    }
    if (m_controller) {
        m_qt.DisposeMovieController(m_controller);
        m_controller = nullptr;
    }
    if (m_movie) {
        m_qt.DisposeMovie(m_movie);
        m_movie = nullptr;
    }
    if (m_world) {
        m_qt.DisposeGWorld(m_world);
        m_world = nullptr;
    }
}

// The order is top, left, bottom, right: a facet 320 wide and 240 high gives { 0, 0, 240, 320 }.
qt::Rect axQuickTimePlayer::facet_box() const
{
    return { 0, 0, static_cast<std::int16_t>(get_height()), static_cast<std::int16_t>(get_width()) };
}

// Works in three steps: load the movie under both locks, settle the size with neither held, then
// take both again to connect the drawing. The movie open before is closed first, so it is gone
// even when the new file fails to open.
LRESULT axQuickTimePlayer::open_file(const wchar_t* path)
{
    {
        capture_guard guard(*this);
        std::lock_guard lock(m_qt_lock);
        if (m_movie)
            close_movie_locked();
        m_path = path;
        // The name of a file record holds at most 255 bytes; a longer path cannot be named.
        qt::FSSpec spec {};
        // With a null target wcstombs just counts the bytes, or gives -1 when a character has no
        // form in the current locale.
        const std::size_t length = std::wcstombs(nullptr, path, 0);
        if (length == static_cast<std::size_t>(-1) || length > 255)
            return 0;
        // 255 bytes and the closing NUL fit exactly.
        char converted[256] {};
        std::wcstombs(converted, path, sizeof converted);
        // The name is stored with its length in front and no terminator: "a.mov" becomes 5
        // followed by its five bytes.
        spec.name[0] = static_cast<unsigned char>(length);
        std::memcpy(spec.name + 1, converted, length);
        std::int16_t reference = 0;
        if (m_qt.OpenMovieFile(&spec, &reference, 1) != 0)
            return 0;
        m_file_reference = reference;
        qt::Movie movie = nullptr;
        const qt::OSErr made = m_qt.NewMovieFromFile(&movie, reference, &m_resource_id, nullptr, 1, nullptr);
        m_qt.CloseMovieFile(reference);
        // The file is closed whether or not a movie came out of it; clearing the reference keeps
        // close_movie_locked from closing it again.
        m_file_reference = 0;
        if (made != 0 || !movie)
            return 0;
        m_movie = movie;
    }
    // The size reaction and the capture take the capture lock: outside the QuickTime lock.
    if (get_width() == 0 || get_height() == 0) {
        qt::Rect box {};
        {
            std::lock_guard lock(m_qt_lock);
            m_qt.GetMovieBox(m_movie, &box);
        }
        // No graphics world exists yet, so on_size_change leaves early here and the code below
        // does the connecting.
        set_size(box.right - box.left, box.bottom - box.top);
    } else {
        adjust_drawing();
    }
    capture_guard guard(*this);
    std::lock_guard lock(m_qt_lock);
    // The locks were free in between, so another thread may have closed the movie.
    if (!m_movie)
        return 0;
    const qt::Rect box = facet_box();
    m_qt.SetMovieBox(m_movie, &box);
    // QuickTime draws straight into the capture bitmap through this world, so the world has to be
    // rebuilt whenever the size changes, as on_size_change does.
    if (m_qt.NewGWorldFromHBITMAP(&m_world, nullptr, nullptr, 0, capture_bitmap(), capture_dc()) != 0)
        m_world = nullptr;
    m_qt.SetMovieGWorld(m_movie, m_world, nullptr);
    m_qt.SetMovieDrawingCompleteProc(m_movie, 0, &drawing_complete, reinterpret_cast<std::intptr_t>(this));
    attach_controller();
    // A panorama has a view rather than a running time, so only a movie is rewound.
    if (!m_vr)
        m_qt.GoToBeginningOfMovie(m_movie);
    m_qt.MoviesTask(m_movie, 0);
    return 1;
}

// Overwrites m_controller without releasing it: a caller that replaces a controller must keep the
// old one and dispose of it, as on_size_change does. Needs m_movie set.
void axQuickTimePlayer::attach_controller()
{
    const qt::Rect box = facet_box();
    m_controller = m_qt.NewMovieController(m_movie, &box, 1);
    m_qt.MCSetVisible(m_controller, false);
    m_qt.MCDoAction(m_controller, 1, nullptr);
    m_vr_track = m_qt.QTVRGetQTVRTrack(m_movie, 1);
    m_vr = nullptr;
    // Failure here is the normal case for a plain movie. The null m_vr it leaves is how the other
    // methods tell a movie from a panorama.
    if (m_qt.QTVRGetQTVRInstance(&m_vr, m_vr_track, m_controller) != 0)
        m_vr = nullptr;
    if (!m_vr)
        return;
    // The callbacks are static, so each gets the player back from this value.
    const auto self = reinterpret_cast<std::intptr_t>(this);
    m_qt.QTVRSetImagingProperty(m_vr, 100, 3, 1);
    m_qt.QTVRSetImagingProperty(m_vr, 2, 2, 512);
    m_qt.QTVRSetImagingProperty(m_vr, 1, 2, 1023);
    m_qt.QTVRSetMouseOverTracking(m_vr, false);
    m_qt.QTVRSetMouseDownTracking(m_vr, false);
    m_qt.QTVRInstallInterceptProc(m_vr, qt::kQTVRMouseWithinSelector, &mouse_within_intercept, self, 0);
    m_qt.QTVRInstallInterceptProc(m_vr, qt::kQTVRTriggerHotSpotSelector, &trigger_intercept, self, 0);
    m_qt.QTVRSetMouseOverHotSpotProc(m_vr, &over_hot_spot, self, 0);
    m_qt.QTVRSetEnteringNodeProc(m_vr, &entering_node, self, 0);
    m_qt.QTVRSetLeavingNodeProc(m_vr, &leaving_node, self, 0);
}

void axQuickTimePlayer::on_size_change()
{
    WindowedFacet::on_size_change();
    capture_guard guard(*this);
    std::lock_guard lock(m_qt_lock);
    if (!m_movie || !m_world)
        return;
    // The old pair is kept until the movie has its new world and controller; releasing it earlier
    // would leave the movie drawing into a world that is gone.
    qt::MovieController old_controller = m_controller;
    qt::GWorldPtr old_world = m_world;
    if (m_qt.NewGWorldFromHBITMAP(&m_world, nullptr, nullptr, 0, capture_bitmap(), capture_dc()) != 0)
        m_world = nullptr;
    m_qt.SetMovieGWorld(m_movie, m_world, nullptr);
    const qt::Rect box = facet_box();
    m_qt.SetMovieBox(m_movie, &box);
    attach_controller();
    if (old_controller)
        m_qt.DisposeMovieController(old_controller);
    if (old_world)
        m_qt.DisposeGWorld(old_world);
}

long axQuickTimePlayer::set_node_id(long node)
{
    std::lock_guard lock(m_qt_lock);
    if (!m_vr || !m_movie)
        return -1;
    m_qt.QTVRGoToNodeID(m_vr, static_cast<std::uint32_t>(node));
    m_qt.QTVRUpdate(m_vr, 0);
    // Reads the node back, so the result is where the panorama really is, even if the move was
    // refused. get_node_id locks m_qt_lock again, which works because the mutex is recursive.
    return get_node_id();
}

long axQuickTimePlayer::get_node_id()
{
    std::lock_guard lock(m_qt_lock);
    return m_vr ? static_cast<long>(m_qt.QTVRGetCurrentNodeID(m_vr)) : -1;
}

double axQuickTimePlayer::pan_angle()
{
    std::lock_guard lock(m_qt_lock);
    return m_vr ? m_qt.QTVRGetPanAngle(m_vr) : 0.0;
}

// Returns the angle read back after setting, which can differ from the one asked for. update
// relies on this to notice the end of the range.
double axQuickTimePlayer::pan_angle(double angle)
{
    std::lock_guard lock(m_qt_lock);
    if (m_vr) {
        m_qt.QTVRSetPanAngle(m_vr, static_cast<float>(angle));
        m_qt.MoviesTask(m_movie, 0);
    }
    return pan_angle();
}

double axQuickTimePlayer::tilt_angle()
{
    std::lock_guard lock(m_qt_lock);
    return m_vr ? m_qt.QTVRGetTiltAngle(m_vr) : 0.0;
}

double axQuickTimePlayer::tilt_angle(double angle)
{
    std::lock_guard lock(m_qt_lock);
    if (m_vr) {
        m_qt.QTVRSetTiltAngle(m_vr, static_cast<float>(angle));
        m_qt.MoviesTask(m_movie, 0);
    }
    return tilt_angle();
}

// 1.0 stands in when there is no panorama, where the pan and tilt angles give 0.0.
double axQuickTimePlayer::field_of_view()
{
    std::lock_guard lock(m_qt_lock);
    return m_vr ? m_qt.QTVRGetFieldOfView(m_vr) : 1.0;
}

double axQuickTimePlayer::field_of_view(double angle)
{
    std::lock_guard lock(m_qt_lock);
    if (m_vr) {
        m_qt.QTVRSetFieldOfView(m_vr, static_cast<float>(angle));
        m_qt.MoviesTask(m_movie, 0);
    }
    return field_of_view();
}

std::pair<long, long> axQuickTimePlayer::get_native_size()
{
    std::lock_guard lock(m_qt_lock);
    if (!m_movie)
        return { 0, 0 };
    qt::Rect box {};
    m_qt.GetMovieBox(m_movie, &box);
    return { box.right - box.left, box.bottom - box.top };
}

POINT axQuickTimePlayer::client_cursor() const
{
    POINT cursor {};
    GetCursorPos(&cursor);
    if (HWND window = hwnd())
        ScreenToClient(window, &cursor);
    return cursor;
}

// Sent as messages so that the handling runs on the window's thread. The button must come up
// first: on_mouse_leave ignores a leave while it is down.
void axQuickTimePlayer::release_mouse(bool leave)
{
    HWND window = hwnd();
    if (!window)
        return;
    const POINT cursor = client_cursor();
    const LPARAM point = MAKELPARAM(cursor.x, cursor.y);
    SendMessageW(window, WM_LBUTTONUP, 0, point);
    if (leave)
        SendMessageW(window, WM_MOUSELEAVE, 0, point);
}

void axQuickTimePlayer::set_focus()
{
    // SetFocus works only on the thread that owns the window, hence the message.
    if (HWND window = hwnd())
        SendMessageW(window, WM_ZEL_SET_FOCUS, 0, 0);
}

void axQuickTimePlayer::update(std::uint64_t time)
{
    WindowedFacet::update(time);
    std::lock_guard lock(m_qt_lock);
    if (m_vr && !m_paused) {
        const double p = pan_angle();
        // One step per update, whatever time has passed: at the default rate of 0.5, 180.0 goes to
        // 180.5 and a full turn takes 720 updates.
        const double q = pan_angle(p + m_direction * m_rate);
        // An unchanged angle means the panorama cannot turn further this way. Looping then turns
        // it back; otherwise it pauses.
        if (q == p) {
            if (m_loop) {
                m_direction = -m_direction;
                pan_angle(p + m_direction * m_rate);
            } else {
                m_paused = true;
            }
        } else if (!m_loop) {
            // The sum is negative when turning backwards; multiplying by the direction makes it
            // positive, so 360 degrees either way ends the turn. A looping panorama is not counted
            // and keeps going.
            m_turned += static_cast<float>(m_direction) * m_rate;
            if (m_turned * static_cast<float>(m_direction) >= 360.0f)
                m_paused = true;
        }
    } else if (m_movie && !m_vr && !m_paused && m_loop && m_qt.IsMovieDone(m_movie)) {
        m_qt.GoToBeginningOfMovie(m_movie);
        m_qt.StartMovie(m_movie);
    }
    HWND window = hwnd();
    // The view can turn under a mouse that does not move, so its position is passed on at each
    // update as well. While the hot spot timer runs after a press, this is held off.
    if (m_vr && m_mouse_entered && get_visible() && window && IsWindow(window) && !m_hot_spot_timer) {
        const POINT cursor = client_cursor();
        const qt::Point point = qt_point(cursor.x, cursor.y);
        std::uint32_t spot = 0;
        m_qt.QTVRSetMouseOverTracking(m_vr, true);
        if (m_button_down)
            m_qt.QTVRMouseStillDown(m_vr, point, &spot, m_world);
        else
            m_qt.QTVRMouseWithin(m_vr, point, &spot, m_world);
    }
}

void axQuickTimePlayer::render(RenderDevice& device)
{
    {
        capture_guard guard(*this);
        std::lock_guard lock(m_qt_lock);
        if (m_movie)
            m_qt.MoviesTask(m_movie, 0);
        // QuickTime moves a playing movie or panorama on here, at each frame drawn.
        if (m_movie && !m_paused)
            mark_stage_changed();
        // The flag is kept while the facet is hidden or has no area, so a picture finished
        // meanwhile is copied once it can be shown.
        if (get_visible() && get_width() > 0 && get_height() > 0 && m_picture_ready) {
            dib_to_backbuff();
            m_picture_ready = false;
        }
    }
    Facet::render(device);
}

void axQuickTimePlayer::stop_hot_spot_timer()
{
    if (!m_hot_spot_timer)
        return;
    m_hot_spot_timer = false;
    if (HWND window = hwnd())
        KillTimer(window, hot_spot_timer);
}

void axQuickTimePlayer::on_mouse_move(LPARAM lparam)
{
    std::lock_guard lock(m_qt_lock);
    if (!m_vr)
        return;
    const qt::Point point = lparam_point(lparam);
    std::uint32_t spot = 0;
    // The panorama must be told that the mouse came in before it hears of moves. The flag is
    // cleared by on_mouse_leave, so the next move announces it again.
    if (!m_mouse_entered) {
        m_qt.QTVRMouseEnter(m_vr, point, &spot, m_world);
        m_mouse_entered = true;
    }
    if (m_button_down)
        m_qt.QTVRMouseStillDownExtended(m_vr, point, &spot, m_world, event_time(), 0);
    else
        m_qt.QTVRMouseWithin(m_vr, point, &spot, m_world);
    stop_hot_spot_timer();
    // Windows reports a leave once per request, so the request is renewed with each move.
    TRACKMOUSEEVENT track {};
    track.cbSize = sizeof track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = hwnd();
    TrackMouseEvent(&track);
}

void axQuickTimePlayer::on_button_down(LPARAM lparam)
{
    std::lock_guard lock(m_qt_lock);
    if (!m_vr)
        return;
    // A press ends the automatic turning, and the release does not resume it; play does.
    m_paused = true;
    // With the capture, moves and the release still arrive when the drag goes outside the window.
    SetCapture(hwnd());
    m_button_down = true;
    std::uint32_t spot = 0;
    m_qt.QTVRMouseDown(m_vr, lparam_point(lparam), event_time(), 0, &spot, m_world);
    if (spot) {
        qt::OSType type = 0;
        m_qt.QTVRGetHotSpotType(m_vr, spot, &type);
        // Holds off the mouse reports from update for up to a second; a move or the release ends
        // this sooner.
        SetTimer(hwnd(), hot_spot_timer, 1000, nullptr);
        m_hot_spot_timer = true;
    }
}

void axQuickTimePlayer::on_button_up()
{
    std::lock_guard lock(m_qt_lock);
    // release_mouse can send a button up without any drag, so one without a matching press is
    // ignored.
    if (!m_vr || !m_button_down)
        return;
    ReleaseCapture();
    m_button_down = false;
    const POINT cursor = client_cursor();
    std::uint32_t spot = 0;
    m_qt.QTVRMouseUpExtended(m_vr, qt_point(cursor.x, cursor.y), &spot, m_world, event_time(), 128);
    m_qt.MoviesTask(m_movie, 0);
    stop_hot_spot_timer();
}

void axQuickTimePlayer::on_mouse_leave(LPARAM lparam)
{
    std::lock_guard lock(m_qt_lock);
    // During a drag the mouse still belongs to the panorama, even outside the window.
    if (!m_vr || m_button_down)
        return;
    stop_hot_spot_timer();
    m_qt.QTVRMouseLeave(m_vr, lparam_point(lparam), m_world);
    m_mouse_entered = false;
}

bool axQuickTimePlayer::process_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
    LRESULT& result)
{
    switch (message) {
    case WM_SETCURSOR:
        // The cursor that QuickTime VR sets stays.
        result = TRUE;
        return true;
    case WM_MOUSEMOVE:
        on_mouse_move(lparam);
        result = 0;
        return true;
    case WM_LBUTTONDOWN:
        on_button_down(lparam);
        result = 0;
        return true;
    case WM_LBUTTONUP:
        on_button_up();
        result = 0;
        return true;
    case WM_MOUSELEAVE:
        on_mouse_leave(lparam);
        result = 0;
        return true;
    case WM_TIMER:
        // A Windows timer repeats until killed, so stopping it at the first tick makes it fire
        // once.
        if (wparam == hot_spot_timer)
            stop_hot_spot_timer();
        result = 0;
        return true;
    case WM_ZEL_OPEN_MOVIE:
        result = wparam ? open_file(reinterpret_cast<const wchar_t*>(wparam)) : 0;
        return true;
    case WM_ZEL_SET_FOCUS:
        result = reinterpret_cast<LRESULT>(SetFocus(window));
        return true;
    default:
        return WindowedFacet::process_window_message(window, message, wparam, lparam, result);
    }
}

void axQuickTimePlayer::mouse_within_intercept(qt::QTVRInstance, qt::QTVRInterceptRecord*, std::intptr_t,
    qt::Boolean* cancel)
{
    // False lets QuickTime VR go on with its own handling.
    if (cancel)
        *cancel = false;
}

void axQuickTimePlayer::trigger_intercept(qt::QTVRInstance, qt::QTVRInterceptRecord*, std::intptr_t refcon,
    qt::Boolean* cancel)
{
    auto* player = reinterpret_cast<axQuickTimePlayer*>(refcon);
    // Reports the hot spot stored by on_over_hotspot; the intercept record is not read.
    const bool go = player->on_trigger_hotspot(player->m_hot_spot);
    if (cancel)
        *cancel = !go;
}

qt::OSErr axQuickTimePlayer::over_hot_spot(qt::QTVRInstance, std::uint32_t hot_spot, std::uint32_t flags,
    std::intptr_t refcon)
{
    reinterpret_cast<axQuickTimePlayer*>(refcon)->on_over_hotspot(static_cast<long>(hot_spot), static_cast<long>(flags));
    return 0;
}

qt::OSErr axQuickTimePlayer::entering_node(qt::QTVRInstance, std::uint32_t node, std::intptr_t refcon)
{
    reinterpret_cast<axQuickTimePlayer*>(refcon)->on_entering_node(static_cast<long>(node));
    return -1;
}

qt::OSErr axQuickTimePlayer::leaving_node(qt::QTVRInstance, std::uint32_t, std::uint32_t, qt::Boolean*, std::intptr_t)
{
    return -1;
}

qt::OSErr axQuickTimePlayer::drawing_complete(qt::Movie, std::intptr_t refcon)
{
    // Just flags the picture; render copies it later under the capture and QuickTime locks, if the
    // facet is visible and has an area.
    reinterpret_cast<axQuickTimePlayer*>(refcon)->m_picture_ready = true;
    mark_stage_changed();
    return 0;
}

}

}
