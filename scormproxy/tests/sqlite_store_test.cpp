/*
 * Exercises the SQLite store behind the scorm_ functions and checks its effects from outside, by
 * reading the database file through query() and queryOne(). The calls share state across the
 * process (the connected store, the current user, the open session and the last error), so
 * connecting, logging in, initializing and setting values have to come in that order. The tests at
 * the end go past the fixture: SyncWatch observes writes and syncs at SQLite's file layer, and
 * threads and client processes open one new file together or are killed after a commit.
 */
#include "scormproxy/scormproxy.h"
#include "scormproxy/sqlite_backend.h"
#include "scormproxy/tests/scorm_test_support.h"
#include "src/rtl/password.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using scormtest::query;
using scormtest::queryOne;
using scormtest::testPath;
using scormtest::wide;
using scormtest::WideErrorCapture;
using testing::ElementsAre;
using Rows = std::vector<std::vector<std::string>>;

// Connects the scorm_ functions to a database file before each test. A new file holds just the
// administrator with id 1, which is why the tests expect the first learner to get id 2 and the
// second id 3. No TearDown is defined, so the store stays connected after a test until a later
// connect replaces it.
class SQLiteStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = testPath(".db");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against the
        // store of an earlier one.
        ASSERT_TRUE(scorm_dbConnect(wide(m_path).c_str()));
    }

    // Registers a learner (who becomes the current user) and answers the id.
    int learner(const wchar_t* login, const wchar_t* pass = L"secret")
    {
        return scorm_userRegister(login, pass, L"First", L"Middle", L"Last", L"Group");
    }

    std::wstring lastError() const { return scorm_getLastErrorString(); }

    // Narrow form of the path, for the direct queries; the scorm_ calls get it through wide().
    std::string m_path;
};

// Collects "id:login" for each user, in the order in which the store hands them out. Id 0 asks for
// all users.
std::vector<std::wstring> allLogins()
{
    std::vector<std::wstring> logins;
    // The lambda captures nothing and reaches the vector through the void pointer. Returning true
    // asks for the next user.
    scorm_userInfo(0, [](const Scorm::UserRecord* user, void* out) {
        static_cast<std::vector<std::wstring>*>(out)->push_back(std::to_wstring(user->id) + L":" + user->login);
        return true;
    }, &logins);
    return logins;
}

TEST_F(SQLiteStore, ANewFileGetsTheTablesAndOneAdministrator)
{
    // sqlite_sequence is SQLite's own table, present when a table uses AUTOINCREMENT, so it is
    // left out of the comparison.
    EXPECT_EQ(query(m_path, "select name from sqlite_master where type = 'table' and name <> 'sqlite_sequence' order by name"),
              (Rows { { "sessions" }, { "tests" }, { "users" } }));
    const Rows users = query(m_path, "select id, login, first_name, middle_name, last_name, \"group\" from users");
    EXPECT_EQ(users, (Rows { { "1", "Administrator", "", "", "", "Admins" } }));
    const std::string pass = queryOne(m_path, "select pass from users where id = 1");
    EXPECT_NE(pass, "80716");
    EXPECT_TRUE(kav::password_verify("80716", pass)) << "stored as a salted hash of the initial password";

    // Connecting again to a filled file must neither add a second administrator nor hash the
    // password anew; a new salt would change the text stored in pass, which is compared below.
    ASSERT_TRUE(scorm_dbConnect(wide(m_path).c_str()));
    ASSERT_TRUE(scorm_dbConnect(wide(m_path).c_str()));
    EXPECT_EQ(queryOne(m_path, "select count(*) from users"), "1");
    EXPECT_EQ(queryOne(m_path, "select pass from users where id = 1"), pass);
}

TEST_F(SQLiteStore, LogInChecksThePassword)
{
    // A log-in answers the user's id, here 1, and 0 when it is refused.
    EXPECT_EQ(scorm_userLogin(L"Administrator", L"80716"), 1);
    EXPECT_EQ(scorm_getLastError(), 0);
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    EXPECT_STREQ(scorm_getValue(L"cmi.learner_id"), L"1");

    struct Case {
        const wchar_t* login;
        const wchar_t* pass;
    };
    // Besides a wrong and an empty password, the cases hold a login that differs only in case, and
    // two texts that would change the meaning of the query if they were pasted into the SQL
    // instead of compared as values.
    const Case wrong[] = {
        { L"Administrator", L"80717" },
        { L"Administrator", L"" },
        { L"administrator", L"80716" },
        { L"' or '1'='1", L"' or '1'='1" },
        { L"Administrator' --", L"x" },
    };
    for (const Case& c : wrong) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.login) + L" / " + c.pass));
        // Each case starts with the administrator logged in. The refused initialize then shows
        // that the failed log-in ended the earlier one, not merely that nobody had logged in yet.
        ASSERT_EQ(scorm_userLogin(L"Administrator", L"80716"), 1);
        EXPECT_EQ(scorm_userLogin(c.login, c.pass), 0);
        EXPECT_FALSE(scorm_initialize(L"c|e|n"));
        EXPECT_EQ(lastError(), L"Not logged in") << "a failed log-in leaves nobody logged in";
    }
}

TEST_F(SQLiteStore, TheInitialAdministratorPasswordIsASetting)
{
    // The variable has to be set before the connect, because the administrator's row is made when
    // a new file is connected. It is removed right afterwards so that later connects in this
    // process get the default again; the log-in below still works because the password is already
    // stored.
    setenv("KAV_SCORM_ADMIN_PASSWORD", "changed at install", 1);
    const std::string other = testPath(".other.db");
    ASSERT_TRUE(scorm_dbConnect(wide(other).c_str()));
    unsetenv("KAV_SCORM_ADMIN_PASSWORD");
    EXPECT_EQ(scorm_userLogin(L"Administrator", L"80716"), 0);
    EXPECT_EQ(scorm_userLogin(L"Administrator", L"changed at install"), 1);
}

