/*
 * Tests the holder that stands between the scorm_ functions and a store, and the record types
 * UserInfo and SessionInfo. Most holder tests install a scripted store, or none, in the object
 * Scorm::backend() returns, call the scorm_ functions and compare the result, the last error code
 * and text, and what reached the wide error stream. What a test installs is not taken out
 * afterwards, so a test that depends on a certain store has to install it itself. The record tests
 * need no store.
 */
#include "scormproxy/backend.h"
#include "scormproxy/scorm_exception.h"
#include "scormproxy/scormproxy.h"
#include "scormproxy/tests/scorm_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using scormtest::WideErrorCapture;

// A store whose log-in runs a test's action, for the holder's error recording.
class ScriptedStore : public Scorm::Store {
public:
    explicit ScriptedStore(std::function<int()> login)
        : m_login(std::move(login))
    {
    }
    int userLogin(const std::wstring&, const std::wstring&) override { return m_login(); }
    bool userLogout() override { return true; }

private:
    std::function<int()> m_login;
};

void install(std::function<int()> login)
{
    Scorm::backend().setImplementation(new ScriptedStore(std::move(login)));
}

TEST(Holder, RecordsEachOutcomeOfAForwardedOperation)
{
    struct Case {
        const char* name;
        std::function<int()> login;
        int result;
        int code;
        const wchar_t* text;
    };
    // Each failure yields the result 0. A ScormException brings its own code and the rest get 1;
    // the UTF-8 bytes C3 A9 must come back as the single character é, and throwing an int covers
    // types outside std::exception.
    const Case cases[] = {
        { "success", [] { return 7; }, 7, 0, L"" },
        { "coded error", []() -> int { throw Scorm::ScormException(403, "\xc3\xa9tat"); }, 0, 403, L"\u00e9tat" },
        { "standard exception", []() -> int { throw std::runtime_error("Database not connected"); }, 0, 1,
          L"Database not connected" },
        { "anything else", []() -> int { throw 42; }, 0, 1, L"Unhandled exception" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.login);
        WideErrorCapture errors;
        EXPECT_EQ(scorm_userLogin(L"a", L"b"), c.result);
        EXPECT_EQ(scorm_getLastError(), c.code);
        EXPECT_STREQ(scorm_getLastErrorString(), c.text);
    }
}

TEST(Holder, ASuccessClearsThePreviousError)
{
    bool fail = true;
    install([&]() -> int {
        if (fail)
            throw Scorm::ScormException(404, "User not found");
        return 3;
    });
    WideErrorCapture errors;
    EXPECT_EQ(scorm_userLogin(L"a", L"b"), 0);
    EXPECT_EQ(scorm_getLastError(), 404);
    // A ScormException is announced without its text, unlike the "Login exception: " line, which
    // carries the text when no store is set.
    EXPECT_EQ(errors.text(), L"Login: unexpected exception\n");
    fail = false;
    EXPECT_EQ(scorm_userLogin(L"a", L"b"), 3);
    EXPECT_EQ(scorm_getLastError(), 0);
    EXPECT_STREQ(scorm_getLastErrorString(), L"");
}

