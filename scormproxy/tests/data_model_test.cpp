#include "scormproxy/scormproxy.h"
#include "scormproxy/tests/scorm_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using scormtest::WideErrorCapture;

class DataModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scorm_fileConnect(scormtest::wide(scormtest::testPath(".xml")).c_str()));
        ASSERT_TRUE(scorm_initialize(L"org.example.module|Example"));
    }
};

TEST_F(DataModel, ReadsEachElementOrItsError)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        int code;
        const wchar_t* text;
    };
    const Case cases[] = {
        { L"cmi._version", L"1.0.0.1", 0, L"" },
        { L"cmi.completion_status", L"unknown", 0, L"" },
        { L"cmi.completion_threshold", L"", 403, L"Data Model Element Value Not Initialized" },
        { L"cmi.exit", L"", 405, L"Data Model Element Is Write Only" },
        { L"cmi.learner_id", L"0", 0, L"" },
        { L"cmi.learner_name", L"", 0, L"" },
        { L"cmi.max_time_allowed", L"", 1, L"Getting value of cmi.max_time_allowed is not implemented" },
        { L"cmi.progress_measure", L"", 0, L"" },
        { L"cmi.session_time", L"", 405, L"Data Model Element Is Write Only" },
        { L"cmi.success_status", L"unknown", 0, L"" },
        { L"cmi.time_limit_action", L"continue, no message", 0, L"" },
        { L"cmi.total_time", L"", 0, L"" },
        { L"cmi.score.scaled", L"", 0, L"" },
        { L"cmi.score.min", L"", 0, L"" },
        { L"cmi.score.max", L"", 0, L"" },
        { L"cmi.score.raw", L"", 0, L"" },
        { L"  cmi.score.raw trailing words", L"", 0, L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_STREQ(scorm_getValue(c.name), c.value);
        EXPECT_EQ(scorm_getLastError(), c.code);
        EXPECT_STREQ(scorm_getLastErrorString(), c.text);
    }
}

TEST_F(DataModel, ChecksEveryValueWritten)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        int code; // 0: accepted
        const wchar_t* readBack;
    };
    const Case cases[] = {
        { L"cmi.completion_status", L"not attempted", 0, L"not attempted" },
        { L"cmi.completion_status", L" completed", 0, L"completed" },
        { L"cmi.completion_status", L"Completed", 406, L"completed" },
        { L"cmi.completion_status", L"", 406, L"completed" },
        { L"cmi.success_status", L"passed extra", 0, L"passed" },
        { L"cmi.success_status", L"unknown-ish", 406, L"passed" },
        { L"cmi.exit", L"suspend now", 0, nullptr },
        { L"cmi.exit", L"_nil_", 0, nullptr },
        { L"cmi.exit", L"", 406, nullptr },
        { L"cmi.exit", L"Normal", 406, nullptr },
        { L"cmi.progress_measure", L"1", 0, L"1" },
        { L"cmi.progress_measure", L"1.0", 0, L"1.0" },
        { L"cmi.progress_measure", L"0", 0, L"0" },
        { L"cmi.progress_measure", L"1.5", 407, L"0" },
        { L"cmi.progress_measure", L"2", 407, L"0" },
        { L"cmi.progress_measure", L"-0.5", 407, L"0" },
        { L"cmi.progress_measure", L".5", 406, L"0" },
        { L"cmi.progress_measure", L"word", 406, L"0" },
        { L"cmi.progress_measure", L"0.87654321", 406, L"0" },
        { L"cmi.score.scaled", L"-1", 0, L"-1" },
        { L"cmi.score.scaled", L"-0.5", 0, L"-0.5" },
        { L"cmi.score.scaled", L"-1.5", 407, L"-0.5" },
        { L"cmi.score.scaled", L"1.01", 407, L"-0.5" },
        { L"cmi.score.raw", L"-3", 407, L"" },
        { L"cmi.score.raw", L"12345678901", 406, L"" },
        { L"cmi.score.raw", L"007.50", 0, L"007.50" },
        { L"cmi.score.raw", L"12abc", 406, L"007.50" },
        { L"cmi.score.raw", L"1e999999999", 406, L"007.50" },
        { L"cmi.score.raw", L" 8.25 ", 0, L" 8.25 " },
        { L"cmi.score.scaled", L"0.5; anything", 406, L"-0.5" },
        { L"cmi.progress_measure", L"1.0xyz", 406, L"0" },
        { L"cmi.score.min", L"0", 0, L"0" },
        { L"cmi.score.max", L"1234567890", 0, L"1234567890" },
        { L"cmi.session_time", L"PT1H30M", 0, nullptr },
        { L"cmi.session_time", L"1H", 406, nullptr },
        { L"cmi.session_time", L"PT", 406, nullptr },
        { L"cmi.session_time", L"PT1S trailing", 406, nullptr },
        { L"cmi._version", L"2", 404, L"1.0.0.1" },
        { L"cmi.completion_threshold", L"0.5", 404, nullptr },
        { L"cmi.learner_id", L"9", 404, L"0" },
        { L"cmi.learner_name", L"Ann", 404, L"" },
        { L"cmi.max_time_allowed", L"PT1H", 404, nullptr },
        { L"cmi.time_limit_action", L"exit,message", 404, L"continue, no message" },
        { L"cmi.total_time", L"PT1H", 404, L"" },
    };
    const wchar_t* const errorTexts[] = { L"Data Model Element Is Read Only", L"Data Model Element Is Write Only",
                                          L"Data Model Element Type Mismatch",
                                          L"Data Model Element Value Out Of Range" };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name) + L" = " + c.value));
        EXPECT_EQ(scorm_setValue(c.name, c.value), c.code == 0);
        EXPECT_EQ(scorm_getLastError(), c.code);
        EXPECT_STREQ(scorm_getLastErrorString(), c.code ? errorTexts[c.code - 404] : L"");
        if (c.readBack) {
            EXPECT_STREQ(scorm_getValue(c.name), c.readBack);
        }
    }
}

