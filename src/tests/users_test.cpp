/*
 * Tests accounts, logon, persist streams and statistics through the one kav::Logon instance, and
 * checks the outcome on disk with minizip, libxml2 and plain file reads. For a login "ann" the
 * files are users/ann.ua, a zip archive; users/ann.ua.tmp, the folder it is unpacked to while the
 * account is held; and users/ann.stat, the XML statistics. Logging on unpacks the archive, and
 * logging out packs the folder again and removes it, so tests look at the folder in between and at
 * the archive afterwards. The instance is shared by the tests of a process, so the fixture logs
 * out at the end of each one.
 */
#include "src/logon.h"
#include "src/rtl/stream.h"
#include "src/rtl/unicode.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/tests/child_process.h"
#include "src/tests/test_folder.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using kav::testing::read_lines;
using kav::testing::write_file;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes the entries in the given order and under the given names, unchecked, so tests can build
// archives with hostile or missing entries. A failed ASSERT leaves this function but not the
// calling test, which runs on with the failure recorded.
void make_zip(const fs::path& path, const Entries& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info {};
        ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

struct ZipEntry {
    std::string data;
    unsigned long method;
};

std::map<std::string, ZipEntry> read_zip(const fs::path& path)
{
    std::map<std::string, ZipEntry> entries;
    unzFile zip = unzOpen64(path.c_str());
    // A missing file and one that is no zip both give an empty map, so callers have to check for
    // the entries they expect.
    if (!zip)
        return entries;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info {};
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string data;
        unzOpenCurrentFile(zip);
        char block[4096];
        for (int n; (n = unzReadCurrentFile(zip, block, sizeof block)) > 0;)
            data.append(block, static_cast<std::size_t>(n));
        // Once an entry has been read to its end, closing it reports a checksum mismatch, so this
        // also verifies the data.
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name;
        // The map sorts by name, not by archive order, and a repeated name keeps the last entry's
        // data.
        entries[name] = { data, info.compression_method };
    }
    unzClose(zip);
    return entries;
}

// An account file with its password in the clear and CRLF line ends, unlike the files the code
// under test writes, which have a password value starting with "$" and plain LF.
std::string account_text(const std::string& login, const std::string& password)
{
    return "loggin:" + login + "\r\npassword:" + password + "\r\nfirstname:Olga\r\nsecondname:I\r\nsurname:Orlova\r\n"
           "class:7b\r\n";
}

std::string stream_text(const std::shared_ptr<kav::Stream>& stream)
{
    std::string text(stream->size(), '\0');
    // The position may be anywhere after earlier reads or writes, so it goes back to the start;
    // the text is then cut to the number of bytes really read.
    stream->rseek(0, kav::seek_begin);
    text.resize(stream->read(text.data(), text.size()));
    return text;
}

void write_text(const std::shared_ptr<kav::Stream>& stream, const std::string& text)
{
    stream->write(text.data(), text.size());
}

// The statistics file, read back: the entries' attributes in document order,
// and the user element's.
struct Statistics {
    std::string root;
    std::string user_of_statistics;
    std::map<std::string, std::string> user;
    std::vector<std::vector<std::pair<std::string, std::string>>> entries;
};

std::vector<std::pair<std::string, std::string>> attributes_of(xmlNode* element)
{
    std::vector<std::pair<std::string, std::string>> attributes;
    for (xmlAttr* a = element->properties; a; a = a->next) {
        xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
        attributes.emplace_back(reinterpret_cast<const char*>(a->name), reinterpret_cast<const char*>(value));
        // libxml2 hands out a newly allocated string that the caller must free; the vector already
        // has its own copy by now.
        xmlFree(value);
    }
    return attributes;
}

// Goes through siblings in the loop and children by recursion, which visits elements in document
// order. Elements are recognised at whatever depth they stand, so the entries are also found under
// a foreign document element.
void collect(xmlNode* node, Statistics& statistics)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const std::string name = reinterpret_cast<const char*>(node->name);
        if (name == "user") {
            for (const auto& [key, value] : attributes_of(node))
                statistics.user[key] = value;
        } else if (name == "entry") {
            statistics.entries.push_back(attributes_of(node));
        } else if (name == "statistics") {
            for (const auto& [key, value] : attributes_of(node))
                if (key == "user")
                    statistics.user_of_statistics = value;
        }
        collect(node->children, statistics);
    }
}