TEST(Holder, WithoutAStoreEveryOperationFailsWithCodeOne)
{
    Scorm::backend().setImplementation(nullptr);
    WideErrorCapture errors;

    // Commit is the exception: it returns true even without a store.
    EXPECT_TRUE(scorm_commit());
    EXPECT_FALSE(scorm_initialize(L"a|b|c"));
    EXPECT_EQ(errors.text(), L"Initialize exception: No implementation set\n");
    EXPECT_EQ(scorm_getLastError(), 1);
    EXPECT_STREQ(scorm_getLastErrorString(), L"No implementation set");

    struct Case {
        const char* name;
        std::function<bool()> call;
        const wchar_t* message;
    };
    // Each call returns true when the operation gave its failure value. Where there is no value to
    // compare it just returns true, and the stream and last error alone decide. An empty message
    // means that nothing may be printed, as for get value and set value.
    const Case cases[] = {
        { "terminate", [] { scorm_terminate(L""); return true; }, L"Terminate exception: " },
        { "register", [] { return scorm_userRegister(L"l", L"p", L"", L"", L"", L"") == 0; }, L"Register exception: " },
        { "unregister", [] { return !scorm_userUnregister(2); }, L"Register exception: " },
        { "modify", [] { return !scorm_userModify(2, L"pass", L"x"); }, L"User modify exception: " },
        { "login", [] { return scorm_userLogin(L"l", L"p") == 0; }, L"Login exception: " },
        { "logout", [] { return !scorm_userLogout(); }, L"Logout exception: " },
        { "session remove", [] { return !scorm_sessionRemove(1); }, L"Session remove exception: " },
        { "user info", [] { scorm_userInfo(1, [](const Scorm::UserRecord*, void*) { return true; }, nullptr); return true; },
          L"Get user info exception: " },
        { "sessions", [] { scorm_enumSessionInfo(1, [](int32_t, const Scorm::SessionRecord*, void*) { return true; }, nullptr); return true; },
          L"Get user info exception: " },
        { "get value", [] { return std::wstring(scorm_getValue(L"cmi._version")).empty(); }, L"" },
        { "set value", [] { return !scorm_setValue(L"cmi.exit", L"normal"); }, L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture spans the whole table, so earlier output has to go first.
        errors.clear();
        EXPECT_TRUE(c.call());
        EXPECT_EQ(errors.text(), c.message + std::wstring(*c.message ? L"No implementation set\n" : L""));
        EXPECT_EQ(scorm_getLastError(), 1);
        EXPECT_STREQ(scorm_getLastErrorString(), L"No implementation set");
    }
}

TEST(Holder, KnowsTheUserFieldsExactly)
{
    const Scorm::Backend& holder = Scorm::backend();
    for (const wchar_t* name : { L"login", L"pass", L"first_name", L"middle_name", L"last_name", L"group" })
        EXPECT_TRUE(holder.isUserField(name)) << testing::PrintToString(std::wstring(name));
    // Case, a trailing space and quotes all count. SQLiteBackend::userModify() puts an accepted
    // name into its SQL as a column, so nothing beyond the six may pass.
    for (const wchar_t* name : { L"Pass", L"id", L"", L"pass ", L"\"group\"" })
        EXPECT_FALSE(holder.isUserField(name)) << testing::PrintToString(std::wstring(name));
}

TEST(Records, TextsAreNeverNullAndCopiesPointAtTheirOwnTexts)
{
    Scorm::UserInfo user;
    ASSERT_NE(user.record()->first_name, nullptr);
    EXPECT_STREQ(user.record()->first_name, L"");
    user.setLogin(L"ann");

    Scorm::SessionInfo original;
    original.setId(4);
    original.test().setName(L"Module");
    original.setScoreRaw(L"7.5");
    // A record holds plain pointers to the texts and to the nested test record. Copying them as
    // they stand would leave the copy pointing into the original, so the pointers must differ
    // while the texts are equal.
    Scorm::SessionInfo copy(original);
    EXPECT_EQ(copy.record()->test, copy.test().record());
    EXPECT_NE(copy.record()->test, original.record()->test);
    EXPECT_STREQ(copy.record()->test->name, L"Module");
    EXPECT_NE(copy.record()->score_raw, original.record()->score_raw);
    EXPECT_STREQ(copy.record()->score_raw, L"7.5");
    EXPECT_STREQ(copy.record()->date, L"");
    EXPECT_EQ(copy.record()->id, 4);

    // Assignment is a separate path from copy construction and needs the same check.
    Scorm::SessionInfo assigned;
    assigned = copy;
    EXPECT_NE(assigned.record()->test, copy.record()->test);
    EXPECT_STREQ(assigned.record()->test->name, L"Module");
}

}
