// The SCORM bridge between module pages and the context's run-time API: which
// pages reach the API, what they get back, and what the run time is told of
// the module played.

#include "outside/plix/scorm_bridge.h"
#include "src/context.h"
#include "src/scorm_rte_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

/// A run time that answers from a table and keeps every call it gets.
class RecordingApi final : public SCORM::KAV_SCORM_RTE_API {
public:
    const wchar_t* Initialize(const wchar_t* p) override { return keep(L"Initialize " + text(p), L"true"); }
    const wchar_t* Terminate(const wchar_t* p) override { return keep(L"Terminate " + text(p), L"true"); }
    const wchar_t* GetValue(const wchar_t* name) override { return keep(L"GetValue " + text(name), L"0.8"); }
    const wchar_t* SetValue(const wchar_t* name, const wchar_t* value) override
    {
        return keep(L"SetValue " + text(name) + L" " + text(value), text(value) == L"bad" ? L"false" : L"true");
    }
    const wchar_t* Commit(const wchar_t* p) override { return keep(L"Commit " + text(p), L"true"); }
    const wchar_t* GetLastError() override { return keep(L"GetLastError", L"406"); }
    const wchar_t* GetErrorString(std::int32_t code) override
    {
        return keep(L"GetErrorString " + std::to_wstring(code), L"Data Model Element Type Mismatch");
    }
    const wchar_t* GetDiagnostic(std::int32_t code) override
    {
        return keep(L"GetDiagnostic " + std::to_wstring(code), L"diagnostic");
    }
    void extra_a(std::int32_t) override { }
    bool extra_b(std::int32_t, std::int32_t) override { return false; }
    void extra_c() override { }
    void SetModuleInfo(const wchar_t* identifier, const wchar_t* title) override
    {
        calls.push_back(L"SetModuleInfo " + text(identifier) + L" " + text(title));
    }

    std::vector<std::wstring> calls;

private:
    static std::wstring text(const wchar_t* value) { return value ? value : L"(null)"; }
    const wchar_t* keep(std::wstring call, std::wstring answer)
    {
        calls.push_back(std::move(call));
        m_answer = std::move(answer);
        return m_answer.c_str();
    }
    std::wstring m_answer;
};

class ScormBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_api = std::shared_ptr<RecordingApi>(new RecordingApi);
        kav::kavContext::instance().scorm = m_api;
    }
    void TearDown() override
    {
        plix::scorm_bridge().module_closed();
        kav::kavContext::instance().scorm.reset();
    }

    std::optional<std::wstring> call(const std::wstring& page, const std::wstring& operation,
        const std::vector<std::wstring>& arguments = {})
    {
        return plix::scorm_bridge().call(page, L"API_1484_11." + operation, arguments);
    }

    std::shared_ptr<RecordingApi> m_api;
};

TEST_F(ScormBridge, OpeningAModuleTellsTheRunTimeAndClosingItTellsOfNone)
{
    plix::scorm_bridge().module_opened(L"file:|tmp|quiz.kav", L"kavelin-tests:quiz", L"The quiz");
    EXPECT_EQ(plix::scorm_bridge().played_module(), L"file:|tmp|quiz.kav");
    plix::scorm_bridge().module_closed();
    EXPECT_EQ(plix::scorm_bridge().played_module(), L"");
    EXPECT_EQ(m_api->calls,
        (std::vector<std::wstring> { L"SetModuleInfo kavelin-tests:quiz The quiz", L"SetModuleInfo  " }));
}

TEST_F(ScormBridge, PagesOfThePlayedModuleGetTheApisOwnAnswers)
{
    plix::scorm_bridge().module_opened(L"kavelin-tests:quiz", L"kavelin-tests:quiz", L"Quiz");
    m_api->calls.clear();
    const struct {
        const char* what;
        std::wstring page;
    } pages[] = {
        { "the module's page", L"kav-module://kavelin-tests:quiz/quiz/index.html" },
        { "the engine's form of its URL", L"kav-module:///kavelin-tests:quiz/index.html?x=1" },
        { "another letter case", L"KAV-MODULE://Kavelin-Tests:Quiz/index.html" },
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.what);
        m_api->calls.clear();
        EXPECT_EQ(call(page.page, L"Initialize", { L"" }), L"true");
        EXPECT_EQ(call(page.page, L"SetValue", { L"cmi.score.scaled", L"0.8" }), L"true");
        EXPECT_EQ(call(page.page, L"SetValue", { L"cmi.score.scaled", L"bad" }), L"false");
        EXPECT_EQ(call(page.page, L"GetLastError"), L"406");
        EXPECT_EQ(call(page.page, L"GetErrorString", { L"406" }), L"Data Model Element Type Mismatch");
        EXPECT_EQ(call(page.page, L"GetDiagnostic", { L"406" }), L"diagnostic");
        EXPECT_EQ(call(page.page, L"GetValue", { L"cmi.score.scaled" }), L"0.8");
        EXPECT_EQ(call(page.page, L"Commit", { L"" }), L"true");
        EXPECT_EQ(call(page.page, L"Terminate", { L"" }), L"true");
        EXPECT_EQ(m_api->calls,
            (std::vector<std::wstring> { L"Initialize ", L"SetValue cmi.score.scaled 0.8", L"SetValue cmi.score.scaled bad",
                L"GetLastError", L"GetErrorString 406", L"GetDiagnostic 406", L"GetValue cmi.score.scaled", L"Commit ",
                L"Terminate " }));
    }
}

