#include "platform/webbrowser/engine.h"

#include "platform/com/com_ptr.h"
#include "platform/com/urlmon.h"
#include "platform/webbrowser/module_frames.h"
#include "platform/webbrowser/urls.h"
#include "platform/win32/event_source.h"
#include "platform/win32/process.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QMimeDatabase>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <unistd.h>

namespace webbrowser {

const char* const external_call_mark = "\x01kav-external";
const char* const document_mark = "\x01kav-document";
const char* const window_refused_mark = "\x01kav-window-refused";

namespace {

// The largest module file a page may load through the scheme.
constexpr qint64 kMaxModuleFile = qint64(512) << 20;

// How many calls of the engine into the control run on this thread (see EngineCall).
thread_local int t_engine_calls = 0;

/// Deletes the objects left to Qt's event loop (deleteLater) outside any event
/// of Qt's: the thread's pump runs no QEventLoop, so Qt would never delete those
/// that code outside its events left (the engine leaves a page's parts to it
/// when the control's page goes, a megabyte and more a page). Never while the
/// engine calls the control: what the calling code left for later may still be
/// in use up the stack.
void delete_later_objects()
{
    if (t_engine_calls == 0)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// Qt's event dispatcher as the GUI thread's outside event source.
class QtEvents final : public win32::event_source {
public:
    QtEvents()
        : m_dispatcher(QAbstractEventDispatcher::instance())
    {
        m_deadline.setSingleShot(true);
    }

    void wake() override { m_dispatcher->wakeUp(); }
    void poll() override
    {
        m_dispatcher->processEvents(QEventLoop::AllEvents);
        delete_later_objects();
    }
    void wait(std::chrono::milliseconds timeout) override
    {
        if (timeout.count() >= 0)
            m_deadline.start(static_cast<int>(std::min<long long>(timeout.count(), 1 << 30)));
        m_dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        m_deadline.stop();
        delete_later_objects();
    }

private:
    QAbstractEventDispatcher* m_dispatcher;
    QTimer m_deadline;
};

/// Collects what a protocol object reports.
class Sink final : public IInternetProtocolSink {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IInternetProtocolSink) {
            *object = static_cast<IInternetProtocolSink*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the stack of the request it serves.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Switch(PROTOCOLDATA*) override { return S_OK; }
    HRESULT ReportProgress(ULONG, LPCWSTR) override { return S_OK; }
    HRESULT ReportData(DWORD, ULONG, ULONG) override { return S_OK; }
    HRESULT ReportResult(HRESULT result, DWORD, LPCWSTR) override
    {
        failed = FAILED(result);
        return S_OK;
    }

    bool failed = false;
};

/// Serves "kav-module" URLs through the internet session of this process.
class ModuleScheme final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const EngineCall call;
        const std::wstring engine_url = QString::fromUtf8(job->requestUrl().toEncoded()).toStdWString();
        // Only URLs that name a module as to_engine_url writes them: any other
        // host could reach a module under a second origin.
        if (module_of_engine_url(engine_url).empty()) {
            OutputDebugStringA("webbrowser: a module URL that names no module is refused\n");
            job->fail(QWebEngineUrlRequestJob::UrlInvalid);
            return;
        }
        const std::wstring url = from_engine_url(engine_url);
        QByteArray data;
        const HRESULT result = load(url, data);
        if (result == S_FALSE) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        if (FAILED(result)) {
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        static const QMimeDatabase mime_types;
        const QString path = job->requestUrl().path();
        QByteArray type = mime_types.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
        auto* buffer = new QBuffer(job);
        buffer->setData(std::move(data));
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    }

private:
    /// S_OK with the data; S_FALSE for a resource that is not there.
    static HRESULT load(const std::wstring& url, QByteArray& data)
    {
        com::ComPtr<IInternetSession> session;
        if (FAILED(CoInternetGetSession(0, session.put(), 0)) || !session)
            return E_FAIL;
        com::ComPtr<IInternetProtocol> protocol;
        if (FAILED(session->CreateBinding(nullptr, url.c_str(), nullptr, nullptr, protocol.put(), 0)) || !protocol)
            return S_FALSE;
        Sink sink;
        HRESULT result = protocol->Start(url.c_str(), &sink, nullptr, 0, 0);
        if (result != S_OK) {
            protocol->Terminate(0);
            return S_FALSE;
        }
        char chunk[64 * 1024];
        for (;;) {
            ULONG read = 0;
            result = protocol->Read(chunk, sizeof(chunk), &read);
            if (FAILED(result) || sink.failed)
                break;
            if (data.size() + qint64(read) > kMaxModuleFile) {
                result = E_OUTOFMEMORY;
                break;
            }
            data.append(chunk, static_cast<qsizetype>(read));
            if (result == S_FALSE)
                break;
        }
        protocol->Terminate(0);
        if (FAILED(result) || sink.failed)
            return S_FALSE;
        return S_OK;
    }
};

/// The loads a page may make beyond the web's own rules.
///
/// A module's pages have the origin of their module, and what they load of
/// modules comes from their own module only: a frame, picture, script or request
/// of another module's content is refused, with a trace line, whoever asks (a
/// page of another module or of the network). A top document may still lead to
/// another module's page, which then has that module's origin.
///
/// A page from a local file shares its origin with every local file, so
/// whatever it loads from one its scripts could read. It loads only what shows
/// it: the pictures, style sheets, scripts, fonts and media of its own folder
/// (or below it). Frames, objects, requests of its scripts and anything else
/// from local files are refused, with a trace line; so are other pages' loads of
/// local files. A top document may still lead to another local page.
class LoadRules final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl& target = info.requestUrl();
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        if (target.scheme() == QLatin1String("kav-module")) {
            const std::wstring module = module_of_engine_url(wide(target));
            if (!module.empty() && module == module_of_engine_url(wide(info.initiator())))
                return;
            info.block(true);
            const std::string line = "webbrowser: a page of " + info.initiator().toString().toStdString()
                + " may not load " + target.toString().toStdString() + " (kind "
                + std::to_string(static_cast<int>(info.resourceType())) + "), content of another module\n";
            OutputDebugStringA(line.c_str());
            return;
        }
        if (!target.isLocalFile())
            return;
        if (shows_page(info.resourceType()) && in_page_folder(info.firstPartyUrl(), target))
            return;
        info.block(true);
        const std::string line = "webbrowser: a page may not load the local file " + target.toString().toStdString()
            + " (kind " + std::to_string(static_cast<int>(info.resourceType())) + ")\n";
        OutputDebugStringA(line.c_str());
    }

private:
    static std::wstring wide(const QUrl& url) { return QString::fromUtf8(url.toEncoded()).toStdWString(); }