TEST_F(SQLiteStore, AClearPasswordOfAnOlderFileIsAcceptedOnceAndRehashed)
{
    // Clear text is written straight into the table, as the store itself puts only hashes there.
    query(m_path, "update users set pass = '80716' where id = 1");
    query(m_path, "insert into users (login, pass) values ('old', 'clear pass')");
    // This row gets no pass at all, which must not be taken for an empty password.
    query(m_path, "insert into users (login) values ('no pass')");
    ASSERT_TRUE(scorm_dbConnect(wide(m_path).c_str()));

    EXPECT_EQ(scorm_userLogin(L"no pass", L""), 0) << "a missing password matches nothing";

    // A refused log-in must leave the clear text as it is; only the successful one below replaces
    // it with a hash.
    EXPECT_EQ(scorm_userLogin(L"old", L"wrong"), 0);
    EXPECT_EQ(queryOne(m_path, "select pass from users where login = 'old'"), "clear pass");
    EXPECT_EQ(scorm_userLogin(L"old", L"clear pass"), 2);
    const std::string rehashed = queryOne(m_path, "select pass from users where login = 'old'");
    EXPECT_TRUE(kav::password_verify("clear pass", rehashed)) << rehashed;
    // This log-in is checked against the new hash, so it shows that the rewritten value still fits
    // the same password.
    EXPECT_EQ(scorm_userLogin(L"old", L"clear pass"), 2);
    EXPECT_EQ(scorm_userLogin(L"Administrator", L"80716"), 1);
    EXPECT_TRUE(kav::password_is_hash(queryOne(m_path, "select pass from users where id = 1")));
}

TEST_F(SQLiteStore, RegisteringMakesTheLearnerCurrent)
{
    WideErrorCapture errors;
    EXPECT_EQ(learner(L"ann"), 2);
    EXPECT_EQ(query(m_path, "select login, first_name, middle_name, last_name, \"group\" from users where id = 2"),
              (Rows { { "ann", "First", "Middle", "Last", "Group" } }));
    EXPECT_TRUE(kav::password_verify("secret", queryOne(m_path, "select pass from users where id = 2")));
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    EXPECT_STREQ(scorm_getValue(L"cmi.learner_id"), L"2");

    EXPECT_EQ(learner(L"ann"), 0);
    // The message names the login that is taken, and the same failure is recorded as code 1.
    EXPECT_EQ(errors.text(), L"Register exception: User login ann already registered\n");
    EXPECT_EQ(scorm_getLastError(), 1);
    errors.clear();
    EXPECT_EQ(learner(L""), 0);
    EXPECT_EQ(lastError(), L"Login is empty");
    // The refused second registration left ann's id and password untouched.
    EXPECT_EQ(scorm_userLogin(L"ann", L"secret"), 2);
}

TEST_F(SQLiteStore, ALearnerRegisteredByTheAdministratorHasNoAdministratorRights)
{
    ASSERT_EQ(learner(L"ann"), 2);
    ASSERT_EQ(scorm_userLogin(L"Administrator", L"80716"), 1);
    // Registering makes bob the current user in place of the administrator, so the two calls below
    // run with bob's rights.
    ASSERT_EQ(learner(L"bob"), 3);
    WideErrorCapture errors;
    EXPECT_FALSE(scorm_userUnregister(2));
    EXPECT_EQ(lastError(), L"Not allowed to delete other users.");
    EXPECT_FALSE(scorm_userModify(2, L"pass", L"taken over"));
    EXPECT_EQ(lastError(), L"Not allowed to modify other users.");
}

TEST_F(SQLiteStore, LearnersChangeOnlyThemselves)
{
    ASSERT_EQ(learner(L"ann"), 2);
    ASSERT_EQ(learner(L"bob"), 3);
    WideErrorCapture errors;

    struct Case {
        int id;
        const wchar_t* field;
        const wchar_t* value;
        const wchar_t* error; // empty: accepted
    };
    // Bob, id 3, is the current user. Setting his login to "bob" again is accepted, so the
    // uniqueness check has to leave out his own row. Field names must match exactly: "Pass" and
    // "id" are refused, and so is a name that would close the quoted column and add another
    // assignment. The password comes last and is checked by the log-ins after the loop.
    const Case cases[] = {
        { 3, L"login", L"bob", L"" },
        { 3, L"login", L"ann", L"Login ann is not unique" },
        { 3, L"group", L"Readers", L"" },
        { 3, L"first_name", L"Robert", L"" },
        { 3, L"Pass", L"x", L"Invalid parameter name Pass" },
        { 3, L"id", L"1", L"Invalid parameter name id" },
        { 3, L"pass\" = 'x', \"login", L"x", L"Invalid parameter name pass\" = 'x', \"login" },
        { 2, L"first_name", L"Eve", L"Not allowed to modify other users." },
        { 1, L"pass", L"x", L"Not allowed to modify other users." },
        { 3, L"pass", L"new secret", L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::to_wstring(c.id) + L" " + c.field + L" = " + c.value));
        // An empty expected text stands for success, so !*c.error is true just for the accepted
        // cases. The text is compared for those too: the change of group follows a refused login,
        // which shows that a success clears the error before it.
        EXPECT_EQ(scorm_userModify(c.id, c.field, c.value), !*c.error);
        EXPECT_EQ(lastError(), c.error);
    }
    // The refused changes left no trace: ann is still "First" and the administrator's row is as it
    // was made.
    EXPECT_EQ(query(m_path, "select login, first_name, \"group\" from users order by id"),
              (Rows { { "Administrator", "", "Admins" }, { "ann", "First", "Group" }, { "bob", "Robert", "Readers" } }));
    EXPECT_EQ(scorm_userLogin(L"bob", L"secret"), 0);
    EXPECT_EQ(scorm_userLogin(L"bob", L"new secret"), 3);
    EXPECT_TRUE(kav::password_is_hash(queryOne(m_path, "select pass from users where id = 3")));

    // The administrator, unlike bob, may change another user's row.
    ASSERT_EQ(scorm_userLogin(L"Administrator", L"80716"), 1);
    EXPECT_TRUE(scorm_userModify(2, L"last_name", L"Smith"));
    EXPECT_EQ(queryOne(m_path, "select last_name from users where id = 2"), "Smith");
}

