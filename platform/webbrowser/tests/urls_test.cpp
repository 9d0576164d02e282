#include "platform/webbrowser/urls.h"

#include <gtest/gtest.h>

namespace {

using webbrowser::external_call_allowed;
using webbrowser::from_engine_url;
using webbrowser::origin_of;
using webbrowser::to_engine_url;

TEST(BrowserUrls, ModuleUrlsGoToTheEngineWithAnEmptyAuthority)
{
    struct Case {
        const wchar_t* host;
        const wchar_t* engine;
    };
    const Case cases[] = {
        { L"kav-module://cat:entry/page.html", L"kav-module:///cat:entry/page.html" },
        { L"KAV-Module://cat:entry/a/b.html", L"kav-module:///cat:entry/a/b.html" },
        { L"kav-module:///cat:entry/page.html", L"kav-module:///cat:entry/page.html" },
        { L"/home/user/page.html", L"file:///home/user/page.html" },
        { L"http://example.test:8080/x", L"http://example.test:8080/x" },
        { L"about:blank", L"about:blank" },
        { L"relative/page.html", L"relative/page.html" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.host)));
        EXPECT_EQ(to_engine_url(c.host), c.engine);
    }
}

TEST(BrowserUrls, MappingBackDecodesOnlySpacesAndNonAsciiLetters)
{
    struct Case {
        const wchar_t* engine;
        const wchar_t* host;
    };
    const Case cases[] = {
        { L"kav-module:///cat:entry/page.html", L"kav-module://cat:entry/page.html" },
        // "Урок 1.html" as the engine escapes it.
        { L"kav-module:///cat:entry/%D0%A3%D1%80%D0%BE%D0%BA%201.html", L"kav-module://cat:entry/Урок 1.html" },
        { L"kav-module:///cat:entry/a%2Fb%25c%3F.html", L"kav-module://cat:entry/a%2Fb%25c%3F.html" },
        // Escapes that are no well-formed UTF-8 stay.
        { L"kav-module:///cat:entry/%D0x%C0%80%FF%E2%82", L"kav-module://cat:entry/%D0x%C0%80%FF%E2%82" },
        { L"kav-module:///cat:entry/%F0%9F%98%80%2", L"kav-module://cat:entry/\U0001F600%2" },
        { L"http://example.test/a%20b", L"http://example.test/a%20b" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.engine)));
        EXPECT_EQ(from_engine_url(c.engine), c.host);
    }
    const std::wstring module = L"kav-module://cat:entry/Урок 1.html";
    EXPECT_EQ(from_engine_url(to_engine_url(module)), module);
}

TEST(BrowserUrls, Origins)
{
    EXPECT_EQ(origin_of(L"HTTP://Example.TEST/a/b?c"), L"http://example.test:80");
    EXPECT_EQ(origin_of(L"https://user@example.test:8443#x"), L"https://example.test:8443");
    EXPECT_EQ(origin_of(L"http://[::1]:9000/"), L"http://[::1]:9000");
    EXPECT_EQ(origin_of(L"kav-module:///cat:entry/page.html"), L"kav-module://");
    EXPECT_EQ(origin_of(L"file:///tmp/page.html"), L"file://");
    EXPECT_EQ(origin_of(L"about:blank"), L"about:blank");
    EXPECT_EQ(origin_of(L"/tmp/page.html"), L"");
}

TEST(BrowserUrls, OnlyPagesTheHostHandedOverCallTheHost)
{
    const std::set<std::wstring> handed { origin_of(L"http://127.0.0.1:4001/start.html"), origin_of(L"about:blank") };
    struct Case {
        const wchar_t* frame;
        const wchar_t* top;
        bool allowed;
    };
    const Case cases[] = {
        { L"kav-module:///cat:entry/page.html", L"kav-module:///cat:entry/page.html", true },
        { L"kav-module:///cat:entry/frame.html", L"kav-module:///cat:entry/page.html", true },
        { L"http://127.0.0.1:4001/start.html", L"http://127.0.0.1:4001/start.html", true },
        { L"http://127.0.0.1:4001/linked.html", L"http://127.0.0.1:4001/linked.html", true },
        { L"about:blank", L"about:blank", true },
        // Another server reached by a link, a redirect or as a frame.
        { L"http://127.0.0.1:4002/other.html", L"http://127.0.0.1:4002/other.html", false },
        { L"http://127.0.0.1:4002/frame.html", L"kav-module:///cat:entry/page.html", false },
        { L"http://127.0.0.1:4002/frame.html", L"http://127.0.0.1:4001/start.html", false },
        { L"kav-module:///cat:entry/frame.html", L"http://127.0.0.1:4001/start.html", false },
        { L"", L"", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.frame) + L" in " + c.top));
        EXPECT_EQ(external_call_allowed(c.frame, c.top, handed), c.allowed);
    }
}

}