Statistics read_statistics(const fs::path& path)
{
    Statistics statistics;
    xmlDoc* document = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    // An unparsable file leaves the root name empty, which no test expects, so the failure shows
    // up in the comparisons.
    if (!document)
        return statistics;
    xmlNode* root = xmlDocGetRootElement(document);
    statistics.root = reinterpret_cast<const char*>(root->name);
    collect(root, statistics);
    xmlFreeDoc(document);
    return statistics;
}

// The "(none)" result keeps a missing attribute apart from one that is present but empty, which
// the statistics tests need to tell.
std::string attribute(const std::vector<std::pair<std::string, std::string>>& attributes, const std::string& name)
{
    for (const auto& [key, value] : attributes)
        if (key == name)
            return value;
    return "(none)";
}

class Users : public ::testing::Test {
protected:
    // The folder carries the running test's name. m_folder has to be declared before m_current,
    // because members are initialised in declaration order and m_current takes its path from
    // m_folder.
    Users()
        : m_folder(kav::testing::fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , m_current(m_folder)
    {
    }
    // The destructor body runs before the members are destroyed, so an account still logged on is
    // packed while the test's folder is still the current one.
    ~Users() override { logon().logout(); }

    static kav::Logon& logon() { return kav::Logon::instance(); }

    fs::path archive(const std::string& login) const { return m_folder / "users" / (login + ".ua"); }
    fs::path working(const std::string& login) const { return m_folder / "users" / (login + ".ua.tmp"); }
    fs::path statistics(const std::string& login) const { return m_folder / "users" / (login + ".stat"); }

    // Leaves an account on disk that nobody holds: the pointer goes out of scope on return, which
    // packs the account and makes it free for a later logon. The session has no user afterwards.
    void create(const wchar_t* login, const wchar_t* password)
    {
        auto user = logon().create_account(login);
        ASSERT_TRUE(user);
        const kav::ACCOUNT account { login, password, L"Anna", L"Maria", L"Berg", L"5a" };
        ASSERT_TRUE(user->change_account(&account));
    }

    fs::path m_folder;
    kav::testing::CurrentFolder m_current;
};

TEST_F(Users, NewAccountIsAZipOfItsAccountFileAndLogsOnWithAnEmptyPassword)
{
    auto user = logon().create_account(L"ann");
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->is_logon());
    // Creating an account holds it but does not make it the session's user.
    EXPECT_FALSE(logon().get_user());
    EXPECT_FALSE(logon().create_account(L"ann")) << "an existing account";

    const auto lines = read_lines(working("ann") / "account");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "loggin:ann");
    // Even the empty password is stored in the "$" form instead of as an empty value.
    EXPECT_TRUE(lines[1].starts_with("password:$")) << lines[1];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
        (std::vector<std::string> { "firstname:", "secondname:", "surname:", "class:" }));

    // Dropping the last pointer, without a logout, is what packs the archive and removes the
    // working folder.
    user.reset();
    EXPECT_FALSE(fs::exists(working("ann")));
    const auto entries = read_zip(archive("ann"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "account");
    EXPECT_EQ(entries.begin()->second.method, static_cast<unsigned long>(Z_DEFLATED));
    EXPECT_TRUE(entries.begin()->second.data.starts_with("loggin:ann\npassword:$"));
    const Statistics stats = read_statistics(statistics("ann"));
    EXPECT_EQ(stats.root, "statistics");
    EXPECT_EQ(stats.user_of_statistics, "ann");
    EXPECT_EQ(stats.user, (std::map<std::string, std::string> {
                              { "firstname", "" }, { "secondname", "" }, { "surname", "" }, { "class", "" } }));

    EXPECT_EQ(logon().logon(L"ann", L"x"), kav::logon_error::incorrect_password);
    // A null password has to count as the empty one.
    EXPECT_EQ(logon().logon(L"ann", nullptr), 0);
    ASSERT_TRUE(logon().get_user());
    EXPECT_TRUE(logon().get_user()->is_logon());
    EXPECT_TRUE(fs::is_directory(working("ann")));
    logon().logout();
    EXPECT_FALSE(logon().get_user());
    EXPECT_FALSE(fs::exists(working("ann")));
}