TEST_F(SQLiteStore, UnregisteringDeletesTheUserAndTheirSessions)
{
    // Both learners start the same module, so the counts at the end cover two sessions but a
    // single row in tests.
    ASSERT_EQ(learner(L"ann"), 2);
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    ASSERT_EQ(learner(L"bob"), 3);
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    WideErrorCapture errors;

    // Bob is the current user, yet id 1 gives the message about the administrator and not the one
    // about other users, so that check comes first.
    EXPECT_FALSE(scorm_userUnregister(1));
    EXPECT_EQ(lastError(), L"Cannot unregister Administrator user");
    EXPECT_FALSE(scorm_userUnregister(2));
    EXPECT_EQ(lastError(), L"Not allowed to delete other users.");
    // The captured text wraps each message in a prefix and a line end, while lastError() gives the
    // bare message. Both refusals are there because the capture was not cleared in between.
    EXPECT_EQ(errors.text(), L"Register exception: Cannot unregister Administrator user\n"
                             L"Register exception: Not allowed to delete other users.\n");

    EXPECT_TRUE(scorm_userUnregister(3)) << "a learner may delete themselves";
    // Deleting oneself also logs out, so no session can start for a user who is gone.
    EXPECT_FALSE(scorm_initialize(L"c|e|n"));
    EXPECT_EQ(lastError(), L"Not logged in");

    ASSERT_EQ(scorm_userLogin(L"Administrator", L"80716"), 1);
    // Even the administrator cannot delete the administrator.
    EXPECT_FALSE(scorm_userUnregister(1));
    EXPECT_TRUE(scorm_userUnregister(2));
    // An id that does not exist counts as deleted, not as an error.
    EXPECT_TRUE(scorm_userUnregister(42));
    EXPECT_EQ(allLogins(), (std::vector<std::wstring> { L"1:Administrator" }));
    EXPECT_EQ(queryOne(m_path, "select count(*) from sessions"), "0");
    // The sessions go with their user, but the module row stays; both learners had used the same
    // one.
    EXPECT_EQ(queryOne(m_path, "select count(*) from tests"), "1");
}

TEST_F(SQLiteStore, SessionsGetARowPerStartAndAModuleRowOnce)
{
    ASSERT_EQ(learner(L"ann"), 2);
    // The three parts are catalog, entry and name. A module is found by the first two, so the
    // second start reuses row 1 and keeps the name given first.
    ASSERT_TRUE(scorm_initialize(L"catalog|entry|Module name"));
    ASSERT_TRUE(scorm_initialize(L"catalog|entry|Other name"));
    EXPECT_EQ(query(m_path, "select id, catalog_id, entry_id, name from tests"),
              (Rows { { "1", "catalog", "entry", "Module name" } }));
    const Rows sessions = query(m_path,
        "select id, uid, testid, completion_status, success_status, exit, progress_measure, session_time, "
        "score_scaled, score_raw, score_min, score_max from sessions");
    // Each start adds a row with the same uid and testid; a session that ended without a value
    // keeps its starting texts.
    EXPECT_EQ(sessions, (Rows { { "1", "2", "1", "unknown", "unknown", "_nil_", "", "", "", "", "", "" },
                                { "2", "2", "1", "unknown", "unknown", "_nil_", "", "", "", "", "", "" } }));
    // The time differs from run to run, so only its form is checked.
    EXPECT_THAT(queryOne(m_path, "select date from sessions where id = 1"),
                testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));

    WideErrorCapture errors;
    struct Case {
        const wchar_t* text;
        bool accepted;
    };
    // Three parts are needed and the name must not be empty, whereas catalog and entry may be. One
    // closing bar is allowed: "c|e|n|" passes, "c|e|n|x" does not.
    const Case cases[] = {
        { L"c|e", false },       { L"c|e|n|x", false }, { L"c|e|n|", true }, { L"c||n", true },
        { L"", false },          { L"c", false },       { L"c|e|", false },  { L"|e|n", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(scorm_initialize(c.text), c.accepted);
        // The plus binds more tightly than the conditional, so the input is appended to the error
        // text only.
        EXPECT_EQ(lastError(), c.accepted ? L"" : L"Invalid initialization string " + std::wstring(c.text));
    }
    // Refused texts add no module row, and "c|e|n|" is stored with the plain name "n".
    EXPECT_EQ(query(m_path, "select catalog_id, entry_id, name from tests order by id"),
              (Rows { { "catalog", "entry", "Module name" }, { "c", "e", "n" }, { "c", "", "n" }, { "", "e", "n" } }));
}

TEST_F(SQLiteStore, EveryChangeRewritesTheSessionRow)
{
    ASSERT_EQ(learner(L"ann"), 2);
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    // The nine values all differ from each other and from the starting ones, so a value written to
    // the wrong column would show in the row below.
    const std::pair<const wchar_t*, const wchar_t*> values[] = {
        { L"cmi.completion_status", L"not attempted" }, { L"cmi.success_status", L"failed" },
        { L"cmi.exit", L"suspend" },                    { L"cmi.progress_measure", L"0.25" },
        { L"cmi.session_time", L"PT2M" },               { L"cmi.score.scaled", L"-0.5" },
        { L"cmi.score.raw", L"12" },                    { L"cmi.score.min", L"0" },
        { L"cmi.score.max", L"20" },
    };
    for (const auto& [name, value] : values)
        ASSERT_TRUE(scorm_setValue(name, value)) << testing::PrintToString(std::wstring(name));
    const char* const columns = "select completion_status, success_status, exit, progress_measure, session_time, "
                                "score_scaled, score_raw, score_min, score_max from sessions";
    // No commit has been called yet: each value reached the file through scorm_setValue itself.
    EXPECT_EQ(query(m_path, columns),
              (Rows { { "not attempted", "failed", "suspend", "0.25", "PT2M", "-0.5", "12", "0", "20" } }));

    // Terminate writes nothing more; log-out ends the session with exit "logout".
    scorm_terminate(L"");
    EXPECT_EQ(queryOne(m_path, "select exit from sessions"), "suspend");
    // Terminate has closed the first session, so the log-out needs a new one to mark. The first
    // row must keep "suspend".
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    EXPECT_TRUE(scorm_userLogout());
    EXPECT_EQ(query(m_path, "select exit from sessions order by id"), (Rows { { "suspend" }, { "logout" } }));
    // Once the session is over, a read gives an empty string and an error instead of the last
    // score.
    EXPECT_STREQ(scorm_getValue(L"cmi.score.raw"), L"");
    EXPECT_EQ(lastError(), L"Not initialized");
    EXPECT_FALSE(scorm_userLogout());
}