TEST_F(ScormBridge, OtherPagesReachNothingAndLeaveThePlayedModulesStateAlone)
{
    plix::scorm_bridge().module_opened(L"kavelin-tests:quiz", L"kavelin-tests:quiz", L"Quiz");
    m_api->calls.clear();
    const struct {
        const char* what;
        std::wstring page;
    } pages[] = {
        { "a page of the network", L"http://127.0.0.1:8080/kavelin-tests:quiz/index.html" },
        { "another module's page", L"kav-module://kavelin-tests:other/index.html" },
        { "a module whose name starts alike", L"kav-module://kavelin-tests:quiz2/index.html" },
        { "the interface's page", L"kav-module://ui-module:ui.default/ui.html" },
        { "a local file", L"file:///tmp/kavelin-tests:quiz/index.html" },
        { "no page", L"" },
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.what);
        EXPECT_EQ(call(page.page, L"Initialize", { L"" }), L"false");
        EXPECT_EQ(call(page.page, L"SetValue", { L"cmi.score.scaled", L"1" }), L"false");
        EXPECT_EQ(call(page.page, L"GetValue", { L"cmi.score.scaled" }), L"");
        EXPECT_EQ(call(page.page, L"Commit", { L"" }), L"false");
        EXPECT_EQ(call(page.page, L"Terminate", { L"" }), L"false");
        EXPECT_EQ(call(page.page, L"GetLastError"), L"101");
        EXPECT_EQ(call(page.page, L"GetErrorString", { L"101" }), L"General Exception");
    }
    EXPECT_TRUE(m_api->calls.empty());
    // Once no module is played, its own pages reach nothing either.
    plix::scorm_bridge().module_closed();
    m_api->calls.clear();
    EXPECT_EQ(call(L"kav-module://kavelin-tests:quiz/index.html", L"Initialize", { L"" }), L"false");
    EXPECT_TRUE(m_api->calls.empty());
}

TEST_F(ScormBridge, OtherMembersAreNotTheApis)
{
    plix::scorm_bridge().module_opened(L"kavelin-tests:quiz", L"kavelin-tests:quiz", L"Quiz");
    const std::wstring page = L"kav-module://kavelin-tests:quiz/index.html";
    EXPECT_EQ(plix::scorm_bridge().call(page, L"pageShown", { L"lenses" }), std::nullopt);
    EXPECT_EQ(plix::scorm_bridge().call(page, L"Initialize", { L"" }), std::nullopt);
    EXPECT_EQ(plix::scorm_bridge().call(page, L"API_1484_11.Delete", { L"" }), std::nullopt);
}

TEST_F(ScormBridge, AnOverlongTextIsRefusedWithTheGeneralArgumentErrorUntilTheNextCall)
{
    plix::scorm_bridge().module_opened(L"kavelin-tests:quiz", L"kavelin-tests:quiz", L"Quiz");
    m_api->calls.clear();
    const std::wstring page = L"kav-module://kavelin-tests:quiz/index.html";
    const std::wstring longest(plix::ScormBridge::max_argument, L'x');
    EXPECT_EQ(call(page, L"SetValue", { L"cmi.suspend_data", longest }), L"true");
    EXPECT_EQ(call(page, L"SetValue", { L"cmi.suspend_data", longest + L"x" }), L"false");
    EXPECT_EQ(call(page, L"GetLastError"), L"201");
    EXPECT_NE(call(page, L"GetDiagnostic", { L"201" }).value_or(L"").find(L"65536"), std::wstring::npos);
    EXPECT_NE(call(page, L"GetDiagnostic", { L"" }).value_or(L"").find(L"65536"), std::wstring::npos);
    // The text of any code is the API's, as for every code.
    EXPECT_EQ(call(page, L"GetErrorString", { L"201" }), L"Data Model Element Type Mismatch");
    EXPECT_EQ(call(page, L"GetLastError"), L"201");
    EXPECT_EQ(m_api->calls, (std::vector<std::wstring> { L"SetValue cmi.suspend_data " + longest, L"GetErrorString 201" }));
    EXPECT_EQ(call(page, L"GetValue", { L"cmi.score.scaled" }), L"0.8");
    EXPECT_EQ(call(page, L"GetLastError"), L"406") << "the API's own again";
}

TEST_F(ScormBridge, OnlyThePlayedModulesPagesGetTheApisScript)
{
    plix::scorm_bridge().module_opened(L"kavelin-tests:Quiz", L"kavelin-tests:Quiz", L"Quiz");
    const std::wstring script = plix::scorm_bridge().frame_script(L"kav-module://kavelin-tests:Quiz/index.html");
    EXPECT_NE(script.find(L"API_1484_11"), std::wstring::npos);
    EXPECT_EQ(plix::scorm_bridge().frame_script(L"kav-module://kavelin-tests:quiz/index.html"), script)
        << "one module's records whatever the letter case";
    for (const wchar_t* page : { L"kav-module://kavelin-tests:other/index.html", L"http://127.0.0.1/index.html",
             L"kav-module://ui-module:ui.default/ui.html", L"" })
        EXPECT_EQ(plix::scorm_bridge().frame_script(page), L"");
    plix::scorm_bridge().module_closed();
    EXPECT_EQ(plix::scorm_bridge().frame_script(L"kav-module://kavelin-tests:Quiz/index.html"), L"");
}

TEST(ScormBridgePages, TheModuleOfAPageIsItsUrlsFirstPart)
{
    const struct {
        std::wstring url;
        std::wstring module;
    } cases[] = {
        { L"kav-module://kavelin-examples:quiz/quiz/index.html", L"kavelin-examples:quiz" },
        { L"kav-module:///kavelin-examples:quiz/index.html", L"kavelin-examples:quiz" },
        { L"kav-module://file:|tmp|a.kav/index.html#top", L"file:|tmp|a.kav" },
        { L"http://cat:80/index.html", L"" },
        { L"about:blank", L"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
        EXPECT_EQ(plix::page_module_of(c.url), c.module);
    }
}

}