    static bool shows_page(QWebEngineUrlRequestInfo::ResourceType type)
    {
        switch (type) {
        case QWebEngineUrlRequestInfo::ResourceTypeStylesheet:
        case QWebEngineUrlRequestInfo::ResourceTypeScript:
        case QWebEngineUrlRequestInfo::ResourceTypeImage:
        case QWebEngineUrlRequestInfo::ResourceTypeFontResource:
        case QWebEngineUrlRequestInfo::ResourceTypeMedia:
        case QWebEngineUrlRequestInfo::ResourceTypeFavicon:
            return true;
        default:
            return false;
        }
    }

    static bool in_page_folder(const QUrl& page, const QUrl& target)
    {
        if (!page.isLocalFile())
            return false;
        const QString page_path = page.toLocalFile();
        const QString folder = page_path.left(page_path.lastIndexOf(QLatin1Char('/')) + 1);
        return !folder.isEmpty() && target.toLocalFile().startsWith(folder);
    }
};

// Installed in every frame at its start: window.external forwards each member
// call to the host through a synchronous prompt (the host checks the frame's
// origin), and the main frame tells the host that its document has begun.
// A window.open without a click (the engine opens none then) answers null and
// tells the host once, so that the refusal is traced. A frame of module
// content runs the script its host gives module frames (module_frames.h), if
// it gives one.
const char* const kFrameScript = R"JS(
(function () {
    var ask = window.prompt.bind(window);
    var external = new Proxy({}, {
        get: function (target, name) {
            if (typeof name !== 'string' || name === 'then')
                return undefined;
            return function () {
                var answer = ask(MARK_EXTERNAL, JSON.stringify([name, Array.prototype.slice.call(arguments)]));
                var result = answer === null ? null : JSON.parse(answer);
                if (!result || 'error' in result)
                    throw new Error('window.external.' + name + ' failed: ' + (result ? result.error : 'no answer'));
                return result.value;
            };
        }
    });
    try {
        Object.defineProperty(window, 'external', { value: external, configurable: false, writable: false });
    } catch (e) {
    }
    var open = window.open;
    var refusal_told = false;
    window.open = function () {
        if (navigator.userActivation && !navigator.userActivation.isActive) {
            if (!refusal_told) {
                refusal_told = true;
                ask(MARK_WINDOW_REFUSED, '');
            }
            return null;
        }
        return open.apply(window, arguments);
    };
    if (location.protocol === 'kav-module:') {
        try {
            var script = external[MODULE_FRAME_SCRIPT]();
            if (typeof script === 'string' && script !== '')
                Function(script)();
        } catch (e) {
        }
    }
    if (window === window.top)
        ask(MARK_DOCUMENT, '');
})();
)JS";

