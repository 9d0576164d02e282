#include "scormproxy/file_backend.h"
#include "scormproxy/scormproxy.h"
#include "scormproxy/tests/scorm_test_support.h"
#include "src/tests/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using scormtest::readFile;
using scormtest::testPath;
using scormtest::wide;
using scormtest::writeFile;
using testing::ElementsAre;

// The file's elements as "name" or "name=text" lines, depth shown by indentation.
std::vector<std::string> outline(const std::string& path)
{
    std::vector<std::string> lines;
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NOBLANKS);
    if (!doc) {
        ADD_FAILURE() << "not XML: " << path;
        return lines;
    }
    auto walk = [&](auto& self, xmlNode* node, const std::string& indent) -> void {
        for (; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE)
                continue;
            std::string line = indent + reinterpret_cast<const char*>(node->name);
            const bool leaf = !node->children || node->children->type == XML_TEXT_NODE;
            if (leaf) {
                xmlChar* text = xmlNodeGetContent(node);
                line += "=" + std::string(text ? reinterpret_cast<const char*>(text) : "");
                xmlFree(text);
            }
            lines.push_back(line);
            self(self, node->children, indent + "  ");
        }
    };
    walk(walk, xmlDocGetRootElement(doc), "");
    xmlFreeDoc(doc);
    return lines;
}

TEST(FileStore, StartingASessionCreatesTheFile)
{
    const std::string path = testPath(".xml");
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written before a session starts";
    ASSERT_TRUE(scorm_initialize(L"org.example.m1|First title"));

    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<modules>\n  <module>\n", 0), 0u) << text;
    EXPECT_THAT(outline(path), ElementsAre("modules", "  module", "    identifier=org.example.m1",
                                           "    title=First title", "    session="));
    const std::regex date(R"(<session date="\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d \d\d:\d\d:\d\d"/>)");
    EXPECT_TRUE(std::regex_search(text, date)) << text;
}

TEST(FileStore, ModulesAreFoundIgnoringCaseAndSessionsAppended)
{
    const std::string path = testPath(".xml");
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    ASSERT_TRUE(scorm_initialize(L"Org.Example|Title one"));
    ASSERT_TRUE(scorm_initialize(L"org.EXAMPLE|Title two"));
    ASSERT_TRUE(scorm_initialize(L"a|b|Title three"));
    ASSERT_TRUE(scorm_initialize(L"no bar"));
    ASSERT_TRUE(scorm_initialize(L""));
    EXPECT_THAT(outline(path),
                ElementsAre("modules", "  module", "    identifier=Org.Example", "    title=Title one", "    session=",
                            "    session=", "  module", "    identifier=a|b", "    title=Title three",
                            "    session=", "  module", "    identifier=", "    title=", "    session=",
                            "    session="));
}

TEST(FileStore, ChangesBecomeChildrenInTheOrderFirstSet)
{
    const std::string path = testPath(".xml");
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    ASSERT_TRUE(scorm_initialize(L"m|t"));
    ASSERT_TRUE(scorm_setValue(L"cmi.completion_status", L"completed"));
    ASSERT_TRUE(scorm_setValue(L"cmi.score.raw", L"007.50"));
    ASSERT_TRUE(scorm_setValue(L"cmi.completion_status", L"incomplete"));
    ASSERT_TRUE(scorm_setValue(L"cmi.exit", L"_nil_"));
    ASSERT_FALSE(scorm_setValue(L"cmi.score.raw", L"-1"));
    EXPECT_STREQ(scorm_getValue(L"cmi.total_time"), L"");
    scorm_terminate(L"");

    EXPECT_THAT(outline(path), ElementsAre("modules", "  module", "    identifier=m", "    title=t", "    session",
                                           "      cmi.completion_status=incomplete", "      cmi.score.raw=007.50",
                                           "      cmi.exit=_nil_"));
}