TEST_F(Users, ChangedAccountKeepsItsValuesAndNeedsItsPassword)
{
    create(L"ann", L"s3cret");
    EXPECT_EQ(logon().logon(L"ann", L"S3cret"), kav::logon_error::incorrect_password);
    EXPECT_FALSE(logon().get_user());
    // A refused logon must clean up whatever it unpacked for checking the password.
    EXPECT_FALSE(fs::exists(working("ann")));
    ASSERT_EQ(logon().logon(L"ann", L"s3cret"), 0);

    const auto lines = read_lines(working("ann") / "account");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "loggin:ann");
    EXPECT_EQ(lines[1].find("s3cret"), std::string::npos) << "the password is kept hashed";
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
        (std::vector<std::string> { "firstname:Anna", "secondname:Maria", "surname:Berg", "class:5a" }));
    EXPECT_EQ(read_statistics(statistics("ann")).user,
        (std::map<std::string, std::string> {
            { "firstname", "Anna" }, { "secondname", "Maria" }, { "surname", "Berg" }, { "class", "5a" } }));

    struct Case {
        const char* what;
        kav::ACCOUNT account;
    };
    // The account file holds one "key:value" pair a line, so a line break inside a value would add
    // a line of its own, here a second "password:". The login has to be the account's own. After
    // each refusal the file must be the same as before, with no part of the change written.
    const Case refused[] = {
        { "another login", { L"bob", L"p", L"B", L"", L"", L"" } },
        { "no login", { nullptr, L"p", L"B", L"", L"", L"" } },
        { "a line break in a value", { L"ann", L"p", L"B\npassword:", L"", L"", L"" } },
    };
    auto user = logon().get_user();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(user->change_account(&c.account));
        EXPECT_EQ(read_lines(working("ann") / "account"), lines);
    }

    // The Cyrillic values check that the wide strings reach both the account file and the
    // statistics as UTF-8.
    const kav::ACCOUNT renamed { L"ann", L"new", L"Анна", L"", L"Берг", L"6" };
    ASSERT_TRUE(user->change_account(&renamed));
    EXPECT_EQ(read_statistics(statistics("ann")).user.at("firstname"), "Анна");
    EXPECT_TRUE(read_zip(archive("ann")).contains("account")) << "the archive stays whole until it is packed";
    // The test's own pointer is still alive here, yet logging out has to pack and release the
    // account: the next logon must answer incorrect_password, not in_use, and the new password
    // must be in force.
    logon().logout();
    EXPECT_EQ(logon().logon(L"ann", L"s3cret"), kav::logon_error::incorrect_password);
    EXPECT_EQ(logon().logon(L"ann", L"new"), 0);
    EXPECT_EQ(read_lines(working("ann") / "account")[4], "surname:Берг");
}

TEST_F(Users, PasswordKeptInTheClearIsAcceptedAndThenStoredHashed)
{
    fs::create_directory("users");
    // The second entry shows whether packing the account again keeps files that logging on has no
    // use for.
    make_zip(archive("olga"), { { "account", account_text("olga", "pw") }, { "Storage/notes", "kept" } });

    kav::testing::TraceCapture trace;
    EXPECT_EQ(logon().logon(L"olga", L"secret-guess"), kav::logon_error::incorrect_password);
    // A copy taken now, so the checks below see the trace of the failed logon alone and not that
    // of the later ones.
    const std::string traced = trace.text();
    EXPECT_EQ(traced.find("secret-guess"), std::string::npos);
    const auto count = [&](const std::string& word) {
        std::size_t n = 0;
        for (std::size_t at = traced.find(word); at != std::string::npos; at = traced.find(word, at + 1))
            ++n;
        return n;
    };
    // A wrong password should raise one exception that is caught once, and the trace should name
    // the reason without the password tried.
    EXPECT_EQ(count("(throw)"), 1u) << traced;
    EXPECT_EQ(count("(catch)"), 1u) << traced;
    EXPECT_NE(traced.find("incorrect password"), std::string::npos) << traced;

    ASSERT_EQ(logon().logon(L"olga", L"pw"), 0);
    logon().logout();
    const auto entries = read_zip(archive("olga"));
    ASSERT_TRUE(entries.contains("account"));
    const std::string& account = entries.at("account").data;
    // The earlier clear value has to be gone after one successful logon and logout; the surname
    // line, now ending in a bare LF, shows that the whole file was rewritten.
    EXPECT_EQ(account.find("password:pw\n"), std::string::npos) << account;
    EXPECT_NE(account.find("\npassword:$"), std::string::npos) << account;
    EXPECT_NE(account.find("\nsurname:Orlova\n"), std::string::npos) << account;
    EXPECT_EQ(entries.at("Storage/notes").data, "kept");

    EXPECT_EQ(logon().logon(L"olga", L"$pw"), kav::logon_error::incorrect_password);
    EXPECT_EQ(logon().logon(L"olga", L"pw"), 0);
}

