// The web browser control against Qt WebEngine used directly, on one page.
//
// BrowserCapture: one new frame of an 800 x 600 animated page into a 24-bit
// capture bitmap, through the control's document window painting into a DC
// that the paint interception hands it (the control's grab, its frame
// bitmap and the blit), against the engine's own grab of a plain view showing
// the same page. Only the capture is timed (manual time): each iteration
// first waits for the page's next frame on both sides.
//
// BrowserExternalCall: 100 window.external round trips from the page to the
// host's dispatch, against 100 empty script evaluations in the same page
// through the engine.
//
// The time from Navigate to the first captured frame is reported as a counter.

#include "bench/work_folder.h"
#include "platform/com/atlhost.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/exdisp.h"
#include "platform/com/mshtml.h"
#include "platform/com/objbase.h"
#include "platform/win32/paint_redirect.h"
#include "platform/win32/tests/message_pump.h"
#include "platform/win32/windows.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

// Off screen, whatever the session offers; Chromium's sandbox cannot start as root.
const bool headless = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    return true;
}();

constexpr int kWidth = 800;
constexpr int kHeight = 600;

const char* const kPage = R"(<html><head><title>bench</title></head>
<body style="margin:0;background:#204060">
<div id="box" style="position:absolute;width:200px;height:200px;background:#ffcc00"></div>
<script>
function tick(t) {
    var box = document.getElementById('box');
    box.style.left = (Math.floor(t / 4) % 600) + 'px';
    box.style.top = (Math.floor(t / 7) % 400) + 'px';
    requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
function calls() { for (var i = 0; i < 100; ++i) window.external.foo(i); }
</script></body></html>)";

/// The 24-bit capture bitmap that the document window's BeginPaint hands out.
struct Capture {
    HWND window = nullptr;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    int paints = 0;
};
Capture g_capture;

HDC capture_begin(HWND window, PAINTSTRUCT* paint)
{
    if (window != g_capture.window)
        return win32::own_paint_functions().begin_paint(window, paint);
    *paint = PAINTSTRUCT {};
    paint->hdc = g_capture.dc;
    ValidateRect(window, nullptr);
    ++g_capture.paints;
    return paint->hdc;
}
BOOL capture_end(HWND window, const PAINTSTRUCT* paint)
{
    if (window != g_capture.window)
        return win32::own_paint_functions().end_paint(window, paint);
    return TRUE;
}

class External final : public com::DispatchObject {
public:
    static com::ComPtr<External> create()
    {
        auto* made = new External;
        made->add_method(L"foo", [made](const Arguments&, VARIANT*) {
            ++made->calls;
            return S_OK;
        });
        return com::ComPtr<External>::adopt(made);
    }
    long calls = 0;
};

/// Watches a plain view's widgets for painting: each new frame.
class Frames final : public QObject {
public:
    void watch(QObject* object)
    {
        object->installEventFilter(this);
        for (QObject* child : object->children())
            if (child->isWidgetType())
                watch(child);
    }
    int frames = 0;
    bool quiet = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
            watch(static_cast<QChildEvent*>(event)->child());
        else if (event->type() == QEvent::Paint && !quiet && object->parent())
            ++frames;
        return false;
    }
};

struct Setup {
    HWND host_window = nullptr;
    com::ComPtr<IWebBrowser2> browser;
    com::ComPtr<External> external;
    QWebEngineView* view = nullptr;
    Frames* frames = nullptr;
    double first_frame_ms = 0;
    bool ok = false;
};