TEST(FileStore, SessionsSurviveReopeningAndValuesReachTheFileAtSaves)
{
    const std::string path = testPath(".xml");
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    ASSERT_TRUE(scorm_initialize(L"m|t"));
    ASSERT_TRUE(scorm_setValue(L"cmi.success_status", L"passed"));
    EXPECT_THAT(readFile(path), testing::Not(testing::HasSubstr("passed"))) << "saved only at fixed moments";
    EXPECT_TRUE(scorm_userLogout());
    EXPECT_THAT(readFile(path), testing::HasSubstr("<cmi.success_status>passed</cmi.success_status>"));
    EXPECT_TRUE(scorm_setValue(L"cmi.session_time", L"PT5M")) << "log-out keeps the session";

    // Replacing the store saves it; a new store on the file continues it.
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    ASSERT_TRUE(scorm_initialize(L"M|other title"));
    ASSERT_TRUE(scorm_setValue(L"cmi.score.scaled", L"0.5"));
    ASSERT_TRUE(scorm_fileConnect(wide(testPath(".other.xml")).c_str()));

    EXPECT_THAT(outline(path), ElementsAre("modules", "  module", "    identifier=m", "    title=t", "    session",
                                           "      cmi.success_status=passed", "      cmi.session_time=PT5M",
                                           "    session", "      cmi.score.scaled=0.5"));
}

TEST(FileStore, UnloadingSavesTheDocument)
{
    const std::string path = testPath(".xml");
    {
        Scorm::Backend holder;
        holder.setImplementation(new ScormLocal::FileBackend(wide(path)));
        ASSERT_TRUE(holder.initialize(L"m|t"));
        holder.setValue(Scorm::Element::scoreRaw, L"3");
    }
    EXPECT_THAT(outline(path), ElementsAre("modules", "  module", "    identifier=m", "    title=t", "    session",
                                           "      cmi.score.raw=3"));
}

TEST(FileStore, UnloadingTheLibrarySavesTheDocument)
{
    const std::string path = testPath(".xml");
    const pid_t child
        = kav::testing::spawn({ .path = KAV_SCORMPROXY_UNLOAD_PROBE, .arguments = { KAV_SCORMPROXY_LIBRARY, path } });
    ASSERT_GT(child, 0);
    EXPECT_EQ(kav::testing::wait_for_exit(child), 0) << "the library stays loaded after its last user lets it go";
    EXPECT_THAT(outline(path), ElementsAre("modules", "  module", "    identifier=m", "    title=t", "    session",
                                           "      cmi.score.raw=3"));
}

TEST(FileStore, HasNoUsers)
{
    ASSERT_TRUE(scorm_fileConnect(wide(testPath(".xml")).c_str()));
    EXPECT_EQ(scorm_userLogin(L"anyone", L"anything"), 1);
    EXPECT_EQ(scorm_getLastError(), 0);
    ASSERT_TRUE(scorm_initialize(L"m|t"));
    EXPECT_STREQ(scorm_getValue(L"cmi.learner_id"), L"0");
    EXPECT_EQ(scorm_userRegister(L"l", L"p", L"f", L"m", L"l", L"g"), 0);
    EXPECT_FALSE(scorm_userUnregister(1));
    EXPECT_FALSE(scorm_userModify(1, L"pass", L"x"));
    EXPECT_FALSE(scorm_sessionRemove(1));
    EXPECT_EQ(scorm_getLastError(), 0);

    int calls = 0;
    scorm_userInfo(0, [](const Scorm::UserRecord*, void* n) { ++*static_cast<int*>(n); return true; }, &calls);
    scorm_enumSessionInfo(0, [](int32_t, const Scorm::SessionRecord*, void* n) { ++*static_cast<int*>(n); return true; },
                          &calls);
    EXPECT_EQ(calls, 0);

    // One user id above 0 gives the empty record.
    const Scorm::UserRecord* seen = nullptr;
    scorm_userInfo(5, [](const Scorm::UserRecord* user, void* out) {
        EXPECT_EQ(user->id, 0);
        EXPECT_STREQ(user->login, L"");
        *static_cast<const Scorm::UserRecord**>(out) = user;
        return true;
    }, &seen);
    EXPECT_NE(seen, nullptr);
}

TEST(FileStore, TerminateWithoutASessionWritesNothing)
{
    const std::string path = testPath(".xml");
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    scorm_terminate(L"");
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(scorm_initialize(L"m|t"));
    scorm_terminate(L"");
    scorm_terminate(L"");
    EXPECT_EQ(scorm_getLastError(), 0);
}