TEST_F(Users, PersistStreamsSurviveLoggingOffAndOn)
{
    create(L"ann", L"");
    EXPECT_FALSE(logon().open_persist_stream("progress")) << "nobody is logged on";
    ASSERT_EQ(logon().logon(L"ann", L""), 0);
    {
        // Declared in the outer block so that it outlives the logout below, while the inner
        // streams are released before it and therefore get stored.
        auto late = logon().open_persist_stream("late");
        write_text(late, "too late");
        {
            auto stream = logon().open_persist_stream("progress");
            ASSERT_TRUE(stream);
            EXPECT_EQ(stream->size(), 0u);
            write_text(stream, "page 7");
            // Goes behind the 6 bytes of "page 7", most significant byte first, so the stream ends
            // up 10 bytes long.
            stream->write_dword(0x01020304);
            auto only_read = logon().open_persist_stream("untouched");
            ASSERT_TRUE(only_read);
        }
        logon().logout(); // "late" is released after its learner left
    }
    ASSERT_EQ(logon().logon(L"ann", L""), 0);
    {
        // An existing stream opens at position 0 and is not cut: "page 9" replaces the first 6
        // bytes and the 4 bytes of the dword remain, which the comparison below checks.
        auto stream = logon().open_persist_stream("progress");
        write_text(stream, "page 9");
    }
    ASSERT_EQ(logon().logon(L"ann", L""), 0) << "logging on again closes the account first";
    EXPECT_EQ(stream_text(logon().open_persist_stream("progress")), std::string("page 9\x01\x02\x03\x04", 10));
    // What was written to "late" went nowhere, as it was released after the logout. Opening it
    // again here without writing must not create an entry either, just as with "untouched" before.
    EXPECT_EQ(logon().open_persist_stream("late")->size(), 0u);
    // A dot file at the top of the working folder is left out of the archive, whereas the stream
    // ".dotted" below lies in Storage and has to be kept.
    write_file(working("ann") / ".hidden", "never stored");
    { write_text(logon().open_persist_stream("second"), "2"); }
    { write_text(logon().open_persist_stream(".dotted"), "3"); }
    logon().logout();

    const auto entries = read_zip(archive("ann"));
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries)
        names.push_back(name);
    // In the map's byte order "." comes before letters and "S" before "a". The list is complete,
    // so a stray "late", "untouched" or ".hidden" would fail here.
    EXPECT_EQ(names,
        (std::vector<std::string> { "Storage/.dotted", "Storage/progress", "Storage/second", "account" }));

    ASSERT_EQ(logon().logon(L"ann", L""), 0);
    EXPECT_EQ(stream_text(logon().open_persist_stream(".dotted")), "3");
    // Names that could lead out of the storage folder or mean the folder itself: separators of
    // both kinds, a drive prefix and the dot names, besides null and empty.
    const char* refused[] = { nullptr, "", "a/b", "a\\b", "c:x", "..", "." };
    for (const char* name : refused) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_FALSE(logon().open_persist_stream(name));
    }
}