TEST_F(SQLiteStore, TotalTimeAddsTheSessionsOfTheSameLearnerAndModule)
{
    ASSERT_EQ(learner(L"ann"), 2);
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    // With no time recorded yet, the total is a zero with each field written out.
    EXPECT_STREQ(scorm_getValue(L"cmi.total_time"), L"P0Y0M0DT0H0M0S");
    ASSERT_TRUE(scorm_setValue(L"cmi.session_time", L"PT1H30M"));
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    ASSERT_TRUE(scorm_setValue(L"cmi.session_time", L"PT45M"));
    // These 9 hours on another module, and bob's 7 hours below, must not enter ann's total.
    ASSERT_TRUE(scorm_initialize(L"c|other|n"));
    ASSERT_TRUE(scorm_setValue(L"cmi.session_time", L"PT9H"));
    ASSERT_EQ(learner(L"bob"), 3);
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    ASSERT_TRUE(scorm_setValue(L"cmi.session_time", L"PT7H"));

    ASSERT_EQ(scorm_userLogin(L"ann", L"secret"), 2);
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    // PT1H30M and PT45M give PT1H75M: each field is summed on its own, and 75 minutes are not
    // carried into the hours.
    EXPECT_STREQ(scorm_getValue(L"cmi.total_time"), L"PT1H75M");
    ASSERT_TRUE(scorm_setValue(L"cmi.session_time", L"PT0.05S"));
    // The open session counts too; its 0.05 seconds are in the total as soon as they are set.
    EXPECT_STREQ(scorm_getValue(L"cmi.total_time"), L"PT1H75M0.05S");
}

TEST_F(SQLiteStore, ListingsHandEachRecordToTheCallbackUntilItStops)
{
    // Module e2 gets row 1 and e1 row 2, so the order of module rows differs from that of the
    // entry texts. Ann's sessions 1 and 3 belong to e2 and 2 to e1; bob's session 4 is ended by
    // the log-out.
    ASSERT_EQ(learner(L"ann"), 2);
    ASSERT_TRUE(scorm_initialize(L"c|e2|Second"));
    ASSERT_TRUE(scorm_initialize(L"c|e1|First"));
    ASSERT_TRUE(scorm_setValue(L"cmi.score.raw", L"5"));
    ASSERT_TRUE(scorm_initialize(L"c|e2|Second"));
    ASSERT_EQ(learner(L"bob"), 3);
    ASSERT_TRUE(scorm_initialize(L"c|e1|First"));
    ASSERT_TRUE(scorm_userLogout());

    EXPECT_EQ(allLogins(), (std::vector<std::wstring> { L"1:Administrator", L"2:ann", L"3:bob" }));
    int calls = 0;
    // Returning false ends the listing: there are three users, but only one call is made.
    scorm_userInfo(0, [](const Scorm::UserRecord*, void* n) { ++*static_cast<int*>(n); return false; }, &calls);
    EXPECT_EQ(calls, 1);

    // Carries the rows and the limit through the void pointer. The limit is compared after a row
    // was added, when the size is at least 1, so a stopAfter of 0 never matches and lists
    // everything.
    struct Seen {
        std::vector<std::wstring> rows;
        int stopAfter;
    };
    auto sessions = [](int id, int stopAfter) {
        Seen seen { {}, stopAfter };
        scorm_enumSessionInfo(id, [](int32_t uid, const Scorm::SessionRecord* s, void* out) {
            auto* seen = static_cast<Seen*>(out);
            // The callback is told the learner of the session at hand, also when the listing was
            // asked for with id 0.
            EXPECT_EQ(uid, s->uid);
            seen->rows.push_back(std::to_wstring(s->id) + L" u" + std::to_wstring(s->uid) + L" " + s->test->entry_id
                                 + L" " + s->test->name + L" " + s->completion_status + L" " + s->exit + L" raw="
                                 + s->score_raw);
            return static_cast<int>(seen->rows.size()) != seen->stopAfter;
        }, &seen);
        return seen.rows;
    };
    // Ordered by module row (e2 was started first), then by session.
    EXPECT_THAT(sessions(2, 0), ElementsAre(L"1 u2 e2 Second unknown _nil_ raw=", L"3 u2 e2 Second unknown _nil_ raw=",
                                            L"2 u2 e1 First unknown _nil_ raw=5"));
    EXPECT_THAT(sessions(0, 0), ElementsAre(L"1 u2 e2 Second unknown _nil_ raw=", L"3 u2 e2 Second unknown _nil_ raw=",
                                            L"2 u2 e1 First unknown _nil_ raw=5", L"4 u3 e1 First unknown logout raw="));
    // The callback stops the listing at 2 of the 4 sessions.
    EXPECT_EQ(sessions(0, 2).size(), 2u);
    // An id without sessions gives an empty listing and no error, unlike scorm_userInfo with an
    // unknown id.
    EXPECT_TRUE(sessions(9, 0).empty());
    EXPECT_EQ(scorm_getLastError(), 0);

    // A session whose module row is gone lists empty module texts.
    query(m_path, "delete from tests where entry_id = 'e1'");
    // Entry and name are both empty, which leaves three spaces in a row after u3. The session
    // itself is still listed.
    EXPECT_THAT(sessions(3, 0), ElementsAre(L"4 u3   unknown logout raw="));
}

TEST_F(SQLiteStore, UnknownUsersAndSessionsAreCodedErrors)
{
    WideErrorCapture errors;
    bool called = false;
    // The flag shows that the callback is not run at all for a missing user.
    scorm_userInfo(7, [](const Scorm::UserRecord*, void* c) { *static_cast<bool*>(c) = true; return true; }, &called);
    EXPECT_FALSE(called);
    EXPECT_EQ(scorm_getLastError(), 404);
    EXPECT_EQ(lastError(), L"User not found");
    // The captured text holds only a general message; the cause has to be read from the code and
    // lastError().
    EXPECT_EQ(errors.text(), L"Get user info: unexpected exception\n");

    EXPECT_FALSE(scorm_sessionRemove(1));
    EXPECT_EQ(scorm_getLastError(), 404);
    EXPECT_EQ(lastError(), L"Session not found");

    // Id 0 on an empty table is an error as well, with a text of its own: "Users", not "User".
    query(m_path, "delete from users");
    scorm_userInfo(0, [](const Scorm::UserRecord*, void*) { return true; }, nullptr);
    EXPECT_EQ(scorm_getLastError(), 404);
    EXPECT_EQ(lastError(), L"Users not found");
}