Setup& setup()
{
    static Setup s = [] {
        Setup made;
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        AtlAxWinInit();
        // The page lives in a private folder of its own only until both views have loaded it.
        const struct Remove {
            std::filesystem::path folder;
            ~Remove()
            {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        } remove { bench::make_work_folder("kav-browser-bench") };
        const std::filesystem::path file = remove.folder / "page.html";
        std::ofstream(file) << kPage;

        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = -kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        void* bits = nullptr;
        g_capture.bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        g_capture.dc = CreateCompatibleDC(nullptr);
        SelectObject(g_capture.dc, g_capture.bitmap);
        static const win32::paint_functions table { win32::own_paint_functions().scroll_dc, capture_begin,
            capture_end, win32::own_paint_functions().get_dc_ex, win32::own_paint_functions().release_dc };
        win32::redirect_painting(&table);

        // The control first: it starts the engine that the plain view uses too.
        made.host_window = CreateWindowExW(0, CAxWindowClassName, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, kWidth,
            kHeight, nullptr, nullptr, nullptr, nullptr);
        com::ComPtr<IUnknown> container;
        com::ComPtr<IUnknown> control;
        if (FAILED(AtlAxCreateControlEx(L"Shell.Explorer", made.host_window, nullptr, container.put(),
                control.put(), IID_NULL, nullptr)))
            return made;
        made.browser = control.query<IWebBrowser2>(IID_IWebBrowser2);
        made.external = External::create();
        container.query<IAxWinHostWindow>(IID_IAxWinHostWindow)->SetExternalDispatch(made.external.get());
        const auto started = Clock::now();
        BSTR url = SysAllocString(file.wstring().c_str());
        made.browser->Navigate(url, nullptr, nullptr, nullptr, nullptr);
        SysFreeString(url);
        auto document_window = [&] {
            HWND child = GetWindow(made.host_window, GW_CHILD);
            return child && IsWindowVisible(child) ? child : nullptr;
        };
        if (!win32_test::pump_until([&] { return document_window() != nullptr; }, std::chrono::seconds(20)))
            return made;
        g_capture.window = document_window();
        if (!win32_test::pump_until([] { return g_capture.paints > 0; }, std::chrono::seconds(20)))
            return made;
        made.first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();

        made.view = new QWebEngineView;
        made.view->setAttribute(Qt::WA_DontShowOnScreen);
        made.view->resize(kWidth, kHeight);
        made.frames = new Frames;
        made.frames->watch(made.view);
        bool loaded = false;
        QObject::connect(made.view->page(), &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
        made.view->show();
        made.view->load(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        if (!win32_test::pump_until([&] { return loaded && made.frames->frames > 0; }, std::chrono::seconds(20)))
            return made;
        made.ok = true;
        return made;
    }();
    return s;
}

void BrowserCaptureKavelin(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("the control did not start");
        return;
    }
    for (auto _ : state) {
        // Waits for the page's next frame: it invalidates the document window.
        // Messages other than painting are handled meanwhile; the painting is what is timed.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        const UINT_PTR tick = SetTimer(nullptr, 0, 10, nullptr);
        RECT pending {};
        while (!GetUpdateRect(g_capture.window, &pending, FALSE) && Clock::now() < deadline) {
            WaitMessage();
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, WM_PAINT - 1, PM_REMOVE)
                || PeekMessageW(&msg, nullptr, WM_PAINT + 1, 0xFFFF, PM_REMOVE))
                DispatchMessageW(&msg);
        }
        KillTimer(nullptr, tick);
        if (!GetUpdateRect(g_capture.window, &pending, FALSE)) {
            state.SkipWithError("no new frame");
            return;
        }
        const auto start = Clock::now();
        UpdateWindow(g_capture.window);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["navigate_to_first_frame_ms"] = s.first_frame_ms;
}

void BrowserCaptureBaseline(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("the control did not start");
        return;
    }
    for (auto _ : state) {
        const int seen = s.frames->frames;
        if (!win32_test::pump_until([&] { return s.frames->frames != seen; }, std::chrono::seconds(5))) {
            state.SkipWithError("no new frame");
            return;
        }
        const auto start = Clock::now();
        s.frames->quiet = true;
        QImage image = s.view->grab().toImage();
        s.frames->quiet = false;
        benchmark::DoNotOptimize(image.constBits());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BrowserExternalCallKavelin(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("the control did not start");
        return;
    }
    com::ComPtr<IDispatch> document;
    s.browser->get_Document(document.put());
    com::ComPtr<IHTMLWindow2> window;
    document.query<IHTMLDocument2>(IID_IHTMLDocument2)->get_parentWindow(window.put());
    BSTR code = SysAllocString(L"calls()");
    BSTR language = SysAllocString(L"JavaScript");
    for (auto _ : state) {
        const long before = s.external->calls;
        VARIANT result;
        VariantInit(&result);
        if (FAILED(window->execScript(code, language, &result)) || s.external->calls != before + 100) {
            state.SkipWithError("the calls did not reach the host");
            break;
        }
    }
    SysFreeString(code);
    SysFreeString(language);
}

void BrowserExternalCallBaseline(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("the control did not start");
        return;
    }
    for (auto _ : state) {
        // One after the other, as the page's calls go, each waited for in Qt's own event loop.
        for (int i = 0; i < 100; ++i) {
            bool answered = false;
            s.view->page()->runJavaScript(QStringLiteral(""), [&answered](const QVariant&) { answered = true; });
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (!answered && Clock::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (!answered) {
                state.SkipWithError("the evaluations did not finish");
                return;
            }
        }
    }
}

}

BENCHMARK(BrowserCaptureKavelin)->Name("BrowserCapture/kavelin")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BrowserCaptureBaseline)->Name("BrowserCapture/baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BrowserExternalCallKavelin)->Name("BrowserExternalCall/kavelin")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BrowserExternalCallBaseline)->Name("BrowserExternalCall/baseline")->Unit(benchmark::kMillisecond)->Iterations(20);