TEST_F(Users, StatisticsCountResultsAndAddUpDurations)
{
    create(L"ann", L"");
    // Uses the id "m1" on purpose: had it been counted, m1 would show a quantity of 3 below
    // instead of 2.
    const kav::STATISTICS before { L"m1", L"Module", L"01/02/24", 60, 1, 2 };
    logon().save_statistics(&before); // nobody is logged on: nothing
    ASSERT_EQ(logon().logon(L"ann", L""), 0);
    const kav::STATISTICS results[] = {
        { L"m1", L"Module one", L"12/01/24", 3599, 3, 10 },
        { L"m2", L"Модуль", L"12/02/24", 5, 1, 1 },
        { L"m1", L"Module one", L"12/03/24", 2, 5, 10 },
    };
    for (const auto& result : results)
        logon().save_statistics(&result);

    using Attributes = std::vector<std::pair<std::string, std::string>>;
    // The two m1 results share one entry, which keeps its first place. The quantity counts them
    // and the durations add up, 3599 + 2 = 3601 s or 01:00:01, while date, balls and all_balls
    // come from the latest result.
    const Attributes m1 { { "id", "m1" }, { "name", "Module one" }, { "date", "12/03/24" }, { "all_balls", "10" },
        { "balls", "5" }, { "quantity", "2" }, { "duration", "01:00:01" } };
    const Attributes m2 { { "id", "m2" }, { "name", "Модуль" }, { "date", "12/02/24" }, { "all_balls", "1" },
        { "balls", "1" }, { "quantity", "1" }, { "duration", "00:00:05" } };
    EXPECT_EQ(read_statistics(statistics("ann")).entries, (std::vector<Attributes> { m1, m2 }));

    logon().logout();
    ASSERT_EQ(logon().logon(L"ann", L""), 0);
    // Added to the stored 01:00:01 this makes 360000 + 3601 = 363601 s, so the hours have to run
    // past 24 and past two digits. The earlier total must first have been read back from the file.
    const kav::STATISTICS long_one { L"m1", nullptr, nullptr, 100 * 3600, 0, 10 };
    logon().save_statistics(&long_one);
    const auto entries = read_statistics(statistics("ann")).entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(attribute(entries[0], "quantity"), "3");
    EXPECT_EQ(attribute(entries[0], "duration"), "101:00:01");
    // A null name overwrites the old one with an empty attribute; it neither keeps "Module one"
    // nor drops the attribute.
    EXPECT_EQ(attribute(entries[0], "name"), "");
}

TEST_F(Users, StatisticsFilesThatAreForeignOrUnreadableAreTakenOver)
{
    struct Case {
        const char* what;
        std::string content;
        std::string root;
    };
    // A file that parses keeps its document element, even a foreign one, and gets the statistics
    // added; one that does not parse is started afresh with "statistics".
    const Case cases[] = {
        { "another document element", "<results><old/></results>", "results" },
        { "not XML", "<statistics user=", "statistics" },
        { "empty", "", "statistics" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        create(L"ann", L"");
        // Has to come after create, which writes a statistics file itself, and before the logon,
        // which meets the replaced one.
        write_file(statistics("ann"), c.content);
        ASSERT_EQ(logon().logon(L"ann", L""), 0);
        const kav::STATISTICS result { L"m1", L"M", L"d", 1, 1, 1 };
        logon().save_statistics(&result);
        logon().logout();
        const Statistics stats = read_statistics(statistics("ann"));
        EXPECT_EQ(stats.root, c.root);
        EXPECT_EQ(stats.user_of_statistics, "ann");
        // The replaced file held no names, so this value must have been filled in again from the
        // account.
        EXPECT_EQ(stats.user.at("firstname"), "Anna");
        ASSERT_EQ(stats.entries.size(), 1u);
        EXPECT_EQ(attribute(stats.entries[0], "quantity"), "1");
        // Frees the login, because create fails for an account that exists, and the next case uses
        // "ann" again.
        EXPECT_TRUE(logon().remove_account(L"ann"));
    }
}

TEST_F(Users, RemovedAccountTakesItsStatisticsAlong)
{
    create(L"ann", L"pw");
    create(L"bob", L"pw");
    ASSERT_EQ(logon().logon(L"bob", L"pw"), 0);
    // An account in use cannot be removed, not even by its own user; removing another one while
    // logged on works and asks for no password.
    EXPECT_FALSE(logon().remove_account(L"bob")) << "logged on";
    EXPECT_FALSE(logon().remove_account(L"nobody"));
    EXPECT_FALSE(logon().remove_account(nullptr));

    EXPECT_TRUE(logon().remove_account(L"ann"));
    EXPECT_FALSE(fs::exists(archive("ann")));
    EXPECT_FALSE(fs::exists(statistics("ann")));
    EXPECT_FALSE(fs::exists(working("ann")));
    // The login must now be unknown, which is a different answer from a wrong password.
    EXPECT_EQ(logon().logon(L"ann", L"pw"), kav::logon_error::invalid_logon);
    EXPECT_TRUE(fs::exists(archive("bob")));
    EXPECT_TRUE(fs::exists(statistics("bob")));
}

TEST_F(Users, DamagedAccountsDoNotLogOnButCanBeRemoved)
{
    struct Case {
        const char* what;
        Entries entries; // none: the archive is not a zip at all
    };
    const Case cases[] = {
        { "no account file", { { "Storage/notes", "x" } } },
        { "a line without a colon", { { "account", "loggin:eve\npassword\nfirstname:\nsecondname:\nsurname:\nclass:\n" } } },
        { "missing lines", { { "account", "loggin:eve\npassword:\nfirstname:\n" } } },
        { "an empty account file", { { "account", "" } } },
        { "not a zip", {} },
    };
    fs::create_directory("users");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.entries.empty())
            write_file(archive("eve"), "this is no zip archive");
        else
            make_zip(archive("eve"), c.entries);
        EXPECT_EQ(logon().logon(L"eve", L""), kav::logon_error::damaged_record);
        // Whatever the damage, the failed logon must leave neither a session user nor a
        // half-unpacked folder.
        EXPECT_FALSE(logon().get_user());
        EXPECT_FALSE(fs::exists(working("eve")));
        const bool readable = c.entries.empty() || c.what == std::string("no account file");
        EXPECT_EQ(logon().remove_account(L"eve"), readable);
        // Takes the archive away directly, so the next case starts without it whatever happened
        // above; a file already gone is no error.
        fs::remove(archive("eve"));
    }
}