TEST(FileStore, ABadFileIsKeptAsideBeforeANewOneIsWritten)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool keptAside;
    };
    const Case cases[] = {
        { "not XML", "this is not XML <", true },
        { "truncated", "<?xml version=\"1.0\"?>\n<modules><module><identifier>m", true },
        { "empty", "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = testPath(std::string(".") + c.name + ".xml");
        writeFile(path, c.bytes);
        ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
        ASSERT_TRUE(scorm_initialize(L"m|t"));
        ASSERT_TRUE(scorm_fileConnect(wide(testPath(".elsewhere.xml")).c_str()));
        EXPECT_THAT(outline(path), ElementsAre("modules", "  module", "    identifier=m", "    title=t", "    session="));
        EXPECT_EQ(std::filesystem::exists(path + ".bad"), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(readFile(path + ".bad"), c.bytes);
        }
    }

    // A second bad file does not replace the first one kept aside.
    const std::string path = testPath(".not XML.xml");
    writeFile(path, "still not XML");
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    ASSERT_TRUE(scorm_initialize(L"m|t"));
    ASSERT_TRUE(scorm_fileConnect(wide(testPath(".elsewhere.xml")).c_str()));
    EXPECT_EQ(readFile(path + ".bad"), "this is not XML <");
    EXPECT_EQ(readFile(path + ".bad.1"), "still not XML");
}

TEST(FileStore, ASaveReplacesTheFileWholeAndKeepsItsMode)
{
    namespace fs = std::filesystem;
    const std::string dir = testPath(".dir");
    fs::create_directory(dir);
    const std::string path = dir + "/records.xml";
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    ASSERT_TRUE(scorm_initialize(L"m|t"));
    ::chmod(path.c_str(), 0640);
    const auto modeBefore = fs::status(path).permissions();
    ASSERT_TRUE(scorm_setValue(L"cmi.completion_status", L"completed"));
    scorm_terminate(L"");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, testing::UnorderedElementsAre("records.xml", "records.xml.lock")) << "no temporary file is left";
    EXPECT_EQ(fs::status(path).permissions(), modeBefore);
    EXPECT_THAT(readFile(path), testing::HasSubstr("completed"));
}

TEST(FileStore, AFileThatCannotBeWrittenIsNotReported)
{
    const std::string path = testPath(".missing-dir/records.xml");
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    EXPECT_TRUE(scorm_initialize(L"m|t"));
    EXPECT_EQ(scorm_getLastError(), 0);
    EXPECT_TRUE(scorm_setValue(L"cmi.completion_status", L"completed"));
    std::filesystem::create_directory(testPath(".missing-dir"));
    scorm_terminate(L"");
    EXPECT_THAT(readFile(path), testing::HasSubstr("completed")) << "a later save succeeds";
}