QString frame_script()
{
    QString text = QString::fromUtf8(kFrameScript);
    auto literal = [](const char* mark) {
        QString escaped;
        for (QChar c : QString::fromUtf8(mark))
            escaped += c.unicode() < 0x20 ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')) : QString(c);
        return QStringLiteral("'") + escaped + QStringLiteral("'");
    };
    text.replace(QStringLiteral("MARK_EXTERNAL"), literal(external_call_mark));
    text.replace(QStringLiteral("MARK_DOCUMENT"), literal(document_mark));
    text.replace(QStringLiteral("MARK_WINDOW_REFUSED"), literal(window_refused_mark));
    text.replace(QStringLiteral("MODULE_FRAME_SCRIPT"),
        literal(QString::fromWCharArray(module_frame_script).toUtf8().constData()));
    return text;
}

/// The address space the engine's page processes reserve as they start
/// (the allocator's pools and the script engine's cage), which they inherit
/// the limit of (ulimit -v): measured with Qt WebEngine 6.4, pages show under
/// a limit of 41 GiB, and under one of 40 GiB no page process starts and no
/// page ever shows.
constexpr rlim_t kEngineAddressSpace = rlim_t(41) << 30;

/// Whether the sandbox is turned off, as Qt WebEngine reads it
/// (QTWEBENGINE_DISABLE_SANDBOX, or "--no-sandbox" among
/// QTWEBENGINE_CHROMIUM_FLAGS).
bool sandbox_off()
{
    if (std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        return true;
    if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
        const std::string_view text(flags);
        for (std::size_t at = text.find("--no-sandbox"); at != std::string_view::npos;
             at = text.find("--no-sandbox", at + 1)) {
            const std::size_t end = at + std::strlen("--no-sandbox");
            if ((at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' '))
                return true;
        }
    }
    return false;
}

