// Which pages may call the host through window.external: pages the host
// navigated to and pages of their origin, never pages of another origin
// reached from them, nor frames of another origin.

#include "platform/webbrowser/module_frames.h"
#include "platform/webbrowser/tests/browser_fixture.h"

#include <httplib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

/// A web server on loopback with pages by path.
class Server {
public:
    Server()
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~Server()
    {
        m_server.stop();
        m_thread.join();
    }
    void page(const std::string& path, const std::string& html)
    {
        m_server.Get(path, [html](const httplib::Request&, httplib::Response& response) {
            response.set_content(html, "text/html; charset=utf-8");
        });
    }
    void redirect(const std::string& path, const std::string& to)
    {
        m_server.Get(path, [to](const httplib::Request&, httplib::Response& response) { response.set_redirect(to); });
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::wstring wurl(const std::string& path) const
    {
        const std::string u = url(path);
        return std::wstring(u.begin(), u.end());
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

/// Calls the host once loaded and shows in its title whether the call got through.
const std::string kCalling = "<script>addEventListener('load', function () {"
                             " try { window.external.foo('page'); document.title = 'called'; }"
                             " catch (e) { document.title = 'refused'; } });</script>";

std::string linking(const std::string& to)
{
    return "<html><body><a id='go' href='" + to + "'>go</a></body></html>";
}

class Counting final : public com::DispatchObject {
public:
    static com::ComPtr<Counting> create()
    {
        auto* made = new Counting;
        made->add_method(L"foo", [made](const Arguments&, VARIANT*) {
            ++made->calls;
            return S_OK;
        });
        return com::ComPtr<Counting>::adopt(made);
    }
    int calls = 0;
};

TEST(BrowserExternalCallers, OnlyPagesOfTheHostsOwnOriginsAndModulesReachTheHost)
{
    Server first;
    Server second;
    test::ModuleFiles files;
    first.page("/calling.html", "<html><body>" + kCalling + "</body></html>");
    first.page("/to-same.html", linking(first.url("/calling.html")));
    first.page("/to-second.html", linking(second.url("/calling.html")));
    first.redirect("/redirect", second.url("/calling.html"));
    second.page("/calling.html", "<html><body>" + kCalling + "</body></html>");
    second.page("/framed.html",
        "<html><body><script>try { window.external.foo('frame'); parent.postMessage('called', '*'); }"
        " catch (e) { parent.postMessage('refused', '*'); }</script></body></html>");
    files.add(L"kav-module://cat:entry/to-second.html", linking(second.url("/calling.html")));
    files.add(L"kav-module://cat:entry/framing.html",
        "<html><body><script>addEventListener('message', function (e) { document.title = e.data; });</script>"
        "<iframe src='" + second.url("/framed.html") + "'></iframe></body></html>");

    struct Case {
        const char* what;
        std::wstring start;
        bool follow_link;
        bool reaches_host;
    };
    const Case cases[] = {
        { "a page the host navigated to", first.wurl("/calling.html"), false, true },
        { "a page of the same server reached by a link", first.wurl("/to-same.html"), true, true },
        { "another server reached by a link", first.wurl("/to-second.html"), true, false },
        { "another server reached by a link from a module", L"kav-module://cat:entry/to-second.html", true, false },
        { "another server reached by a redirect", first.wurl("/redirect"), false, false },
        { "a frame of another server in a module page", L"kav-module://cat:entry/framing.html", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BrowserHost host;
        ASSERT_TRUE(host.ok());
        auto external = Counting::create();
        host.host->SetExternalDispatch(external.get());
        ASSERT_EQ(host.navigate(c.start), S_OK);
        ASSERT_TRUE(host.wait_document(0));
        if (c.follow_link) {
            ASSERT_EQ(host.exec(L"document.getElementById('go').click()"), S_OK);
        }
        ASSERT_TRUE(test::pump_until([&] {
            const std::wstring t = test::title(host);
            return t == L"called" || t == L"refused";
        }));
        EXPECT_EQ(test::title(host), c.reaches_host ? L"called" : L"refused");
        EXPECT_EQ(external->calls, c.reaches_host ? 1 : 0);
    }
}

/// Looks for the SCORM 2004 run-time API as such content does (its window, each parent, then the opener), and
/// once loaded writes into the title what it found and what the calls answered, or "no-api".
const std::string kScormContent = R"(<script>
function findApi(win) {
    for (var depth = 0; win && depth < 8; ++depth) {
        if (win.API_1484_11) return win.API_1484_11;
        if (win.parent === win) break;
        win = win.parent;
    }
    return null;
}
addEventListener('load', function () {
    var api = findApi(window) || (window.opener ? findApi(window.opener) : null);
    if (!api) { document.title = 'no-api'; return; }
    document.title = [api.Initialize(''), api.SetValue('cmi.score.scaled', 0.5), api.GetLastError(),
        api.GetErrorString(406), api.GetValue('cmi.score.scaled')].join('|');
});
</script>)";

/// The script a host of SCORM content gives module frames: the API on the frame's window, each operation a
/// window.external call of the host.
const wchar_t* const kApiScript = LR"(
var external = window.external;
var api = {};
['Initialize', 'Terminate', 'GetValue', 'SetValue', 'Commit', 'GetLastError', 'GetErrorString', 'GetDiagnostic']
    .forEach(function (operation) {
        api[operation] = function () {
            return String(external['API_1484_11.' + operation].apply(null, Array.prototype.map.call(arguments, String)));
        };
    });
window.API_1484_11 = api;
)";

/// Makes the host give module frames the script, counting the frames that asked.
void give_module_frames(com::DispatchObject& host, const wchar_t* script, int& asked)
{
    host.add_method(webbrowser::module_frame_script, [script, &asked](const com::DispatchObject::Arguments&,
                                                           VARIANT* result) {
        ++asked;
        if (result) {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(script);
        }
        return S_OK;
    });
}

/// Answers the API's calls as a run time would, and keeps what it was asked.
class ScormHost final : public com::DispatchObject {
public:
    static com::ComPtr<ScormHost> create()
    {
        auto* made = new ScormHost;
        const auto answer = [made](const wchar_t* operation, std::wstring reply) {
            made->add_method(std::wstring(L"API_1484_11.") + operation, [made, operation, reply](const Arguments& arguments,
                                                                             VARIANT* result) {
                std::wstring call = operation;
                for (VARIANT* argument : arguments)
                    call += L" " + (argument->vt == VT_BSTR ? test::text(argument->bstrVal) : std::wstring(L"?"));
                made->calls.push_back(call);
                if (result) {
                    result->vt = VT_BSTR;
                    result->bstrVal = SysAllocString(reply.c_str());
                }
                return S_OK;
            });
        };
        answer(L"Initialize", L"true");
        answer(L"SetValue", L"false");
        answer(L"GetLastError", L"406");
        answer(L"GetErrorString", L"Data Model Element Type Mismatch");
        answer(L"GetValue", L"");
        return com::ComPtr<ScormHost>::adopt(made);
    }
    std::vector<std::wstring> calls;
};

// The host gives module frames a script of its own at their start: here the SCORM API, which module pages and their
// frames then find; pages of the network run none.
TEST(BrowserExternalCallers, ModuleFramesRunTheScriptTheirHostGivesThemAndGetItsAnswersAtOnce)
{
    Server server;
    test::ModuleFiles files;
    server.page("/content.html", "<html><body>" + kScormContent + "</body></html>");
    files.add(L"kav-module://cat:entry/content.html", "<html><body>" + kScormContent + "</body></html>");
    files.add(L"kav-module://cat:entry/framing.html",
        "<html><body><script>addEventListener('message', function (e) { document.title = e.data; });</script>"
        "<iframe src='inner.html'></iframe></body></html>");
    files.add(L"kav-module://cat:entry/inner.html",
        "<html><body>" + kScormContent
            + "<script>addEventListener('load', function () { setTimeout(function () {"
              " parent.postMessage(document.title, '*'); }, 0); });</script></body></html>");

    const std::wstring answered = L"true|false|406|Data Model Element Type Mismatch|";
    const std::vector<std::wstring> expected_calls = { L"Initialize ", L"SetValue cmi.score.scaled 0.5",
        L"GetLastError", L"GetErrorString 406", L"GetValue cmi.score.scaled" };
    struct Case {
        const char* what;
        std::wstring start;
        bool gives_script;
        int frames_asking;
        bool finds_api;
    };
    const Case cases[] = {
        { "a module page", L"kav-module://cat:entry/content.html", true, 1, true },
        { "a frame of the module's own in a module page", L"kav-module://cat:entry/framing.html", true, 2, true },
        { "a page of the network the host navigated to", server.wurl("/content.html"), true, 0, false },
        { "a module page whose host gives no script", L"kav-module://cat:entry/content.html", false, 1, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BrowserHost host;
        ASSERT_TRUE(host.ok());
        auto external = ScormHost::create();
        int asked = 0;
        give_module_frames(*external.get(), c.gives_script ? kApiScript : L"", asked);
        host.host->SetExternalDispatch(external.get());
        ASSERT_EQ(host.navigate(c.start), S_OK);
        ASSERT_TRUE(test::pump_until([&] {
            const std::wstring t = test::title(host);
            return t == L"no-api" || t.find(L'|') != std::wstring::npos;
        }));
        EXPECT_EQ(test::title(host), c.finds_api ? answered : L"no-api");
        EXPECT_EQ(external->calls, c.finds_api ? expected_calls : std::vector<std::wstring>());
        EXPECT_EQ(asked, c.frames_asking);
    }
}

// A window that a module page opens runs no script of the host's own (its host is not the page's), and content there
// finds the API in its opener, as the standard's discovery looks there.
TEST(BrowserExternalCallers, AWindowAModulePageOpensReachesTheApiThroughItsOpener)
{
    std::string opened = "<html><body>" + kScormContent + "</body></html>";
    opened.replace(opened.find("document.title = [api"), 14, "opener.document.title");
    opened.replace(opened.find("document.title = 'no-api'"), 14, "opener.document.title");
    test::ModuleFiles files;
    files.add(L"kav-module://cat:entry/opening.html",
        "<html><body><button style='position:absolute;left:0;top:0;width:200px;height:100px'"
        " onclick=\"window.open('opened.html')\">open</button></body></html>");
    files.add(L"kav-module://cat:entry/opened.html", opened);
    test::BrowserHost host;
    ASSERT_TRUE(host.ok());
    auto external = ScormHost::create();
    int asked = 0;
    give_module_frames(*external.get(), kApiScript, asked);
    host.host->SetExternalDispatch(external.get());
    ASSERT_EQ(host.navigate(L"kav-module://cat:entry/opening.html"), S_OK);
    ASSERT_TRUE(host.wait_document(0));
    // A page opens windows only on the user's click.
    test::click(host, 50, 50);
    ASSERT_TRUE(test::pump_until([&] {
        const std::wstring t = test::title(host);
        return t == L"no-api" || t.find(L'|') != std::wstring::npos;
    }));
    EXPECT_EQ(test::title(host), L"true|false|406|Data Model Element Type Mismatch|");
    EXPECT_EQ(asked, 1);
}

/// The example module's quiz page, answered in the page: it records its session through the API as SCORM 2004
/// content does, the score and success following the answers given.
TEST(BrowserExternalCallers, TheExampleQuizRecordsItsScoreSuccessAndCompletionThroughTheApi)
{
    std::ifstream in(KAV_SOURCE_DIR "/content/light-and-lenses/quiz/index.html");
    const std::string quiz((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(quiz.empty());
    test::ModuleFiles files;
    files.add(L"kav-module://kavelin-examples:quiz/quiz/index.html", quiz);

    struct Case {
        const char* what;
        std::vector<const char*> chosen;
        std::vector<std::wstring> recorded;
    };
    const Case cases[] = {
        { "all right", { "converging", "virtual", "rainbow" },
            { L"SetValue cmi.score.raw 3", L"SetValue cmi.score.min 0", L"SetValue cmi.score.max 3",
                L"SetValue cmi.score.scaled 1", L"SetValue cmi.success_status passed",
                L"SetValue cmi.completion_status completed", L"Commit ", L"Terminate " } },
        { "one right", { "diverging", "virtual", "white" },
            { L"SetValue cmi.score.raw 1", L"SetValue cmi.score.min 0", L"SetValue cmi.score.max 3",
                L"SetValue cmi.score.scaled 0.33", L"SetValue cmi.success_status failed",
                L"SetValue cmi.completion_status completed", L"Commit ", L"Terminate " } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BrowserHost host;
        ASSERT_TRUE(host.ok());
        auto external = com::DispatchObject::create();
        std::vector<std::wstring> calls;
        for (const wchar_t* operation : { L"Initialize", L"Terminate", L"GetValue", L"SetValue", L"Commit",
                 L"GetLastError", L"GetErrorString", L"GetDiagnostic" }) {
            external->add_method(std::wstring(L"API_1484_11.") + operation,
                [&calls, operation](const com::DispatchObject::Arguments& arguments, VARIANT* result) {
                    std::wstring call = operation;
                    for (VARIANT* argument : arguments)
                        call += L" " + (argument->vt == VT_BSTR ? test::text(argument->bstrVal) : std::wstring(L"?"));
                    calls.push_back(call);
                    const std::wstring op = operation;
                    const wchar_t* reply = op == L"GetValue" ? L"unknown" : op == L"GetLastError" ? L"0" : L"true";
                    if (result) {
                        result->vt = VT_BSTR;
                        result->bstrVal = SysAllocString(reply);
                    }
                    return S_OK;
                });
        }
        int asked = 0;
        give_module_frames(*external.get(), kApiScript, asked);
        host.host->SetExternalDispatch(external.get());
        ASSERT_EQ(host.navigate(L"kav-module://kavelin-examples:quiz/quiz/index.html"), S_OK);
        ASSERT_TRUE(host.wait_document(0));
        EXPECT_EQ(calls, (std::vector<std::wstring> { L"Initialize ", L"GetValue cmi.completion_status",
                             L"SetValue cmi.completion_status incomplete", L"Commit " }));
        calls.clear();
        std::wstring pick;
        for (std::size_t i = 0; i < c.chosen.size(); ++i)
            pick += L"document.querySelector('input[name=\"q" + std::to_wstring(i + 1) + L"\"][value=\""
                + std::wstring(c.chosen[i], c.chosen[i] + std::strlen(c.chosen[i])) + L"\"]').checked = true;";
        ASSERT_EQ(host.exec(pick + L"document.querySelector('button').click();"), S_OK);
        ASSERT_TRUE(test::pump_until([&] { return calls.size() >= c.recorded.size(); }));
        EXPECT_EQ(calls, c.recorded);

        // Checked again in the same visit: the page says the visit's result is kept already, and keeps nothing.
        calls.clear();
        ASSERT_EQ(host.exec(L"document.title = ''; document.querySelector('button').click();"
                            L"document.title = document.getElementById('result').textContent;"),
            S_OK);
        ASSERT_TRUE(test::pump_until([&] { return !test::title(host).empty(); }));
        const std::wstring said = test::title(host);
        EXPECT_NE(said.find(L"kept already"), std::wstring::npos) << std::string(said.begin(), said.end());
        EXPECT_EQ(calls, std::vector<std::wstring>());
    }
}

}