TEST_F(SQLiteStore, SessionsAreRemovedByTheirLearnerOrTheAdministrator)
{
    ASSERT_EQ(learner(L"ann"), 2);
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    ASSERT_EQ(learner(L"bob"), 3);
    WideErrorCapture errors;

    // Session 1 exists but belongs to ann, so bob gets 403 and not the 404 of a missing session.
    EXPECT_FALSE(scorm_sessionRemove(1));
    EXPECT_EQ(scorm_getLastError(), 403);
    EXPECT_EQ(lastError(), L"Not permitted");
    EXPECT_EQ(queryOne(m_path, "select count(*) from sessions"), "2");

    ASSERT_EQ(scorm_userLogin(L"ann", L"secret"), 2);
    EXPECT_TRUE(scorm_sessionRemove(1));
    // Session 2 is also ann's; the administrator may remove it without being its learner.
    ASSERT_EQ(scorm_userLogin(L"Administrator", L"80716"), 1);
    EXPECT_TRUE(scorm_sessionRemove(2));
    EXPECT_EQ(queryOne(m_path, "select count(*) from sessions"), "0");
}

TEST_F(SQLiteStore, NewRowsAreFoundByTheirOwnInsertNotByTheLargestId)
{
    // Another writer's row landing right after ours, as a trigger makes it.
    query(m_path, "create trigger other_user after insert on users when new.login = 'ann' "
                  "begin insert into users (login) values ('intruder'); end");
    // The rows added by the triggers take the higher ids: user 3 after ann's 2, and session 2
    // after her 1. Taking the largest id would pick those. The when clauses limit each trigger to
    // ann's own rows.
    query(m_path, "create trigger other_session after insert on sessions when new.uid = 2 "
                  "begin insert into sessions (uid, testid, exit) values (99, 99, 'other'); end");
    ASSERT_TRUE(scorm_dbConnect(wide(m_path).c_str()));

    EXPECT_EQ(learner(L"ann"), 2);
    // Registering makes ann the current user but starts no session, so there is no learner id to
    // read yet.
    EXPECT_STREQ(scorm_getValue(L"cmi.learner_id"), L"");
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    EXPECT_STREQ(scorm_getValue(L"cmi.learner_id"), L"2");
    ASSERT_TRUE(scorm_setValue(L"cmi.exit", L"normal"));
    // The exit value has to land in row 1; "other" in row 2 shows that the trigger's row was not
    // overwritten.
    EXPECT_EQ(query(m_path, "select id, uid, exit from sessions order by id"),
              (Rows { { "1", "2", "normal" }, { "2", "99", "other" } }));
}

TEST_F(SQLiteStore, DatabaseErrorsAreReportedAndKeepThePreviousStore)
{
    ASSERT_EQ(scorm_userLogin(L"Administrator", L"80716"), 1);
    const std::string notADatabase = testPath(".txt");
    // SQLite does not read a file on opening it but at the first access, and there it finds no
    // database header in these 4096 bytes.
    scormtest::writeFile(notADatabase, std::string(4096, 'x'));
    WideErrorCapture errors;
    EXPECT_FALSE(scorm_dbConnect(wide(notADatabase).c_str()));
    EXPECT_EQ(errors.text(), L"SQL Exception 26 SQLITE_NOTADB[26]: file is not a database\n");

    ASSERT_TRUE(scorm_dbConnect(wide(m_path).c_str()));
    ASSERT_EQ(scorm_userLogin(L"Administrator", L"80716"), 1);
    EXPECT_FALSE(scorm_dbConnect(wide(testPath(".missing/x.db")).c_str()));
    // Initialize needs both a store and a logged-in user, so its success shows that the failed
    // connect changed neither.
    ASSERT_TRUE(scorm_initialize(L"c|e|n")) << "the SQLite store and its user stay";

    // A database error that is not a standard exception is recorded as code 1.
    query(m_path, "drop table sessions");
    errors.clear();
    EXPECT_FALSE(scorm_sessionRemove(1));
    EXPECT_EQ(scorm_getLastError(), 1);
    EXPECT_EQ(lastError(), L"Unhandled exception");
    // The database error and the failed operation each report a message. The caller sees only code
    // 1 and the general text, so the missing table is named in the captured text alone.
    EXPECT_EQ(errors.text(), L"SQL Exception 1 SQLITE_ERROR[1]: no such table: sessions\n"
                             L"Session remove: unexpected exception\n");
}

TEST_F(SQLiteStore, UnloadingLogsTheLearnerOut)
{
    {
        // Nothing in this block logs out. The exit "logout" read after it comes from the
        // destruction of the holder at the closing brace, which also keeps the value set before.
        Scorm::Backend holder;
        holder.setImplementation(new ScormLocal::SQLiteBackend(wide(m_path)));
        ASSERT_EQ(holder.userLogin(L"Administrator", L"80716"), 1);
        ASSERT_TRUE(holder.initialize(L"c|e|n"));
        holder.setValue(Scorm::Element::completionStatus, L"completed");
    }
    EXPECT_EQ(query(m_path, "select completion_status, exit from sessions"), (Rows { { "completed", "logout" } }));
}