/// Why the engine cannot start in this process, or empty when it can. Chromium
/// refuses to run as root with its sandbox on, and ends the whole process when
/// asked to: the engine is then not started, and no page shows, unless the user
/// turned the sandbox off. Under an address-space limit its page processes
/// cannot start (kEngineAddressSpace), and no page would ever show.
std::string cannot_start()
{
    if ((getuid() == 0 || geteuid() == 0) && !sandbox_off())
        return "webbrowser: the web engine is not started: its sandbox does not run as root "
               "(set QTWEBENGINE_DISABLE_SANDBOX=1 to show web pages as root); no web page shows\n";
    rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kEngineAddressSpace)
        return "webbrowser: the web engine is not started: the address space is limited to "
            + std::to_string(limit.rlim_cur >> 20) + " MiB (ulimit -v), and its page processes reserve "
            + std::to_string(kEngineAddressSpace >> 20) + " MiB as they start; no web page shows\n";
    return {};
}

/// Ends the engine's programs that are still children of this process, as
/// the process exits. The engine is never shut down (its application lives as
/// long as the process), and its programs end when they find this process
/// gone: the zygotes, which start the page processes, when their socket to
/// this process closes. A program this process started with the descriptors
/// it holds (CreateProcess with inherited handles) holds that socket too, and
/// the zygotes then outlive the process for as long as that program runs,
/// holding what they inherited (the process's output among it).
void end_engine_programs()
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            // The program's name as the kernel keeps it (cut to 15 bytes):
            // readable even for the sandboxed programs, which forbid reading
            // where their program file is.
            std::string name;
            std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
            if (name == "QtWebEngineProc")
                kill(child, SIGTERM);
        }
    }
}

std::mutex g_lock;
Engine* g_engine = nullptr;
bool g_tried = false;

}

EngineCall::EngineCall()
{
    ++t_engine_calls;
}

EngineCall::~EngineCall()
{
    --t_engine_calls;
}

Engine* Engine::get()
{
    std::lock_guard lock(g_lock);
    if (!g_tried) {
        g_tried = true;
        auto* engine = new Engine;
        if (engine->start())
            g_engine = engine;
        else
            delete engine;
    }
    if (!g_engine || g_engine->m_thread != GetCurrentThreadId())
        return nullptr;
    return g_engine;
}

bool Engine::start()
{
    if (QCoreApplication::instance())
        return false; // Qt already runs for someone else: its platform and thread are not ours to choose
    if (const std::string why = cannot_start(); !why.empty()) {
        OutputDebugStringA(why.c_str());
        return false;
    }
    // Always headless and drawn in software: the engine never needs a display
    // and never touches a GL context of the process. Qt is told so itself
    // (the platform as an argument), not through the environment, which other
    // threads read and programs the process starts (dialogs) would inherit.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    QWebEngineUrlScheme scheme("kav-module");
    // Each module's pages in an origin of their own: the module is the URL's
    // host (to_engine_url). Requests of a page's scripts follow the web's
    // cross-origin rules; the scheme gives no answer a header that lets other
    // origins read it.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::ContentSecurityPolicyIgnored
        | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    static int argc = 3;
    static char name[] = "kavelin";
    static char platform_option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = { name, platform_option, platform, nullptr };
    new QApplication(argc, argv); // lives as long as the process
    m_thread = GetCurrentThreadId();
    std::atexit(end_engine_programs);

    m_profile = new QWebEngineProfile(qApp); // no storage name: off the record
    m_profile->installUrlSchemeHandler("kav-module", new ModuleScheme(m_profile));
    QWebEngineSettings* settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    m_profile->setUrlRequestInterceptor(new LoadRules(m_profile));
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // A window (each a browser with processes of its own) opens only on a
    // user's click; without one window.open answers null.
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

    QWebEngineScript script;
    script.setName(QStringLiteral("kavelin-frame"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(frame_script());
    m_profile->scripts()->insert(script);

    static QtEvents* events = new QtEvents; // installed for the life of the process
    win32::set_event_source(events);
    return true;
}

bool Engine::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QTimer tick;
    tick.setSingleShot(true);
    while (!done()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        tick.start(static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        delete_later_objects();
    }
    return true;
}

}
