#include "src/context.h"
#include "src/scorm_rte_impl.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

TEST_F(ScormRtePlugin, RefusedValuesReportTheirErrorAndItsText)
{
    SCORM::scorm_init();
    std::shared_ptr<SCORM::KAV_SCORM_RTE_API> api = kav::kavContext::instance().scorm;
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(text(api->Initialize(L"")), L"true");
    EXPECT_EQ(text(api->SetValue(L"cmi.learner_id", L"someone")), L"false");
    const std::wstring code = text(api->GetLastError());
    EXPECT_NE(code, L"0");
    EXPECT_NE(text(api->GetErrorString(std::stoi(code))), L"");
    EXPECT_EQ(text(api->GetErrorString(std::stoi(code) + 1)), L"");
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

TEST_F(ScormRtePlugin, ANameOutsideTheDataModelIsTheUndefinedElementErrorUntilTheNextCall)
{
    SCORM::scorm_init();
    std::shared_ptr<SCORM::KAV_SCORM_RTE_API> api = kav::kavContext::instance().scorm;
    ASSERT_NE(api, nullptr);
    api->SetModuleInfo(L"kavelin-tests:names", L"Names");
    ASSERT_EQ(text(api->Initialize(L"")), L"true");
    for (const wchar_t* name : { L"cmi.foo", L"", L"adl.nav.request" }) {
        SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
        EXPECT_EQ(text(api->SetValue(name, L"1")), L"false");
        EXPECT_EQ(text(api->GetLastError()), L"401");
        EXPECT_EQ(text(api->GetErrorString(401)), L"Undefined Data Model Element");
        EXPECT_EQ(text(api->GetDiagnostic(401)), L"Undefined Data Model Element");
        EXPECT_EQ(text(api->GetValue(name)), L"");
        EXPECT_EQ(text(api->GetLastError()), L"401");
        EXPECT_EQ(text(api->GetValue(L"cmi.completion_status")), L"unknown");
        EXPECT_EQ(text(api->GetLastError()), L"0");
        EXPECT_EQ(text(api->GetErrorString(401)), L"");
    }
}

}