TEST_F(SQLiteStore, ANullOrEmptyPathIsRefusedAndThePreviousStoreStays)
{
    ASSERT_EQ(scorm_userLogin(L"Administrator", L"80716"), 1);
    struct Case {
        const char* name;
        bool (*connect)();
    };
    // Lambdas without captures convert to plain function pointers, which puts both connect
    // functions into one table.
    const Case cases[] = {
        { "database, null", [] { return scorm_dbConnect(nullptr); } },
        { "database, empty", [] { return scorm_dbConnect(L""); } },
        { "file, null", [] { return scorm_fileConnect(nullptr); } },
        { "file, empty", [] { return scorm_fileConnect(L""); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.connect());
        EXPECT_EQ(scorm_getLastError(), 1);
        EXPECT_EQ(lastError(), L"No file path given");
        ASSERT_TRUE(scorm_initialize(L"c|e|n")) << "the SQLite store and its user stay";
    }
    // Each of the four cases started one session. All four rows are in this database, so no
    // refused connect had switched the store.
    EXPECT_EQ(queryOne(m_path, "select count(*) from sessions"), "4");
}

TEST_F(SQLiteStore, TextThatCannotBeConvertedIsRefusedNotCut)
{
    // 0xd800 is the first half of a UTF-16 surrogate pair. Alone it is no character and has no
    // UTF-8 form.
    const std::wstring lone(1, static_cast<wchar_t>(0xd800));
    WideErrorCapture errors;
    // The lone half stands in the middle, at the start and at the end of texts in turn. A
    // conversion that stopped there would keep "sur" of this login and nothing of the password
    // below.
    EXPECT_EQ(learner((L"sur" + lone + L"rogate").c_str()), 0);
    EXPECT_EQ(scorm_getLastError(), 1);
    EXPECT_EQ(lastError(), L"Text holds a character that cannot be converted to UTF-8");
    EXPECT_EQ(learner(L"ann", (lone + L"secret").c_str()), 0) << "a password is never stored cut";
    // Cut at the lone half, this login would be exactly "Administrator" and the log-in would
    // succeed; the same goes for the password in the next call.
    EXPECT_EQ(scorm_userLogin((L"Administrator" + lone + L"junk").c_str(), L"80716"), 0);
    EXPECT_EQ(scorm_userLogin(L"Administrator", (L"80716" + lone).c_str()), 0);
    EXPECT_EQ(query(m_path, "select login from users order by id"), (Rows { { "Administrator" } }));

    ASSERT_EQ(learner(L"ann"), 2);
    const std::string pass = queryOne(m_path, "select pass from users where id = 2");
    EXPECT_FALSE(scorm_userModify(2, L"pass", (lone + L"new").c_str()));
    EXPECT_FALSE(scorm_userModify(2, L"first_name", (L"Ann" + lone).c_str()));
    // The stored hash is compared as text, so even the same password hashed again would be
    // noticed.
    EXPECT_EQ(query(m_path, "select pass, first_name from users where id = 2"), (Rows { { pass, "First" } }));
    EXPECT_FALSE(scorm_initialize((L"c|e" + lone + L"|n").c_str()));
    // The text is refused before a module row is made from its valid parts.
    EXPECT_EQ(queryOne(m_path, "select count(*) from tests"), "0");
}

TEST(SQLiteStoreWithoutFile, AStoreMadeWithoutAPathNeedsAFileForEveryOperation)
{
    Scorm::Backend holder;
    // The constructor takes an empty path; the error comes from the first operation that needs the
    // file.
    holder.setImplementation(new ScormLocal::SQLiteBackend(L""));
    // Used directly, the holder lets the exception through to its caller, but keeps the text for
    // errorText().
    EXPECT_THROW(holder.userLogin(L"Administrator", L"80716"), std::runtime_error);
    EXPECT_EQ(holder.errorText(), L"Database filename is not set");
    EXPECT_THROW(holder.initialize(L"c|e|n"), std::runtime_error);
    // With nobody logged in, log-out has nothing to end: it answers false, throws nothing and
    // leaves the error code at 0.
    EXPECT_FALSE(holder.userLogout());
    EXPECT_EQ(holder.errorCode(), 0);
}

// While it lives, every SQLite file of the process is opened through a layer
// that passes each call on and notes which files hold writes not yet synced
// to the disk (a file deleted by name holds none).
class SyncWatch {
public:
    SyncWatch()
    {
        // This has to find the real layer. If the destructor did not make that one the default
        // again, a second watch would find itself here and its open() would call itself without
        // end.
        s_real = sqlite3_vfs_find(nullptr);
        s_vfs = *s_real;
        s_vfs.zName = "kav-sync-watch";
        // SQLite allocates szOsFile bytes for each file it opens. The sum makes room for our File
        // with the real layer's file object right behind it.
        s_vfs.szOsFile = static_cast<int>(sizeof(File)) + s_real->szOsFile;
        s_vfs.xOpen = open;
        s_vfs.xDelete = remove;
        // An iVersion of 0 tells open() that the method table has yet to be filled.
        s_methods = {};
        s_syncs = 0;
        s_unsynced.clear();
        // The 1 makes the layer the default, so connections that name no layer go through it.
        sqlite3_vfs_register(&s_vfs, 1);
    }
    ~SyncWatch()
    {
        // Connections opened meanwhile keep using the layer; it stays valid.
        sqlite3_vfs_register(s_real, 1);
    }

    static int syncs() { return s_syncs; }
    /// The files written since their last sync.
    static std::vector<std::string> unsynced()
    {
        std::vector<std::string> names;
        // A synced file keeps its entry with the value false, so only the true ones are listed.
        for (const auto& [name, dirty] : s_unsynced) {
            if (dirty)
                names.push_back(name);
        }
        return names;
    }

private:
    // SQLite knows this object only as a sqlite3_file, so base must stay the first member for the
    // casts to hold. real points into the same allocation and is not freed on its own. name is
    // owned, freed in xClose, and null for a file that SQLite opens without a name.
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        std::string* name;
    };

    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }
    // Called before the real write, so a write that fails marks the file too. Files without a name
    // are not tracked.
    static void written(sqlite3_file* file)
    {
        if (const std::string* name = reinterpret_cast<File*>(file)->name)
            s_unsynced[*name] = true;
    }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* watched = reinterpret_cast<File*>(file);
        // SQLite calls xClose even after a failed open if pMethods is set, so it stays null until
        // the real layer has left something to close.
        watched->base.pMethods = nullptr;
        // The first byte behind our File, in the room that the constructor added to szOsFile.
        watched->real = reinterpret_cast<sqlite3_file*>(watched + 1);
        watched->name = nullptr;
        const int code = s_real->xOpen(s_real, name, watched->real, flags, outFlags);
        // The real methods decide here, not the code: a failed open that still set them needs its
        // close, so it goes on and is wrapped like a successful one.
        if (!watched->real->pMethods)
            return code;
        if (name)
            watched->name = new std::string(name);
        // The table is filled from the first file opened and then shared. Each forwarder looks up
        // the real methods through its own file when it is called.
        if (!s_methods.iVersion)
            makeMethods(watched->real->pMethods);
        watched->base.pMethods = &s_methods;
        return code;
    }

    static int remove(sqlite3_vfs*, const char* name, int syncFolder)
    {
        // A file that is gone needs no sync any more, so its mark is dropped whatever the real
        // delete answers.
        s_unsynced.erase(name);
        return s_real->xDelete(s_real, name, syncFolder);
    }

    // Starts from a copy to carry over iVersion, then puts a forwarder in place of each method. A
    // pointer left as copied would be called with our File where the real method expects its own
    // object, so a method added to the table needs a forwarder here.
    static void makeMethods(const sqlite3_io_methods* from)
    {
        s_methods = *from;
        // The real file is closed before the name is freed. The entry in s_unsynced stays, so a
        // file closed with writes not yet synced still counts.
        s_methods.xClose = [](sqlite3_file* file) {
            auto* watched = reinterpret_cast<File*>(file);
            const int code = watched->real->pMethods->xClose(watched->real);
            delete watched->name;
            watched->name = nullptr;
            return code;
        };
        s_methods.xRead = [](sqlite3_file* file, void* data, int size, sqlite3_int64 at) {
            return real(file)->pMethods->xRead(real(file), data, size, at);
        };
        s_methods.xWrite = [](sqlite3_file* file, const void* data, int size, sqlite3_int64 at) {
            written(file);
            return real(file)->pMethods->xWrite(real(file), data, size, at);
        };
        s_methods.xTruncate = [](sqlite3_file* file, sqlite3_int64 size) {
            written(file);
            return real(file)->pMethods->xTruncate(real(file), size);
        };
        // Only a sync that succeeded is counted and clears the mark, so the real call has to come
        // first.
        s_methods.xSync = [](sqlite3_file* file, int flags) {
            const int code = real(file)->pMethods->xSync(real(file), flags);
            if (code == SQLITE_OK) {
                ++s_syncs;
                if (const std::string* name = reinterpret_cast<File*>(file)->name)
                    s_unsynced[*name] = false;
            }
            return code;
        };
        s_methods.xFileSize = [](sqlite3_file* file, sqlite3_int64* size) {
            return real(file)->pMethods->xFileSize(real(file), size);
        };
        s_methods.xLock = [](sqlite3_file* file, int lock) { return real(file)->pMethods->xLock(real(file), lock); };
        s_methods.xUnlock = [](sqlite3_file* file, int lock) {
            return real(file)->pMethods->xUnlock(real(file), lock);
        };
        s_methods.xCheckReservedLock = [](sqlite3_file* file, int* out) {
            return real(file)->pMethods->xCheckReservedLock(real(file), out);
        };
        s_methods.xFileControl = [](sqlite3_file* file, int op, void* arg) {
            return real(file)->pMethods->xFileControl(real(file), op, arg);
        };
        s_methods.xSectorSize = [](sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); };
        s_methods.xDeviceCharacteristics = [](sqlite3_file* file) {
            return real(file)->pMethods->xDeviceCharacteristics(real(file));
        };
        // SQLite calls the shared memory methods from iVersion 2 on, and xFetch and xUnfetch from
        // 3 on. Changes made through mapped memory do not pass xWrite and are therefore not noted.
        s_methods.xShmMap = [](sqlite3_file* file, int page, int size, int extend, void volatile** out) {
            return real(file)->pMethods->xShmMap(real(file), page, size, extend, out);
        };
        s_methods.xShmLock = [](sqlite3_file* file, int offset, int n, int flags) {
            return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
        };
        s_methods.xShmBarrier = [](sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); };
        s_methods.xShmUnmap = [](sqlite3_file* file, int deleteFlag) {
            return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
        };
        s_methods.xFetch = [](sqlite3_file* file, sqlite3_int64 at, int size, void** out) {
            return real(file)->pMethods->xFetch(real(file), at, size, out);
        };
        s_methods.xUnfetch = [](sqlite3_file* file, sqlite3_int64 at, void* page) {
            return real(file)->pMethods->xUnfetch(real(file), at, page);
        };
    }

    // The state is static because SQLite calls plain functions that know no SyncWatch, and because
    // the layer has to outlast the watch for connections still open. So only one watch can be in
    // use at a time.
    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_vfs s_vfs {};
    static inline sqlite3_io_methods s_methods {};
    static inline int s_syncs = 0;
    // Maps a file name to true while it has writes waiting for a sync, and to false after one.
    static inline std::map<std::string, bool> s_unsynced;
};