TEST_F(Users, LoginsThatAreNoPlainFileNameAreRefused)
{
    fs::create_directory("users");
    // A valid account with an empty password one level above users: if "../ann" were accepted,
    // users/../ann.ua would log on, so a missing check cannot go unnoticed.
    make_zip(m_folder / "ann.ua", { { "account", account_text("ann", "") } });
    // One character over the limit; the last line of this test shows that 200 characters are still
    // accepted.
    const std::wstring long_login(201, L'x');
    const wchar_t* logins[] = { L"../ann", L"a/b", L"a\\b", L"c:ann", L"..", L".", L"", nullptr, long_login.c_str(),
        L"a\nb", L"/tmp/ann" };
    for (const wchar_t* login : logins) {
        SCOPED_TRACE(login ? kav::to_utf8(login) : "(null)");
        EXPECT_FALSE(logon().create_account(login));
        EXPECT_EQ(logon().logon(login, L""), kav::logon_error::invalid_logon);
        EXPECT_FALSE(logon().get_user());
        EXPECT_FALSE(logon().remove_account(login));
    }
    // The refused logins must not have left an archive, a working folder or a statistics file
    // behind.
    EXPECT_TRUE(fs::is_empty("users"));
    EXPECT_TRUE(fs::exists(m_folder / "ann.ua"));
    EXPECT_FALSE(fs::exists(m_folder / "ann.ua.tmp"));
    EXPECT_TRUE(logon().create_account(std::wstring(200, L'x').c_str())) << "the longest login";
}