TEST_F(DataModel, UnknownNamesAreReportedAndLeaveTheLastError)
{
    WideErrorCapture errors;
    EXPECT_STREQ(scorm_getValue(L"cmi.exit"), L"");
    EXPECT_EQ(scorm_getLastError(), 405);

    EXPECT_STREQ(scorm_getValue(L"cmi.foo"), L"");
    EXPECT_EQ(errors.text(), L"Unknonwn value name cmi.foo\n");
    EXPECT_EQ(scorm_getLastError(), 405);
    EXPECT_STREQ(scorm_getLastErrorString(), L"Data Model Element Is Write Only");

    errors.clear();
    EXPECT_FALSE(scorm_setValue(L"CMI.EXIT", L"normal"));
    EXPECT_FALSE(scorm_setValue(nullptr, L"normal"));
    EXPECT_EQ(errors.text(), L"Unknonwn value name CMI.EXIT\nUnknonwn value name \n");
    EXPECT_EQ(scorm_getLastError(), 405);
}

TEST(DataModelSession, NothingCanBeReadBeforeASessionStarts)
{
    ASSERT_TRUE(scorm_fileConnect(scormtest::wide(scormtest::testPath(".xml")).c_str()));
    for (const wchar_t* name : { L"cmi._version", L"cmi.completion_status", L"cmi.total_time" }) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_STREQ(scorm_getValue(name), L"");
        EXPECT_EQ(scorm_getLastError(), 1);
        EXPECT_STREQ(scorm_getLastErrorString(), L"Not initialized");
    }
    EXPECT_FALSE(scorm_setValue(L"cmi.completion_status", L"completed"));
    EXPECT_STREQ(scorm_getLastErrorString(), L"Not initialized");

    ASSERT_TRUE(scorm_initialize(L"m|t"));
    EXPECT_TRUE(scorm_setValue(L"cmi.completion_status", L"completed"));
    scorm_terminate(L"");
    EXPECT_STREQ(scorm_getValue(L"cmi.completion_status"), L"");
    EXPECT_STREQ(scorm_getLastErrorString(), L"Not initialized");
}

}