TEST(SQLiteStoreDurability, ValuesAreSeenAtOnceAndSyncedAtCommit)
{
    // Must come before the connect: a file opened earlier would bypass the layer.
    SyncWatch watch;
    const std::string path = testPath(".db");
    ASSERT_TRUE(scorm_dbConnect(wide(path).c_str()));
    ASSERT_EQ(scorm_userRegister(L"ann", L"secret", L"", L"", L"", L""), 2);
    ASSERT_TRUE(scorm_initialize(L"c|e|n"));
    EXPECT_THAT(watch.unsynced(), testing::IsEmpty()) << "users and session rows are written in sync";

    const std::pair<const wchar_t*, const wchar_t*> values[] = {
        { L"cmi.completion_status", L"completed" }, { L"cmi.success_status", L"passed" },
        { L"cmi.exit", L"suspend" },                { L"cmi.progress_measure", L"0.75" },
        { L"cmi.session_time", L"PT9M" },           { L"cmi.score.scaled", L"0.5" },
        { L"cmi.score.raw", L"12" },                { L"cmi.score.min", L"0" },
        { L"cmi.score.max", L"20" },
    };
    // The counter is read on both sides of the loop, so a single sync among the nine values would
    // show.
    const int syncsBefore = watch.syncs();
    for (const auto& [name, value] : values)
        ASSERT_TRUE(scorm_setValue(name, value)) << testing::PrintToString(std::wstring(name));
    EXPECT_EQ(watch.syncs(), syncsBefore) << "a value set costs no disk sync of its own";
    EXPECT_EQ(query(path, "select completion_status, score_raw, score_max from sessions"),
              (Rows { { "completed", "12", "20" } }))
        << "another connection sees each value at once";
    // Shows that something is waiting; otherwise the check after the commit would pass without
    // proving anything.
    EXPECT_THAT(watch.unsynced(), testing::Not(testing::IsEmpty()));

    ASSERT_TRUE(scorm_commit());
    EXPECT_THAT(watch.unsynced(), testing::IsEmpty()) << "commit leaves nothing written but not synced";
    const int syncsAtCommit = watch.syncs();
    // No value was set since the last commit, so this one must succeed without touching the disk.
    ASSERT_TRUE(scorm_commit());
    EXPECT_EQ(watch.syncs(), syncsAtCommit) << "nothing new to settle";

    // Ending the session in any way settles it too.
    struct Ending {
        const char* name;
        void (*end)();
    };
    const Ending endings[] = {
        { "terminate", [] { scorm_terminate(L""); } },
        { "log-out", [] { EXPECT_TRUE(scorm_userLogout()); } },
        { "next session", [] { EXPECT_TRUE(scorm_initialize(L"c|e|n")); } },
        { "another store", [] { EXPECT_TRUE(scorm_fileConnect(wide(testPath(".xml")).c_str())); } },
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        // The endings leave different states behind, such as nobody logged in or another store
        // connected, so each turn connects and logs in anew. Ann's row lasts because all turns use
        // the same file.
        ASSERT_TRUE(scorm_dbConnect(wide(path).c_str()));
        ASSERT_EQ(scorm_userLogin(L"ann", L"secret"), 2);
        ASSERT_TRUE(scorm_initialize(L"c|e|n"));
        ASSERT_TRUE(scorm_setValue(L"cmi.score.raw", L"13"));
        ASSERT_THAT(watch.unsynced(), testing::Not(testing::IsEmpty()));
        ending.end();
        EXPECT_THAT(watch.unsynced(), testing::IsEmpty());
    }
}