TEST_F(Users, ArchiveEntriesStayInsideTheWorkingFolder)
{
    fs::create_directory("users");
    fs::create_directory("outside");
    write_file(m_folder / "outside" / "keep", "mine");
    // An absolute path inside the test's folder, so a file unpacked there would be found by the
    // checks and go with the folder.
    const std::string absolute = (m_folder / "absolute").string();
    // Backslashes count as separators, so "Storage\windows" must arrive as Storage/windows, and
    // "..\escape" is as much a way out as "../escape". From users/ann.ua.tmp both lead to
    // users/escape, as does "Storage/../../escape", which climbs out only after entering a folder.
    make_zip(archive("ann"), {
                                 { "account", account_text("ann", "") },
                                 { "Storage/ok", "fine" },
                                 { "Storage\\windows", "separated" },
                                 { "../escape", "x" },
                                 { "Storage/../../escape", "x" },
                                 { "..\\escape", "x" },
                                 { absolute, "x" },
                                 { "\\absolute", "x" },
                                 { "C:/drive", "x" },
                                 { "c:drive", "x" },
                             });
    // A working folder left as a link elsewhere is replaced, not followed.
    fs::create_directory_symlink(m_folder / "outside", working("ann"));

    // Bad entries are passed over and do not make the logon fail, so the good ones are still
    // unpacked.
    ASSERT_EQ(logon().logon(L"ann", L""), 0);
    EXPECT_FALSE(fs::is_symlink(working("ann")));
    EXPECT_EQ(read_lines(working("ann") / "Storage" / "ok"), std::vector<std::string> { "fine" });
    EXPECT_EQ(read_lines(working("ann") / "Storage" / "windows"), std::vector<std::string> { "separated" });
    EXPECT_FALSE(fs::exists(m_folder / "escape"));
    EXPECT_FALSE(fs::exists(m_folder / "users" / "escape"));
    EXPECT_FALSE(fs::exists(absolute));
    EXPECT_FALSE(fs::exists(working("ann") / "drive"));
    // Checked after the logon and again after the logout, since both remove a working folder and
    // could delete through the link.
    EXPECT_EQ(read_lines(m_folder / "outside" / "keep"), std::vector<std::string> { "mine" });
    logon().logout();
    EXPECT_TRUE(fs::exists(m_folder / "outside" / "keep"));

    // The target is a valid account with an empty password, so the link is the one reason left for
    // refusing.
    fs::create_symlink(archive("ann"), archive("link"));
    EXPECT_EQ(logon().logon(L"link", L""), kav::logon_error::invalid_logon) << "an archive that is a link";
}

TEST_F(Users, AccountHeldByAnotherLogonIsInUse)
{
    create(L"ann", L"");
    {
        // Holds the account within this process without being the session's user; the end of the
        // block releases it, and the logon after it succeeds.
        auto held = logon().create_account(L"bob");
        ASSERT_TRUE(held);
        EXPECT_EQ(logon().logon(L"bob", L""), kav::logon_error::in_use);
        EXPECT_FALSE(logon().get_user());
        EXPECT_TRUE(fs::exists(working("bob") / "account")) << "the holder's folder stays";
        EXPECT_FALSE(logon().remove_account(L"bob"));
    }
    EXPECT_EQ(logon().logon(L"bob", L""), 0);
    logon().logout();

    // The first pipe carries the child's logon result to the parent; the second tells the child to
    // end, by being closed rather than by data. The fork happens after the logout, so the child's
    // copy of the Logon instance starts with no account held.
    int result[2];
    int release[2];
    ASSERT_EQ(pipe(result), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(result[0]);
        // Without this the child would itself keep the write end open, and its read below would
        // never see the end of the pipe.
        close(release[1]);
        const char code = static_cast<char>(kav::Logon::instance().logon(L"ann", L""));
        if (write(result[1], &code, 1) != 1)
            _exit(2);
        char ignored;
        while (read(release[0], &ignored, 1) > 0) { }
        // Ends without destructors or a logout, so the account is still held up to the end of the
        // process and its working folder stays behind.
        _exit(0);
    }
    // With the parent's copy closed, a child that dies early hangs up the pipe: poll returns at
    // once and the read gives 0 bytes instead of waiting out the 30 s.
    close(result[1]);
    close(release[0]);
    pollfd ready { result[0], POLLIN, 0 };
    ASSERT_EQ(poll(&ready, 1, 30000), 1) << "the other process did not log on in time";
    char code = 1;
    ASSERT_EQ(read(result[0], &code, 1), 1);
    EXPECT_EQ(code, 0);

    EXPECT_EQ(logon().logon(L"ann", L""), kav::logon_error::in_use);
    EXPECT_FALSE(logon().get_user());
    // The refused logon must not clear away the folder the child is working in.
    EXPECT_TRUE(fs::exists(working("ann") / "account"));

    // Closes the last write end, so the child's read returns 0 and it exits.
    close(release[1]);
    const int status = kav::testing::wait_for_exit(child, std::chrono::seconds(30));
    close(result[0]);
    EXPECT_EQ(status, 0) << "the other process did not end by itself within 30 s, or failed";
    // The working folder left by the child must not count as a sign of use: the logon has to take
    // it over.
    EXPECT_EQ(logon().logon(L"ann", L""), 0) << "the lock ends with the process";
}

}
