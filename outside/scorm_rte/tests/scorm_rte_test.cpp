#include "src/context.h"
#include "src/rtl/unicode.h"
#include "src/scorm_rte_impl.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::wstring text(const wchar_t* value) { return value ? value : L"(null)"; }

/// The plug-in alone in the plug-in folder (KAV_PLUGIN_FOLDER), and the
/// user's data folder inside the test's folder.
class ScormRtePlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path root = kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_data = root / "data";
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
        fs::create_directories(root / "player/Plugins");
        fs::copy_file(KAV_SCORM_RTE_PLUGIN, root / "player/Plugins/kav_scorm_rte.plg");
        m_old_folder = fs::current_path();
        fs::current_path(root / "player");
        ::setenv("KAV_PLUGIN_FOLDER", (root / "player/Plugins").c_str(), 1);
    }

    void TearDown() override
    {
        SCORM::scorm_uninit();
        ::unsetenv("KAV_PLUGIN_FOLDER");
        fs::current_path(m_old_folder);
    }

    fs::path m_data;
    fs::path m_old_folder;
};

TEST_F(ScormRtePlugin, ValuesSetThroughTheWorkspaceReachTheStore)
{
    SCORM::scorm_init();
    std::shared_ptr<SCORM::KAV_SCORM_RTE_API> api = kav::kavContext::instance().scorm;
    ASSERT_NE(api, nullptr);
    api->SetModuleInfo(L"x-kav-module:lesson1", L"Lesson one");
    ASSERT_EQ(text(api->Initialize(L"")), L"true");
    EXPECT_EQ(text(api->SetValue(L"cmi.score.raw", L"73.5")), L"true");
    EXPECT_EQ(text(api->GetValue(L"cmi.score.raw")), L"73.5");
    EXPECT_EQ(text(api->GetLastError()), L"0");
    EXPECT_EQ(text(api->Commit(L"")), L"true");

    const fs::path store = m_data / "kavelin/scorm/records.xml";
    std::ifstream in(store);
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(saved.find("lesson1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("73.5"), std::string::npos) << saved;
    EXPECT_EQ(text(api->Terminate(L"")), L"true");
}

TEST_F(ScormRtePlugin, NamingTheNextModuleEndsTheOpenSessionSoItsCallsCannotWriteIntoIt)
{
    SCORM::scorm_init();
    std::shared_ptr<SCORM::KAV_SCORM_RTE_API> api = kav::kavContext::instance().scorm;
    ASSERT_NE(api, nullptr);
    api->SetModuleInfo(L"kavelin-tests:first", L"First");
    ASSERT_EQ(text(api->Initialize(L"")), L"true");
    EXPECT_EQ(text(api->SetValue(L"cmi.score.scaled", L"0.25")), L"true");

    // The first module's page never terminated; the next module is named.
    api->SetModuleInfo(L"kavelin-tests:second", L"Second");
    EXPECT_EQ(text(api->SetValue(L"cmi.score.scaled", L"0.75")), L"false");
    ASSERT_EQ(text(api->Initialize(L"")), L"true");
    EXPECT_EQ(text(api->GetValue(L"cmi.score.scaled")), L"");
    EXPECT_EQ(text(api->SetValue(L"cmi.score.scaled", L"0.5")), L"true");
    EXPECT_EQ(text(api->Terminate(L"")), L"true");

    std::ifstream in(m_data / "kavelin/scorm/records.xml");
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    const std::size_t first = saved.find("kavelin-tests:first");
    const std::size_t second = saved.find("kavelin-tests:second");
    ASSERT_NE(first, std::string::npos) << saved;
    ASSERT_NE(second, std::string::npos) << saved;
    ASSERT_LT(first, second) << saved;
    const std::string first_part = saved.substr(first, second - first);
    const std::string second_part = saved.substr(second);
    EXPECT_NE(first_part.find("0.25"), std::string::npos) << saved;
    EXPECT_EQ(first_part.find("0.5"), std::string::npos) << saved;
    EXPECT_NE(second_part.find("0.5"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("0.75"), std::string::npos) << saved;
}

/// One call of the API and what the standard has it answer: the result and the error code that GetLastError gives
/// then. For GetErrorString and GetDiagnostic, the first argument is the code (empty for none) and the error
/// code is the one left from before; "*" stands for any text that is not empty.
struct Call {
    const char* operation;
    std::wstring first;
    std::wstring second;
    std::wstring answer;
    int error;
};

std::wstring run(SCORM::KAV_SCORM_RTE_API& api, const Call& call)
{
    const std::string operation = call.operation;
    if (operation == "Initialize")
        return text(api.Initialize(call.first.c_str()));
    if (operation == "Terminate")
        return text(api.Terminate(call.first.c_str()));
    if (operation == "Commit")
        return text(api.Commit(call.first.c_str()));
    if (operation == "GetValue")
        return text(api.GetValue(call.first.c_str()));
    if (operation == "SetValue")
        return text(api.SetValue(call.first.c_str(), call.second.c_str()));
    const std::int32_t code = call.first.empty() ? SCORM::no_error_code : std::stoi(call.first);
    if (operation == "GetErrorString")
        return text(api.GetErrorString(code));
    return text(api.GetDiagnostic(code));
}

TEST_F(ScormRtePlugin, EveryCallInEveryStateAnswersAsTheStandardSays)
{
    SCORM::scorm_init();
    std::shared_ptr<SCORM::KAV_SCORM_RTE_API> api = kav::kavContext::instance().scorm;
    ASSERT_NE(api, nullptr);
    api->SetModuleInfo(L"kavelin-tests:table", L"Table");
    const std::wstring suspend_data(64000, L'd');
    const std::vector<Call> calls = {
        // Not initialized.
        { "GetValue", L"cmi.location", L"", L"", 122 },
        { "SetValue", L"cmi.location", L"p1", L"false", 132 },
        { "Commit", L"", L"", L"false", 142 },
        { "Terminate", L"", L"", L"false", 112 },
        { "GetErrorString", L"112", L"", L"Termination Before Initialization", 112 },
        { "Initialize", L"x", L"", L"false", 201 },
        { "Initialize", L"", L"", L"true", 0 },
        { "Initialize", L"", L"", L"false", 103 },
        // Names.
        { "GetValue", L"", L"", L"", 301 },
        { "SetValue", L"", L"x", L"false", 351 },
        { "GetDiagnostic", L"", L"", L"*", 351 },
        { "GetValue", L"cmi.foo", L"", L"", 401 },
        { "SetValue", L"cmi.foo", L"1", L"false", 401 },
        { "GetValue", L"cmi.interactions.x.id", L"", L"", 401 },
        // Read only, write only, fixed values and values never set.
        { "GetValue", L"cmi._version", L"", L"1.0.0.1", 0 },
        { "SetValue", L"cmi._version", L"1.0", L"false", 404 },
        { "GetValue", L"cmi.mode", L"", L"normal", 0 },
        { "GetValue", L"cmi.credit", L"", L"credit", 0 },
        { "GetValue", L"cmi.entry", L"", L"ab-initio", 0 },
        { "SetValue", L"cmi.entry", L"resume", L"false", 404 },
        { "GetValue", L"cmi.launch_data", L"", L"", 403 },
        { "GetValue", L"cmi.max_time_allowed", L"", L"", 403 },
        { "GetValue", L"cmi.total_time", L"", L"PT0H0M0S", 0 },
        { "GetValue", L"cmi.exit", L"", L"", 405 },
        { "SetValue", L"cmi.exit", L"suspend", L"true", 0 },
        { "GetValue", L"cmi.score.raw", L"", L"", 403 },
        { "SetValue", L"cmi.score.raw", L"-1", L"false", 407 },
        { "SetValue", L"cmi.score.raw", L"7", L"true", 0 },
        { "GetValue", L"cmi.score.raw", L"", L"7", 0 },
        { "GetValue", L"cmi.location", L"", L"", 403 },
        { "SetValue", L"cmi.location", L"chapter 2", L"true", 0 },
        { "GetValue", L"cmi.location", L"", L"chapter 2", 0 },
        { "SetValue", L"cmi.location", std::wstring(1001, L'x'), L"false", 351 },
        { "SetValue", L"cmi.suspend_data", suspend_data, L"true", 0 },
        { "GetValue", L"cmi.suspend_data", L"", suspend_data, 0 },
        { "SetValue", L"cmi.suspend_data", suspend_data + L"d", L"false", 351 },
        // Keywords.
        { "GetValue", L"cmi.score._children", L"", L"scaled,raw,min,max", 0 },
        { "GetValue", L"cmi.location._children", L"", L"", 301 },
        { "GetValue", L"cmi.location._count", L"", L"", 301 },
        { "GetValue", L"cmi.interactions._version", L"", L"", 301 },
        { "SetValue", L"cmi.interactions._count", L"1", L"false", 404 },
        { "GetValue", L"cmi.interactions._children", L"",
            L"id,type,objectives,timestamp,correct_responses,weighting,learner_response,result,latency,description", 0 },
        // Interactions: filled in order, the id first and the type before responses.
        { "GetValue", L"cmi.interactions._count", L"", L"0", 0 },
        { "SetValue", L"cmi.interactions.0.type", L"choice", L"false", 408 },
        { "SetValue", L"cmi.interactions.1.id", L"q2", L"false", 351 },
        { "SetValue", L"cmi.interactions.0.id", L"q 1", L"false", 406 },
        { "SetValue", L"cmi.interactions.0.id", L"q1", L"true", 0 },
        { "SetValue", L"cmi.interactions.0.learner_response", L"a", L"false", 408 },
        { "SetValue", L"cmi.interactions.0.type", L"choice", L"true", 0 },
        { "SetValue", L"cmi.interactions.0.correct_responses.0.pattern", L"a[,]b", L"true", 0 },
        { "SetValue", L"cmi.interactions.0.correct_responses.1.pattern", L"a[,]b", L"false", 351 },
        { "SetValue", L"cmi.interactions.0.learner_response", L"a[,]a", L"false", 406 },
        { "SetValue", L"cmi.interactions.0.learner_response", L"a[,]b", L"true", 0 },
        { "SetValue", L"cmi.interactions.0.result", L"maybe", L"false", 406 },
        { "SetValue", L"cmi.interactions.0.result", L"correct", L"true", 0 },
        { "SetValue", L"cmi.interactions.0.latency", L"90 s", L"false", 406 },
        { "SetValue", L"cmi.interactions.0.latency", L"PT1M30S", L"true", 0 },
        { "SetValue", L"cmi.interactions.0.timestamp", L"2024-13-01", L"false", 406 },
        { "SetValue", L"cmi.interactions.0.timestamp", L"2024-03-01T10:15:30Z", L"true", 0 },
        { "SetValue", L"cmi.interactions.0.objectives.0.id", L"obj1", L"true", 0 },
        { "SetValue", L"cmi.interactions.0.objectives.1.id", L"obj1", L"false", 351 },
        { "GetValue", L"cmi.interactions.0.objectives._count", L"", L"1", 0 },
        { "GetValue", L"cmi.interactions.0.correct_responses._count", L"", L"1", 0 },
        { "GetValue", L"cmi.interactions._count", L"", L"1", 0 },
        { "GetValue", L"cmi.interactions.1.id", L"", L"", 301 },
        { "GetValue", L"cmi.interactions.0.weighting", L"", L"", 403 },
        { "GetValue", L"cmi.interactions.0.learner_response", L"", L"a[,]b", 0 },
        // Objectives.
        { "SetValue", L"cmi.objectives.0.score.scaled", L"0.5", L"false", 408 },
        { "SetValue", L"cmi.objectives.0.id", L"obj1", L"true", 0 },
        { "SetValue", L"cmi.objectives.0.score.scaled", L"1.5", L"false", 407 },
        { "SetValue", L"cmi.objectives.0.score.scaled", L"0.5", L"true", 0 },
        { "SetValue", L"cmi.objectives.0.completion_status", L"done", L"false", 406 },
        { "SetValue", L"cmi.objectives.0.success_status", L"passed", L"true", 0 },
        { "SetValue", L"cmi.objectives.1.id", L"obj1", L"false", 351 },
        { "GetValue", L"cmi.objectives.0.completion_status", L"", L"unknown", 0 },
        { "GetValue", L"cmi.objectives.0.progress_measure", L"", L"", 403 },
        { "GetValue", L"cmi.objectives.0.score._children", L"", L"scaled,raw,min,max", 0 },
        // Preferences, comments, navigation.
        { "GetValue", L"cmi.learner_preference.delivery_speed", L"", L"1", 0 },
        { "SetValue", L"cmi.learner_preference.audio_captioning", L"2", L"false", 406 },
        { "SetValue", L"cmi.learner_preference.audio_level", L"-1", L"false", 407 },
        { "SetValue", L"cmi.learner_preference.language", L"en-US", L"true", 0 },
        { "GetValue", L"cmi.comments_from_lms._count", L"", L"0", 0 },
        { "GetValue", L"cmi.comments_from_lms.0.comment", L"", L"", 301 },
        { "SetValue", L"cmi.comments_from_lms.0.comment", L"x", L"false", 404 },
        { "SetValue", L"cmi.comments_from_learner.0.comment", L"{lang=en}Clear", L"true", 0 },
        { "SetValue", L"cmi.comments_from_learner.1.comment", L"{lang=}x", L"false", 406 },
        { "GetValue", L"adl.nav.request", L"", L"_none_", 0 },
        { "SetValue", L"adl.nav.request", L"sideways", L"false", 406 },
        { "SetValue", L"adl.nav.request", L"{target=intro}choice", L"true", 0 },
        { "GetValue", L"adl.nav.request_valid.continue", L"", L"unknown", 0 },
        // Commit and the end of the session.
        { "Commit", L"x", L"", L"false", 201 },
        { "Commit", L"", L"", L"true", 0 },
        { "Terminate", L"x", L"", L"false", 201 },
        { "Terminate", L"", L"", L"true", 0 },
        { "Terminate", L"", L"", L"false", 113 },
        { "Commit", L"", L"", L"false", 143 },
        { "GetValue", L"cmi.location", L"", L"", 123 },
        { "SetValue", L"cmi.location", L"p2", L"false", 133 },
        { "Initialize", L"", L"", L"false", 104 },
        { "GetDiagnostic", L"104", L"", L"*", 104 },
        { "GetErrorString", L"", L"", L"", 104 },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        SCOPED_TRACE(std::to_string(i) + ": " + call.operation + " " + kav::to_utf8(call.first.substr(0, 60)));
        const std::wstring answer = run(*api, call);
        if (call.answer == L"*")
            EXPECT_NE(answer, L"");
        else
            EXPECT_EQ(answer.substr(0, 80), call.answer.substr(0, 80));
        EXPECT_EQ(answer.size(), call.answer == L"*" ? answer.size() : call.answer.size());
        EXPECT_EQ(text(api->GetLastError()), std::to_wstring(call.error));
    }

    // The text of every code the API defines, whatever the last error.
    const std::pair<int, const wchar_t*> texts[] = { { 0, L"No Error" }, { 101, L"General Exception" },
        { 102, L"General Initialization Failure" }, { 103, L"Already Initialized" },
        { 104, L"Content Instance Terminated" }, { 111, L"General Termination Failure" },
        { 112, L"Termination Before Initialization" }, { 113, L"Termination After Termination" },
        { 122, L"Retrieve Data Before Initialization" }, { 123, L"Retrieve Data After Termination" },
        { 132, L"Store Data Before Initialization" }, { 133, L"Store Data After Termination" },
        { 142, L"Commit Before Initialization" }, { 143, L"Commit After Termination" },
        { 201, L"General Argument Error" }, { 301, L"General Get Failure" }, { 351, L"General Set Failure" },
        { 391, L"General Commit Failure" }, { 401, L"Undefined Data Model Element" },
        { 402, L"Unimplemented Data Model Element" }, { 403, L"Data Model Element Value Not Initialized" },
        { 404, L"Data Model Element Is Read Only" }, { 405, L"Data Model Element Is Write Only" },
        { 406, L"Data Model Element Type Mismatch" }, { 407, L"Data Model Element Value Out Of Range" },
        { 408, L"Data Model Dependency Not Established" }, { 999, L"" } };
    for (const auto& [code, expected] : texts) {
        SCOPED_TRACE(code);
        EXPECT_EQ(text(api->GetErrorString(code)), expected);
        // The last error's code gives its cause (above); any other, its text.
        if (code != 104) {
            EXPECT_EQ(text(api->GetDiagnostic(code)), expected);
        }
    }
    EXPECT_EQ(text(api->GetLastError()), L"104");

    // The next module is a new content instance.
    api->SetModuleInfo(L"kavelin-tests:next", L"Next");
    EXPECT_EQ(text(api->GetLastError()), L"0");
    EXPECT_EQ(text(api->Initialize(L"")), L"true");
    EXPECT_EQ(text(api->Terminate(L"")), L"true");
}

TEST_F(ScormRtePlugin, NoSessionIsStartedPastTheStoresBoundsAndATraceLineSaysWhy)
{
    const fs::path records = m_data / "kavelin/scorm/records.xml";
    const fs::path trace = m_data.parent_path() / "trace.txt";
    ::setenv("KAV_TRACE", trace.c_str(), 1);
    struct Case {
        const char* what;
        fs::path file;
        const wchar_t* diagnostic;
    };
    const Case cases[] = {
        { "records past their largest size", records, L"larger than" },
        { "attempts past their largest size", m_data / "kavelin/scorm/attempts.xml", L"larger than" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(c.file.parent_path());
        {
            std::ofstream out(c.file);
        }
        fs::resize_file(c.file, std::size_t(64) << 20);
        SCORM::scorm_init();
        std::shared_ptr<SCORM::KAV_SCORM_RTE_API> api = kav::kavContext::instance().scorm;
        ASSERT_NE(api, nullptr);
        api->SetModuleInfo(L"kavelin-tests:bounded", L"Bounded");
        EXPECT_EQ(text(api->Initialize(L"")), L"false");
        EXPECT_EQ(text(api->GetLastError()), L"102");
        EXPECT_NE(text(api->GetDiagnostic(102)).find(c.diagnostic), std::wstring::npos) << kav::to_utf8(text(api->GetDiagnostic(102)));
        SCORM::scorm_uninit();
        EXPECT_EQ(fs::file_size(c.file), std::size_t(64) << 20) << "the file is left as it is";
        fs::remove(c.file);
    }
    ::unsetenv("KAV_TRACE");
    std::ifstream in(trace);
    const std::string lines((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(lines.find("scorm run time: no session of kavelin-tests:bounded is started"), std::string::npos) << lines;
    EXPECT_NE(lines.find("attempts.xml are larger than"), std::string::npos) << lines;
}

}