TEST(SQLiteStoreDurability, WhatTheStoreWritesAfterAValueIsInSync)
{
    // The session's values are written without a sync each; the store's own
    // writes that follow them are synced at their commit, which settles the
    // values too.
    struct Write {
        const char* name;
        bool (*write)();
    };
    const Write writes[] = {
        { "user change", [] { return scorm_userModify(2, L"first_name", L"Ann"); } },
        { "session removal", [] { return scorm_sessionRemove(1); } },
        { "new learner", [] { return scorm_userRegister(L"bob", L"pw", L"", L"", L"", L"") > 0; } },
        { "unregistering oneself", [] { return scorm_userUnregister(2); } },
    };
    SyncWatch watch;
    for (const Write& write : writes) {
        SCOPED_TRACE(write.name);
        // Each write gets a file of its own, because the ids 1 and 2 used in the table hold only
        // for a new database.
        const std::string path = testPath(std::string(".") + write.name + ".db");
        ASSERT_TRUE(scorm_dbConnect(wide(path).c_str()));
        ASSERT_EQ(scorm_userRegister(L"ann", L"secret", L"", L"", L"", L""), 2);
        ASSERT_TRUE(scorm_initialize(L"c|e|n"));
        // This second start opens session 2, which takes the value below. Session 1 can then be
        // removed without touching the session whose value is waiting.
        ASSERT_TRUE(scorm_initialize(L"c|e|n"));
        ASSERT_TRUE(scorm_setValue(L"cmi.score.raw", L"13"));
        ASSERT_THAT(watch.unsynced(), testing::Not(testing::IsEmpty()));
        EXPECT_TRUE(write.write());
        EXPECT_THAT(watch.unsynced(), testing::IsEmpty());
        // Ends a session that is still open before the next case connects its own file.
        scorm_terminate(L"");
    }
}

TEST(SQLiteStoreProcesses, SeveralProcessesCreatingOneNewFileAllConnect)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string path = testPath("." + std::to_string(round) + ".db");
        std::vector<std::unique_ptr<scormtest::ClientProcess>> clients;
        // Starting and releasing are separate loops: if each client were released as soon as it
        // had started, the first could be done before the last was running.
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<scormtest::ClientProcess>(std::vector<std::string> { "connect", path }));
            ASSERT_TRUE(clients.back()->started());
        }
        // All start connecting at once.
        for (auto& client : clients)
            client->closeInput();
        for (auto& client : clients)
            EXPECT_EQ(client->wait(), 0);
        // Processes that find the new file empty at the same moment must not each add an
        // administrator.
        EXPECT_EQ(query(path, "select id, login from users"), (Rows { { "1", "Administrator" } }));
    }
}

TEST(SQLiteStoreProcesses, ConnectionsOpeningOneNewFileAtOnceAllSucceed)
{
    // Connections of one process lock the file as those of several do; threads
    // meet at one instant far more closely than processes can.
    constexpr int connections = 8;
    // Whether the threads collide depends on timing, so the attempt is repeated on 20 new files.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::wstring path = wide(testPath(".threads." + std::to_string(round) + ".db"));
        // A std::latch cannot be reset, so each round needs its own.
        std::latch start(connections);
        // Each thread writes only to its own slot, which needs no lock. The slots are read after
        // the joins.
        std::vector<std::string> failures(connections);
        std::vector<std::thread> threads;
        for (int i = 0; i < connections; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                try {
                    // The constructor alone does the opening under test; the backend is gone again
                    // at the end of the try block.
                    ScormLocal::SQLiteBackend backend(path);
                } catch (const ScormLocal::dbSQLite::CppSQLite3Exception& error) {
                    // This exception type does not derive from std::exception. Without a handler
                    // of its own it would leave the thread function and end the whole process.
                    failures[static_cast<std::size_t>(i)] = error.errorMessage();
                } catch (const std::exception& error) {
                    failures[static_cast<std::size_t>(i)] = error.what();
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        // Comparing with eight empty strings prints the message and position of each connection
        // that failed.
        EXPECT_EQ(failures, std::vector<std::string>(connections));
    }
}

TEST(SQLiteStoreProcesses, ACommittedValueSurvivesTheProcessBeingKilled)
{
    const std::string path = testPath(".db");
    scormtest::ClientProcess client({ "commit", "db", path, "42.5" });
    ASSERT_TRUE(client.started());
    // Reading this text waits for the client's report, so the kill cannot come before the commit.
    ASSERT_EQ(client.readLine(), "committed");
    // The client gets no chance to terminate or log out, so the row owes nothing to an orderly
    // end. A kill does not discard what the system has already taken over; whether that was synced
    // to the disk is checked with SyncWatch above.
    client.kill();
    EXPECT_EQ(query(path, "select uid, score_raw, completion_status from sessions"),
              (Rows { { "2", "42.5", "completed" } }));
}

}