TEST(FileStore, AFileThatCannotBeReadStartsANewDocument)
{
    // A folder opens for reading but gives no bytes: the store starts empty
    // and, unable to write over it, leaves it as it is.
    const std::string path = testPath(".folder.xml");
    std::filesystem::create_directory(path);
    writeFile(path + "/inside", "kept");
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    EXPECT_TRUE(scorm_initialize(L"m|t"));
    EXPECT_TRUE(scorm_setValue(L"cmi.completion_status", L"completed"));
    EXPECT_STREQ(scorm_getValue(L"cmi.completion_status"), L"completed");
    scorm_terminate(L"");
    ASSERT_TRUE(scorm_fileConnect(wide(testPath(".elsewhere.xml")).c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(readFile(path + "/inside"), "kept");
    EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
}

TEST(FileStore, ConnectingThroughASymbolicLinkWritesTheLinkedFile)
{
    const std::string target = testPath(".target.xml");
    const std::string link = testPath(".link.xml");
    std::filesystem::create_symlink(target, link);
    ASSERT_TRUE(scorm_fileConnect(wide(link).c_str()));
    ASSERT_TRUE(scorm_initialize(L"m|t"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_THAT(outline(target), ElementsAre("modules", "  module", "    identifier=m", "    title=t", "    session="));
}

TEST(FileStore, ALinkToAFileThatIsNotARecordsDocumentIsRefusedAndLeftAsItIs)
{
    namespace fs = std::filesystem;
    const std::string previous = testPath(".previous.xml");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        { "not XML", "export SECRET=1\n" },
        { "other XML", "<?xml version=\"1.0\"?>\n<settings><key>value</key></settings>\n" },
        { "empty", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(scorm_fileConnect(wide(previous).c_str()));
        ASSERT_TRUE(scorm_initialize(L"kept|t"));
        const std::string target = testPath(std::string(".") + c.name + ".target");
        const std::string link = testPath(std::string(".") + c.name + ".link.xml");
        writeFile(target, c.bytes);
        ::chmod(target.c_str(), 0600);
        fs::create_symlink(target, link);

        EXPECT_FALSE(scorm_fileConnect(wide(link).c_str()));
        EXPECT_EQ(scorm_getLastError(), 1);
        EXPECT_THAT(std::wstring(scorm_getLastErrorString()), testing::HasSubstr(L"not a records"));
        EXPECT_TRUE(scorm_setValue(L"cmi.score.raw", L"1")) << "the previous store and its session stay";
        scorm_terminate(L"");
        EXPECT_EQ(readFile(target), c.bytes);
        EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_FALSE(fs::exists(target + ".bad"));
        EXPECT_FALSE(fs::exists(link + ".bad"));
    }

    // A link to a folder or a device is not a records file either.
    for (const char* target : { "/dev/zero", "/" }) {
        SCOPED_TRACE(target);
        const std::string link = testPath(std::string(".special") + (target[1] ? "" : ".root") + ".xml");
        fs::create_symlink(target, link);
        EXPECT_FALSE(scorm_fileConnect(wide(link).c_str()));
    }
}

TEST(FileStore, ALinkToARecordsFileKeepsWorking)
{
    const std::string target = testPath(".target.xml");
    const std::string link = testPath(".link.xml");
    ASSERT_TRUE(scorm_fileConnect(wide(target).c_str()));
    ASSERT_TRUE(scorm_initialize(L"m|t"));
    ASSERT_TRUE(scorm_fileConnect(wide(testPath(".elsewhere.xml")).c_str()));
    std::filesystem::create_symlink(target, link);

    ASSERT_TRUE(scorm_fileConnect(wide(link).c_str()));
    ASSERT_TRUE(scorm_initialize(L"m|t"));
    ASSERT_TRUE(scorm_setValue(L"cmi.score.raw", L"5"));
    scorm_terminate(L"");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_THAT(outline(target), ElementsAre("modules", "  module", "    identifier=m", "    title=t", "    session=",
                                             "    session", "      cmi.score.raw=5"));
}

TEST(FileStore, ACommittedValueSurvivesTheProcessBeingKilled)
{
    const std::string path = testPath(".xml");
    scormtest::ClientProcess client({ "commit", "file", path, "42.5" });
    ASSERT_TRUE(client.started());
    ASSERT_EQ(client.readLine(), "committed");
    client.kill();
    EXPECT_THAT(outline(path), ElementsAre("modules", "  module", "    identifier=catalog|entry", "    title=Module",
                                           "    session", "      cmi.score.raw=42.5",
                                           "      cmi.completion_status=completed"));
}

TEST(FileStore, TwoProcessesOnOneFileKeepEverySessionWhicheverEndsFirst)
{
    // Each process saves at its start, at its commit and at its end; one more
    // has the file open all along and changes nothing.
    for (const bool firstEndsFirst : { true, false }) {
        SCOPED_TRACE(firstEndsFirst ? "the first ends first" : "the second ends first");
        const std::string path = testPath(firstEndsFirst ? ".first.xml" : ".second.xml");
        scormtest::ClientProcess idle({ "idle", path });
        ASSERT_EQ(idle.readLine(), "connected");
        scormtest::ClientProcess first({ "keep", path, "cat:first", "First", "1" });
        ASSERT_EQ(first.readLine(), "committed");
        scormtest::ClientProcess second({ "keep", path, "cat:second", "Second", "2" });
        ASSERT_EQ(second.readLine(), "committed");
        scormtest::ClientProcess& early = firstEndsFirst ? first : second;
        scormtest::ClientProcess& late = firstEndsFirst ? second : first;
        early.closeInput();
        EXPECT_EQ(early.wait(), 0);
        late.closeInput();
        EXPECT_EQ(late.wait(), 0);
        idle.closeInput();
        EXPECT_EQ(idle.wait(), 0);
        EXPECT_THAT(outline(path), ElementsAre("modules", "  module", "    identifier=cat:first",
                                               "    title=First", "    session", "      cmi.score.raw=1",
                                               "      cmi.completion_status=completed", "  module",
                                               "    identifier=cat:second", "    title=Second", "    session",
                                               "      cmi.score.raw=2", "      cmi.completion_status=completed"));
    }
}

TEST(FileStore, AStoreThatChangedNothingLeavesTheFileAsItIs)
{
    // Written as no save writes it, unindented.
    const std::string path = testPath(".xml");
    const std::string records = "<?xml version=\"1.0\"?>\n<modules><module><identifier>m</identifier></module></modules>\n";
    writeFile(path, records);
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    scorm_terminate(L"");
    EXPECT_TRUE(scorm_userLogout());
    ASSERT_TRUE(scorm_fileConnect(wide(testPath(".elsewhere.xml")).c_str()));
    EXPECT_EQ(readFile(path), records) << "the file was written";
}

TEST(FileStore, CopiesThatASaveLeftBehindAreRemovedAtTheNextSave)
{
    namespace fs = std::filesystem;
    const std::string dir = testPath(".dir");
    fs::create_directory(dir);
    // A save killed between writing its copy and renaming it leaves the copy.
    writeFile(dir + "/records.xml.tmp4242-7", "<?xml version=\"1.0\"?>\n<modules>");
    writeFile(dir + "/records.xml.tmp4242-x", "not a copy of a save");
    writeFile(dir + "/other.xml.tmp4242-7", "another file's");
    ASSERT_TRUE(scorm_fileConnect(wide(dir + "/records.xml").c_str()));
    ASSERT_TRUE(scorm_initialize(L"m|t"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, testing::UnorderedElementsAre("records.xml", "records.xml.lock", "records.xml.tmp4242-x",
                                                     "other.xml.tmp4242-7"));
}

TEST(FileStore, NoSessionIsStartedPastTheFilesBounds)
{
    // A module that keeps the most sessions takes no more; others still do.
    const std::string full = testPath(".full.xml");
    std::string records = "<?xml version=\"1.0\"?>\n<modules><module><identifier>cat:full</identifier><title>t</title>";
    for (std::size_t i = 0; i < ScormLocal::FileBackend::max_sessions_per_module; ++i)
        records += "<session date=\"2010-Jun-17 10:21:07\"/>";
    records += "</module></modules>\n";
    writeFile(full, records);
    ASSERT_TRUE(scorm_fileConnect(wide(full).c_str()));
    EXPECT_FALSE(scorm_initializeModule(L"CAT:Full", L"t"));
    EXPECT_EQ(scorm_getLastError(), 1);
    EXPECT_THAT(std::wstring(scorm_getLastErrorString()), testing::HasSubstr(L"sessions"));
    EXPECT_EQ(readFile(full), records);
    EXPECT_TRUE(scorm_initializeModule(L"cat:other", L"t"));

    // A file past the largest read is never parsed, nor written.
    const std::string large = testPath(".large.xml");
    const std::string big(ScormLocal::FileBackend::max_records_size + 1, ' ');
    writeFile(large, big);
    ASSERT_TRUE(scorm_fileConnect(wide(large).c_str()));
    EXPECT_FALSE(scorm_initializeModule(L"cat:m", L"t"));
    EXPECT_THAT(std::wstring(scorm_getLastErrorString()), testing::HasSubstr(L"larger than"));
    ASSERT_TRUE(scorm_fileConnect(wide(testPath(".elsewhere.xml")).c_str()));
    EXPECT_EQ(std::filesystem::file_size(large), big.size());
}

TEST(FileStore, IdentifierAndTitlePassedApartKeepTheirBars)
{
    const std::string path = testPath(".xml");
    ASSERT_TRUE(scorm_fileConnect(wide(path).c_str()));
    ASSERT_TRUE(scorm_initializeModule(L"file:|home|me|lesson.kav", L"Optics | part 1"));
    ASSERT_TRUE(scorm_initializeModule(L"FILE:|home|me|LESSON.kav", L"Other title"));
    EXPECT_THAT(outline(path), ElementsAre("modules", "  module", "    identifier=file:|home|me|lesson.kav",
                                           "    title=Optics | part 1", "    session=", "    session="));
}

}
