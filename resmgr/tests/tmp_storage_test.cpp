/*
 * Checks the storage that copies module files into a folder below TMPDIR and counts their users in
 * an XML index, kav_res.xml. The tests drive it through the fixture's manager or through
 * TmpStorage objects, then compare the returned keys, the files on disk and the counts that
 * count_at reads back from the index. A second user of the same folder is either another
 * TmpStorage in this process or a Peer, a child process that answers commands line by line. Keys
 * are expected to start at 28 for each user, so the numbers in a test depend on the order of its
 * extractions.
 */
#include "res_fixture.h"

#include "resmgr/tmp_storage.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/tests/child_process.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace res_test {
namespace {

/// Another process with a manager of its own, driven line by line.
class Peer {
public:
    // Throws when the child does not start, because a constructor cannot leave the test with a
    // fatal assertion; the exception ends the test before any command is sent.
    explicit Peer(const fs::path& folder)
        : m_child(kav::testing::Program { .path = KAV_RES_PEER, .folder = folder })
    {
        if (!m_child.started())
            throw std::runtime_error("the peer does not start");
    }
    // Asks the peer to quit, then closes its input so that a read for further commands meets the
    // end of the stream. Only a peer still running after ten seconds is a failure; its exit code
    // is not compared.
    ~Peer()
    {
        if (m_killed)
            return;
        send("quit");
        m_child.close_input();
        if (m_child.wait(std::chrono::seconds(10)) == -1)
            ADD_FAILURE() << "the peer did not end";
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    /// The answer to one command; fails the test after 30 seconds without one.
    std::string ask(const std::string& command)
    {
        send(command);
        return read_line(command);
    }

    // A command is one line, and the line end is added here, so callers pass the text without it.
    void send(const std::string& command)
    {
        if (!m_child.send(command + "\n"))
            ADD_FAILURE() << "cannot send " << command;
    }

    /// The next line the peer writes, as an answer to command.
    std::string read_line(const std::string& command)
    {
        // Used without ask for a command that answers with many lines, such as "fill". When no
        // line comes, the placeholder returned below matches no expected answer, so the test goes
        // on and its comparisons fail too.
        if (std::optional<std::string> line = m_child.read_line(std::chrono::seconds(30)))
            return *line;
        ADD_FAILURE() << "no answer to " << command;
        return "<no answer>";
    }

    /// Ends the peer at once, wherever it is.
    void kill_now()
    {
        m_child.kill();
        // Keeps the destructor from sending "quit" to a dead process, which would be reported as a
        // failure.
        m_killed = true;
    }

private:
    kav::testing::PipedChild m_child;
    bool m_killed = false;
};

class TempStorage : public ResTest {
protected:
    // TMPDIR must be set before this is called, as the path is built straight from what getenv
    // returns.
    static fs::path storage_folder() { return fs::path(std::getenv("TMPDIR")) / "kav_res_storage"; }

    /// The count attribute at an index path such as "_cat/_mod"; -1 when the
    /// element is missing, -2 when there is no index.
    static long count_at(const std::string& path)
    {
        // The index is parsed afresh from disk at each call, so a count is what another process
        // would see and not what a storage holds in memory. The options keep libxml2 quiet when
        // the file is missing.
        std::shared_ptr<xmlDoc> document(
            xmlReadFile((storage_folder() / "kav_res.xml").c_str(), nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
            xmlFreeDoc);
        if (!document)
            return -2;
        std::shared_ptr<xmlXPathContext> context(xmlXPathNewContext(document.get()), xmlXPathFreeContext);
        // Element names are path parts with an underscore in front: "_cat/_mod" asks for
        // /kav_res/root/_cat/_mod/@count. The empty path asks for the count of the root, which is
        // the number of users attached to the storage.
        const std::string expression = "/kav_res/root" + (path.empty() ? std::string() : "/" + path) + "/@count";
        std::shared_ptr<xmlXPathObject> found(
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context.get()),
            xmlXPathFreeObject);
        if (!found || !found->nodesetval || found->nodesetval->nodeNr == 0)
            return -1;
        // xmlNodeGetContent returns a copy that the caller has to free with xmlFree.
        xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[0]);
        long count = std::strtol(reinterpret_cast<const char*>(text), nullptr, 10);
        xmlFree(text);
        return count;
    }
};

TEST_F(TempStorage, ModuleFilesAreCopiedUnderEscapedNamesAndCountedPerPath)
{
    // The hyphen of a-b.png is spelled "hyph" in the stored name, because a key uses '-' to
    // enclose character codes.
    const LONG key = manager().extract_to_temp(L"kav-module://cat:mod/img/a-b.png", nullptr);
    EXPECT_EQ(key, 28);
    const fs::path file = storage_folder() / "cat" / "mod" / "img" / "ahyphb.png";
    EXPECT_EQ(read_file(file), "a-b image");
    EXPECT_EQ(manager().get_temp_url(key), L"file://" + file.wstring());
    EXPECT_EQ(fetch(manager().get_temp_url(key)), "a-b image");
    EXPECT_EQ(count_at(""), 1);
    for (const char* element : { "_cat", "_cat/_mod", "_cat/_mod/_img", "_cat/_mod/_img/_ahyphb.png" })
        EXPECT_EQ(count_at(element), 1) << element;

    // Extracting the same URL again returns the same key and adds a reference inside this manager;
    // the index still counts it once. That is why two remove_temp calls are needed below before
    // the file goes.
    EXPECT_EQ(manager().extract_to_temp(L"kav-module://cat:mod/img/a-b.png", nullptr), key);
    EXPECT_EQ(count_at("_cat/_mod/_img/_ahyphb.png"), 1) << "only the entry's references rise";
    // A second file in the module raises the count of the shared parent, _cat/_mod, from 1 to 2,
    // while _img still has one entry below it.
    const LONG second = manager().extract_to_temp(L"kav-module://cat:mod/scene.xml", nullptr);
    EXPECT_EQ(second, 29);
    EXPECT_EQ(count_at("_cat/_mod"), 2);
    EXPECT_EQ(count_at("_cat/_mod/_img"), 1);

    manager().remove_temp(key);
    EXPECT_TRUE(fs::exists(file)) << "one reference is left";
    // The last reference takes the file, the img folder it leaves empty and their index elements
    // with it, and the key stops resolving. The module's own element falls back from 2 to 1
    // because scene.xml is still held.
    manager().remove_temp(key);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.parent_path()));
    EXPECT_EQ(count_at("_cat/_mod/_img"), -1);
    EXPECT_EQ(count_at("_cat/_mod"), 1);
    EXPECT_EQ(manager().get_temp_url(key), L"");
    EXPECT_TRUE(fs::exists(storage_folder() / "cat" / "mod" / "scene.xml"));

    // Clearing gives up what the manager still holds, here scene.xml, but leaves the manager
    // attached, so the index file itself remains.
    EXPECT_EQ(manager().clear_temp(), S_OK);
    EXPECT_EQ(count_at("_cat"), -1);
    EXPECT_FALSE(fs::exists(storage_folder() / "cat"));
    EXPECT_TRUE(fs::exists(storage_folder() / "kav_res.xml"));
}

/// A resource that declares ten bytes and gives as many as it is told, in
/// blocks of 4096, noting the largest size its copy had on the disk before
/// each read.
class OverflowingResource final : public res::resIResource {
public:
    // gives is the number of bytes served over all reads; copy is the file whose growth is
    // watched.
    OverflowingResource(std::uint64_t gives, fs::path copy) : m_left(gives), m_copy(std::move(copy)) { }
    HRESULT get_stream(std::istream**) override { return E_NOTIMPL; }
    std::shared_ptr<kav::Stream> get_shared_stream() override { return {}; }
    HRESULT get_raw_stream(kav::Stream**) override { return E_NOTIMPL; }
    LONG read(void* buffer, LONG count) override
    {
        // Before the copy exists file_size reports an error, which is ignored. A read cannot see
        // what is written after it, so the test also checks the final size.
        std::error_code error;
        const auto size = fs::file_size(m_copy, error);
        if (!error)
            largest_seen = std::max<std::uint64_t>(largest_seen, size);
        // The minimum is taken in 64 bits before narrowing, and it cannot exceed count, so it fits
        // a LONG. Once m_left reaches 0 each read returns 0, the end of the data.
        const auto given = static_cast<LONG>(std::min<std::uint64_t>(m_left, static_cast<std::uint64_t>(count)));
        std::memset(buffer, 'x', static_cast<std::size_t>(given));
        m_left -= static_cast<std::uint64_t>(given);
        return given;
    }
    LONG write(const void*, LONG) override { return 0; }
    bool seek(LONG, LONG) override { return false; }
    LONG tell() override { return 0; }
    // The declared size stays at ten whatever is given, so a check of it alone would pass; the
    // excess shows only by counting the bytes while copying.
    LONG size() override { return 10; }
    void release() override { }
    const wchar_t* name() override { return L"overflowing"; }

    std::uint64_t largest_seen = 0;

private:
    std::uint64_t m_left;
    fs::path m_copy;
};

TEST_F(TempStorage, AFileIsExtractedOnlyWithinItsLimit)
{
    // 4 MiB of zeros, some 4 KB in the package.
    std::vector<ZipEntry> big = package_entries(simple_lom("cat", "big"));
    // 4u << 20 is 4194304, the size the expected message names; the limit of 1u << 20 appears
    // there as 1048576.
    big.push_back({ "big.bin", std::string(4u << 20, '\0') });
    ASSERT_EQ(import(make_package("big.kav", big)), 0);
    const std::wstring plain = L"file://" + wide(folder() / "plain.txt");

    struct Case {
        const char* name;
        const wchar_t* url;
        std::uint64_t limit;
        LONG result; ///< 0 for a key
        // Text that must occur somewhere in the trace; null when the trace is not checked.
        const char* line;
    };
    // The limit is inclusive: ten.bin holds ten bytes, so 9 refuses it and 10 lets it through. A
    // file URL, which extract_to_temp accepts, is not found here, and neither is a folder.
    const Case cases[] = {
        { "one byte past the limit", L"kav-module://cat:mod/ten.bin", 9, res::RES_E_TOO_LARGE,
            "resmgr: kav-module://cat:mod/ten.bin of module cat:mod declares 10 bytes, more than the 9 allowed" },
        { "a package entry that inflates past the limit", L"kav-module://cat:big/big.bin", 1u << 20,
            res::RES_E_TOO_LARGE, "of module cat:big declares 4194304 bytes, more than the 1048576 allowed" },
        { "at the limit", L"kav-module://cat:mod/ten.bin", 10, 0, nullptr },
        { "a file of the machine", plain.c_str(), 100, res::RES_E_NOT_FOUND, nullptr },
        { "a folder", L"kav-module://cat:mod/img/", 100, res::RES_E_NOT_FOUND, nullptr },
        { "a missing file", L"kav-module://cat:mod/none.bin", 100, res::RES_E_NOT_FOUND, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps a line traced by an earlier case from satisfying a
        // later one.
        kav::testing::TraceCapture capture;
        const LONG key = manager().extract_file_to_temp(c.url, c.limit);
        if (c.result == 0) {
            ASSERT_GE(key, 28);
            EXPECT_EQ(fetch(manager().get_temp_url(key)), "0123456789");
            // Giving the key back deletes the copy; otherwise the check after the loop would find
            // the ten.bin of the case that succeeds.
            manager().remove_temp(key);
        } else {
            EXPECT_EQ(key, c.result);
        }
        if (c.line) {
            EXPECT_NE(capture.text().find(c.line), std::string::npos) << capture.text();
        }
    }
    // Nothing refused was written.
    EXPECT_FALSE(fs::exists(storage_folder() / "cat" / "big"));
    EXPECT_FALSE(fs::exists(storage_folder() / "cat" / "mod" / "ten.bin"));
}

TEST_F(TempStorage, ACopyStopsBeforeItsBytesPassTheLimitAndIsEmptied)
{
    const fs::path copy = folder() / "copy.bin";
    struct Case {
        const char* name;
        std::uint64_t gives;
        res::TmpStorage::Copy result;
        std::uint64_t size; ///< of the copy afterwards
    };
    // The limit passed below is 64u << 10, or 65536 bytes. The second case gives 65537 and the
    // third exactly 65536, which pins the edge on both sides.
    const Case cases[] = {
        { "1 MiB past a limit of 64 KiB", 1u << 20, res::TmpStorage::Copy::too_large, 0 },
        { "one byte past", (64u << 10) + 1, res::TmpStorage::Copy::too_large, 0 },
        { "exactly the limit", 64u << 10, res::TmpStorage::Copy::done, 64u << 10 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverflowingResource resource(c.gives, copy);
        EXPECT_EQ(res::TmpStorage::copy_into(resource, copy.wstring(), 64u << 10), c.result);
        // The final size of 0 would hide a copy that first grew too large and was then emptied, so
        // the largest size seen during the copy is checked as well.
        EXPECT_LE(resource.largest_seen, 64u << 10) << "never more than the limit on the disk";
        EXPECT_EQ(fs::file_size(copy), c.size);
    }
}

TEST_F(TempStorage, WholeModulesFileUrlsAndMisses)
{
    // A folder of a module (its package names the folder) is copied whole.
    const LONG module = manager().extract_to_temp(L"kav-module://cat:mod/images", nullptr);
    EXPECT_EQ(module, 28);
    // A PNG file starts with a byte that is not text, followed by the letters PNG, hence the three
    // characters from position 1.
    EXPECT_EQ(read_file(storage_folder() / "cat" / "mod" / "images" / "a.png").substr(1, 3), "PNG");

    const std::wstring plain = wide(folder() / "plain.txt");
    // A file URL gets a key of its own, but nothing is copied: get_temp_url gives back the URL
    // that was passed in.
    const LONG file = manager().extract_to_temp((L"file://" + plain).c_str(), nullptr);
    EXPECT_EQ(file, 29);
    EXPECT_EQ(manager().get_temp_url(file), L"file://" + plain);
    manager().remove_temp(file);
    EXPECT_TRUE(fs::exists(folder() / "plain.txt")) << "files named by file URLs are never deleted";

    struct Case {
        const wchar_t* url;
        LONG result;
    };
    // Null, empty, unknown and unsupported URLs share one result, so a caller cannot tell these
    // misses apart by the code.
    const Case misses[] = {
        { nullptr, res::RES_E_NOT_FOUND },
        { L"", res::RES_E_NOT_FOUND },
        { L"kav-module://cat:none/", res::RES_E_NOT_FOUND },
        { L"kav-module://cat:mod/none.png", res::RES_E_NOT_FOUND },
        { L"http://example.org/x.png", res::RES_E_NOT_FOUND },
    };
    for (const Case& c : misses) {
        SCOPED_TRACE(c.url ? kav::to_utf8(c.url) : "null");
        EXPECT_EQ(manager().extract_to_temp(c.url, nullptr), c.result);
    }
    // A key that was not handed out gives an empty URL instead of an error.
    EXPECT_EQ(manager().get_temp_url(12345), L"");
}

TEST_F(TempStorage, FolderModulesAndTheirFiles)
{
    // Only the last part of a folder module's path names it in the storage.
    const std::wstring my = folder_url(folder() / "outside mods" / "my mod");
    const LONG whole = manager().extract_to_temp((my + L"/").c_str(), nullptr);
    EXPECT_EQ(whole, 28);
    EXPECT_EQ(read_file(storage_folder() / "my.mod" / "page.html"), "my page");
    EXPECT_EQ(read_file(storage_folder() / "my.mod" / "img" / "f.png"), "f png");
    EXPECT_EQ(count_at("_my.mod"), 1);

    // The file is already on disk as part of the whole folder, yet extracting it by itself gives
    // it a key and an index entry of its own, so the count of _my.mod rises from 1 to 2.
    const LONG file = manager().extract_to_temp((my + L"/img/f.png").c_str(), nullptr);
    EXPECT_EQ(file, 29);
    EXPECT_EQ(manager().get_temp_url(file), L"file://" + (storage_folder() / "my.mod" / "img" / "f.png").wstring());
    EXPECT_EQ(read_file(storage_folder() / "my.mod" / "img" / "f.png"), "f png");
    EXPECT_EQ(count_at("_my.mod"), 2);
    // Both the folder's and the file's entries are given up at once; with neither left the stored
    // folder is deleted.
    EXPECT_EQ(manager().clear_temp(), S_OK);
    EXPECT_FALSE(fs::exists(storage_folder() / "my.mod"));
}

TEST_F(TempStorage, KeyTexts)
{
    // Each pair is a URL and its expected key. The scheme goes, the colon after the catalog
    // becomes a slash, and a trailing slash stays to mark a folder. Parts "." and ".." are dropped
    // without climbing, so cat:mod/../../../x.png stays at cat/mod/x.png. A backtick has the code
    // 60 in hexadecimal, so a`b gives a-60-b, while the literal name a-60-b gives ahyph60hyphb;
    // the two cannot collide.
    const std::pair<std::wstring, std::string> cases[] = {
        { L"kav-module://cat:mod/img/a-b.png", "cat/mod/img/ahyphb.png" },
        { L"kav-module://file:C:|mods|my mod/", "my.mod/" },
        { L"kav-module://c:m/a b(1)+{x}~@,;!=$&'*^[y]<z>.png",
            "c/m/a.blparen1rparenpluslcbxrcbtilatcommasemiexclameqdlrampaposastcrtlsqyrsqltzqt.png" },
        { L"kav-module://cat:mod/../../../x.png", "cat/mod/x.png" },
        { L"../../outside/", "outside/" },
        { L"kav-module://cat:mod/./a/./b", "cat/mod/a/b" },
        // Characters that no name may hold and that have no name of their
        // own: their code in hexadecimal between two '-', which no other
        // character leaves in a key.
        { L"kav-module://cat:mod/a`b\tc\x7f\u00d7.png", "cat/mod/a-60-b-9-c-7f--d7-.png" },
        { L"kav-module://cat:mod/a-60-b", "cat/mod/ahyph60hyphb" },
        { L"kav-module://cat:mod/x\U0010FFFF\uFFFE", "cat/mod/x-10ffff--fffe-" },
        // Characters a name may hold stay as they are; a lone surrogate is
        // written as U+FFFD, which a name may hold.
        { L"kav-module://cat:mod/\u00e9\u00b7e\u0301_9\U0001F600", "cat/mod/\xc3\xa9\xc2\xb7" "e\xcc\x81_9\xf0\x9f\x98\x80" },
        { L"kav-module://cat:mod/x" + std::wstring(1, wchar_t(0xD800)), "cat/mod/x\xef\xbf\xbd" },
    };
    for (const auto& [text, key] : cases) {
        SCOPED_TRACE(kav::to_utf8(text));
        // key_text is static and works on the text alone, so no storage has to be attached; the
        // key is UTF-8.
        EXPECT_EQ(res::TmpStorage::key_text(text), key);
    }
}

TEST_F(TempStorage, PathsOfAnyCharactersKeepTheIndexReadable)
{
    // Every path part becomes an element name of the index, so characters that
    // no name may hold must not reach it as they are; the index has to stay
    // readable by every other user of the storage.
    const std::wstring texts[] = {
        L"kav-module://cat:mod/a`b.png",
        L"kav-module://cat:mod/tab\there/x.png",
        L"kav-module://cat:mod/bell\x07\x1f.bin",
        L"kav-module://cat:mod/del\x7f.bin",
        L"kav-module://cat:mod/a\u00d7b\u00f7c.png",
        L"kav-module://cat:mod/line\u2028break/x.png",
        L"kav-module://cat:mod/\uffff\ufdd0.bin",
        L"kav-module://cat:mod/half" + std::wstring(1, wchar_t(0xD800)) + L".bin",
        L"kav-module://cat:m`o\x01d/x.png",
        L"kav-module://cat:mod/folder`/",
        L"kav-module://cat:mod/a^{b}\\c|d.png",
        L"kav-module://cat:mod/\u00e9\u00b7e\u0301\u203f\U0001F600.png",
    };
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(kav::to_utf8(text));
        // Both storages live for one round of the loop, so each text starts with a new first user,
        // and its first key is 28 again.
        res::TmpStorage first(nullptr);
        const LONG key = first.add(text.c_str());
        ASSERT_EQ(key, 28);
        const fs::path stored = kav::to_utf8(first.path_of(key));
        EXPECT_TRUE(fs::exists(stored));
        // add makes an empty file, or a folder when the text ends with a slash.
        EXPECT_EQ(fs::is_directory(stored), text.ends_with(L'/'));
        // The first part below the storage folder must be the catalog; a path that had climbed out
        // would begin with "..".
        EXPECT_EQ(stored.lexically_relative(storage_folder()).begin()->string(), "cat") << stored;

        res::TmpStorage second(nullptr);
        // A storage that cannot use a folder moves on to another name, so an unchanged name shows
        // that the second user accepted the index the first one wrote.
        EXPECT_EQ(second.name(), L"kav_res_storage");
        EXPECT_EQ(count_at(""), 2) << "the second user could not read the index";
        // contains is more than a query: when it finds the entry it also counts this storage in as
        // a user of it. The copy therefore outlives the first storage's remove just below.
        EXPECT_TRUE(second.contains(text.c_str()));

        first.remove(key);
        EXPECT_TRUE(fs::exists(stored)) << "the second user still holds it";
        second.clear();
        EXPECT_FALSE(fs::exists(stored));
        EXPECT_FALSE(fs::exists(storage_folder() / "cat"));
        EXPECT_EQ(count_at("_cat"), -1);
        // clear gives up entries, not the attachment, so both storages are still counted at the
        // root.
        EXPECT_EQ(count_at(""), 2);
    }
}

TEST_F(TempStorage, NothingIsCreatedOrDeletedOutsideTheFolder)
{
    const fs::path outside = storage_folder().parent_path() / "outside";
    // The second argument names the place of the copy. Its climbing parts are dropped, so
    // "../../outside" ends up as "outside" within the storage folder.
    const LONG key = manager().extract_to_temp(L"kav-module://cat:mod/images/", L"../../outside");
    EXPECT_GE(key, 28);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(storage_folder() / "outside" / "a.png"));

    // An index changed by hand to name a path outside the folder.
    fs::create_directories(outside);
    kav::testing::write_file(outside / "keep.txt", "keep");
    // Gives up the images first, so that ten.bin is what the manager holds when the index is
    // altered.
    manager().clear_temp();
    const LONG other = manager().extract_to_temp(L"kav-module://cat:mod/ten.bin", nullptr);
    const fs::path index = storage_folder() / "kav_res.xml";
    std::string text = read_file(index);
    // Each pattern includes the character after the name, so a longer name that merely starts with
    // _cat would stay as it is.
    for (std::string from : { "_cat>", "_cat\"", "_cat " }) {
        // The offset of 1 skips the "<", and 2 below skips the "</"; the four characters of "_cat"
        // become "_..", which names the parent folder once the underscore is taken off. Searching
        // from the start again ends because a replaced tag no longer matches.
        for (std::size_t at = text.find("<" + from); at != std::string::npos; at = text.find("<" + from))
            text.replace(at + 1, 4, "_..");
        for (std::size_t at = text.find("</" + from); at != std::string::npos; at = text.find("</" + from))
            text.replace(at + 2, 4, "_..");
    }
    // If the edit had changed nothing, the check of keep.txt would prove nothing, so the test
    // stops here.
    ASSERT_NE(text.find("<_.."), std::string::npos) << text;
    kav::testing::write_file(index, text);
    manager().remove_temp(other);
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

TEST_F(TempStorage, TwoProcessesShareOneIndex)
{
    EXPECT_EQ(manager().extract_to_temp(L"kav-module://cat:mod/ten.bin", nullptr), 28);
    EXPECT_EQ(count_at(""), 1);
    {
        Peer peer(folder());
        ASSERT_EQ(peer.ask("create"), "ok");
        EXPECT_EQ(peer.ask("extract kav-module://cat:mod/ten.bin"), "28") << "keys start at 28 in each process";
        EXPECT_EQ(count_at(""), 2);
        EXPECT_EQ(count_at("_cat/_mod/_ten.bin"), 2);
        // Equal URLs show that both processes point at one copy on disk, not at one each.
        EXPECT_EQ(peer.ask("url 28"), kav::to_utf8(manager().get_temp_url(28)));
        EXPECT_EQ(peer.ask("extract kav-module://cat2:mod2/b.png"), "29");
        EXPECT_EQ(read_file(storage_folder() / "cat2" / "mod2" / "b.png"), "bee");

        // This process now finds the peer's copy and counts itself in.
        EXPECT_EQ(manager().extract_to_temp(L"kav-module://cat2:mod2/b.png", nullptr), 29);
        EXPECT_EQ(count_at("_cat2/_mod2/_b.png"), 2);
        // The peer made this copy, but having created a file gives it no special claim: the file
        // stays while this process is counted.
        EXPECT_EQ(peer.ask("remove 29"), "ok");
        EXPECT_EQ(read_file(storage_folder() / "cat2" / "mod2" / "b.png"), "bee");
        EXPECT_EQ(count_at("_cat2/_mod2/_b.png"), 1);

        // A file URL whose key text matches a path this process stored has no
        // element: removing it leaves the stored copy and its count alone.
        fs::create_directories(folder() / "cat2" / "mod2");
        kav::testing::write_file(folder() / "cat2" / "mod2" / "b.png", "a file of its own");
        EXPECT_EQ(peer.ask("extract file://cat2/mod2/b.png"), "30");
        EXPECT_EQ(peer.ask("url 30"), "file://cat2/mod2/b.png");
        EXPECT_EQ(peer.ask("remove 30"), "ok");
        EXPECT_EQ(count_at("_cat2/_mod2/_b.png"), 1);
        EXPECT_EQ(read_file(storage_folder() / "cat2" / "mod2" / "b.png"), "bee");

        // Destroying the peer's manager gives back its count on ten.bin and its place at the root,
        // so both fall from 2 to 1.
        EXPECT_EQ(peer.ask("destroy"), "ok");
        EXPECT_EQ(count_at(""), 1);
        EXPECT_EQ(count_at("_cat/_mod/_ten.bin"), 1);
        EXPECT_EQ(read_file(storage_folder() / "cat" / "mod" / "ten.bin"), "0123456789");
    }
    DestroyResourceManager();
    EXPECT_FALSE(fs::exists(storage_folder())) << "the last user removes the folder";
}

TEST_F(TempStorage, ResetDeletesTheFolderWhoeverUsesIt)
{
    EXPECT_EQ(manager().extract_to_temp(L"kav-module://cat:mod/ten.bin", nullptr), 28);
    Peer peer(folder());
    ASSERT_EQ(peer.ask("create"), "ok");
    EXPECT_EQ(peer.ask("extract kav-module://cat2:mod2/b.png"), "28");
    EXPECT_EQ(count_at(""), 2);
    // Unlike clear_temp, this ignores the counts: the folder goes although the peer is attached
    // and holds b.png. The peer must still quit in time afterwards, which its destructor checks.
    EXPECT_EQ(manager().reset_temp_storage(), S_OK);
    EXPECT_FALSE(fs::exists(storage_folder()));
}

TEST_F(TempStorage, AStorageThatCannotAttachStoresNothing)
{
    // Another user's folder, or a link, is never used: the storage moves on
    // to the next name.
    fs::create_directories(folder() / "elsewhere");
    fs::create_directory_symlink(folder() / "elsewhere", storage_folder());
    res::TmpStorage storage(nullptr);
    EXPECT_TRUE(storage.attached());
    // The storage does attach, only under its second name, so add works as usual and the linked
    // folder stays empty.
    EXPECT_EQ(storage.name(), L"kav_res_storage_bis");
    EXPECT_EQ(storage.add(L"kav-module://cat:mod/x.png"), 28);
    EXPECT_TRUE(fs::is_empty(folder() / "elsewhere"));
    // fs::remove deletes the link itself and not the folder it points to.
    fs::remove(storage_folder());
}

TEST_F(TempStorage, AChangeByAnotherProcessIsSeenAtTheNextCall)
{
    res::TmpStorage storage(nullptr);
    const LONG key = storage.add(L"kav-module://cat:mod/x.png");
    ASSERT_EQ(key, 28);
    const fs::path index = storage_folder() / "kav_res.xml";
    // Size and times are kept so that the replacement can be given the same ones; a storage
    // comparing just those would take the index for unchanged.
    struct stat before {};
    ASSERT_EQ(stat(index.c_str(), &before), 0);

    // Another user takes the same path: its write leaves a file of the same
    // size with the same time, as two writes within one clock tick do.
    std::string text = read_file(index);
    // The digit sits seven characters into count="1". Swapping 1 for 2 keeps the length, and it
    // also raises the root's count, as if a second user had attached.
    for (std::size_t at = text.find("count=\"1\""); at != std::string::npos; at = text.find("count=\"1\""))
        text[at + 7] = '2';
    kav::testing::write_file(storage_folder() / "other.xml", text);
    // Renaming puts a different file in place of the index, which can still be told from the old
    // one by its inode.
    fs::rename(storage_folder() / "other.xml", index);
    const timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ(utimensat(AT_FDCWD, index.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(index.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);

    // Working from the old count of 1, the storage would reach 0 and delete the file. Reading the
    // index again it goes from 2 to 1 and leaves the file, which is empty because add writes no
    // contents.
    storage.remove(key);
    EXPECT_EQ(read_file(storage_folder() / "cat" / "mod" / "x.png"), "") << "the other user still holds it";
    EXPECT_EQ(count_at("_cat/_mod/_x.png"), 1);
    EXPECT_EQ(count_at(""), 2);
    // The second user exists only in the edited text and will not detach, so the folder has to be
    // removed by a reset.
    EXPECT_EQ(manager().reset_temp_storage(), S_OK);
}

TEST_F(TempStorage, AWriterKilledWhileWritingLeavesAnIndexThatLoads)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        long last = -1;
        {
            Peer peer(folder());
            peer.send("fill");
            // The rounds wait for 100, 170, 240 and 310, so the peer is killed with indexes of
            // different sizes.
            const long wanted = 100 + 70 * round;
            // The peer reports 0, 1, 2 and so on, and last starts at -1, so the loop reads wanted
            // + 1 lines. The assertion on each line catches a lost or repeated number.
            for (std::string line; last < wanted;) {
                line = peer.read_line("fill");
                ASSERT_EQ(line, std::to_string(last + 1));
                ++last;
            }
            // The peer gets no signal to pause, so the kill may fall in the middle of a write. It
            // may also have stored more than it reported; hence the check below stops at last.
            peer.kill_now();
        }
        res::TmpStorage storage(nullptr);
        ASSERT_EQ(storage.name(), L"kav_res_storage") << "the index did not load";
        for (long i = 0; i <= last; ++i)
            ASSERT_TRUE(storage.contains((L"kav-module://fill:peer/" + std::to_wstring(i) + L".bin").c_str())) << i;
    }
    // Killed peers had no chance to give back their counts, so a reset is what clears the folder.
    EXPECT_EQ(manager().reset_temp_storage(), S_OK);
}

TEST_F(TempStorage, AFolderIsStoredOnlyWhenExtractedWhole)
{
    std::vector<ZipEntry> two = package_entries(simple_lom("cat", "two"));
    // The entry with a trailing slash makes pics a folder of the package in its own right, with
    // two files below it.
    two.push_back({ "pics/", "" });
    two.push_back({ "pics/a.png", "a" });
    two.push_back({ "pics/b.png", "b" });
    ASSERT_EQ(import(make_package("two.kav", two)), 0);
    const fs::path pics = storage_folder() / "cat" / "two" / "pics";

    const LONG file = manager().extract_to_temp(L"kav-module://cat:two/pics/a.png", nullptr);
    EXPECT_EQ(file, 28);
    const LONG whole = manager().extract_to_temp(L"kav-module://cat:two/pics/", nullptr);
    EXPECT_EQ(whole, 29);
    EXPECT_EQ(read_file(pics / "b.png"), "b") << "one file below it does not make the folder stored";
    // The URL without the slash means the same folder and returns the same key. It adds a second
    // reference, which is why whole is removed twice at the end.
    EXPECT_EQ(manager().extract_to_temp(L"kav-module://cat:two/pics", nullptr), whole);

    // Files given back below a folder stored whole stay with the folder.
    manager().remove_temp(file);
    // The file is still on disk with the folder, but it is a new entry for this manager and gets
    // the next key, 30; the freed 28 is not used again.
    const LONG again = manager().extract_to_temp(L"kav-module://cat:two/pics/b.png", nullptr);
    EXPECT_EQ(again, 30);
    manager().remove_temp(again);
    EXPECT_EQ(read_file(pics / "a.png"), "a");
    EXPECT_EQ(read_file(pics / "b.png"), "b");

    manager().remove_temp(whole);
    EXPECT_TRUE(fs::exists(pics)) << "one reference is left";
    manager().remove_temp(whole);
    // With the folder gone its empty parents go too, up to the catalog.
    EXPECT_FALSE(fs::exists(storage_folder() / "cat"));
}

TEST_F(TempStorage, AModuleRootExtractsTheWholeModule)
{
    const fs::path module = storage_folder() / "cat" / "mod";
    const LONG key = manager().extract_to_temp(L"kav-module://cat:mod/", nullptr);
    EXPECT_EQ(key, 28);
    EXPECT_EQ(manager().get_temp_url(key), L"file://" + module.wstring());
    EXPECT_EQ(read_file(module / "ten.bin"), "0123456789");
    // Inside a module extracted whole the files keep their own names: a-b.png here, but ahyphb.png
    // when that file is extracted alone.
    EXPECT_EQ(read_file(module / "img" / "a-b.png"), "a-b image");
    EXPECT_EQ(read_file(module / "my page.html"), "<html>spaced</html>");
    EXPECT_EQ(read_file(module / "images" / "a.png").substr(1, 3), "PNG");
    // The slash after the module name is optional, and both spellings lead to one key. The single
    // clear_temp below drops both references.
    EXPECT_EQ(manager().extract_to_temp(L"kav-module://cat:mod", nullptr), key);
    EXPECT_EQ(manager().extract_to_temp(L"kav-module://cat:none/", nullptr), res::RES_E_NOT_FOUND);
    EXPECT_EQ(manager().clear_temp(), S_OK);
    EXPECT_FALSE(fs::exists(module));
}

TEST_F(TempStorage, TheIndexIsLibxmlsFormattedDumpOfItself)
{
    std::wstring deep = L"kav-module://cat:mod";
    // libxml2 stops widening its indentation at a fixed depth, so the path is nested deeply enough
    // for the index to have to follow that too.
    for (int level = 0; level < 34; ++level)
        deep += L"/d" + std::to_wstring(level);
    const std::wstring texts[] = { L"kav-module://cat:mod/a-b.png", deep + L"/x.png", deep + L"/folder/",
        L"kav-module://cat:mod/\u00e9\u00b7e\u0301\U0001F600.png", L"kav-module://cat:mod/a`b\tc.png" };
    res::TmpStorage storage(nullptr);
    for (const std::wstring& text : texts)
        ASSERT_NE(storage.add(text.c_str()), 0);
    const fs::path index = storage_folder() / "kav_res.xml";
    const std::string text = read_file(index);
    // Dropping the blank nodes matters: whitespace kept as text would stop libxml2 from indenting
    // the dump, and the old layout would be carried over instead of being made again.
    std::shared_ptr<xmlDoc> document(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "kav_res.xml", nullptr, XML_PARSE_NOBLANKS),
        xmlFreeDoc);
    ASSERT_NE(document, nullptr);
    xmlChar* dump = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(document.get(), &dump, &size, "UTF-8", 1);
    // Compared byte for byte, so the declaration, indentation, escapes and final line end must
    // agree as well.
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(dump), static_cast<std::size_t>(size)));
    xmlFree(dump);
}

TEST_F(TempStorage, AnIndexWithoutItsSpareFileIsStillReplacedWhole)
{
    // Something else where the index keeps its spare: each write goes to a
    // new file beside the index instead.
    fs::create_directories(storage_folder() / "kav_res.xml.spare" / "x");
    res::TmpStorage first(nullptr);
    ASSERT_EQ(first.add(L"kav-module://cat:mod/a.png"), 28);
    res::TmpStorage second(nullptr);
    EXPECT_EQ(second.name(), L"kav_res_storage");
    // This also counts the second storage in, which raises a.png to 2; clearing the first brings
    // it back to 1.
    EXPECT_TRUE(second.contains(L"kav-module://cat:mod/a.png"));
    EXPECT_EQ(count_at("_cat/_mod/_a.png"), 2);
    first.clear();
    EXPECT_EQ(count_at("_cat/_mod/_a.png"), 1);
    EXPECT_TRUE(fs::exists(storage_folder() / "kav_res.xml.spare" / "x"));
    // Looks for temporary files left beside the index. The prefix ends with a dot, so kav_res.xml
    // itself does not match, and the blocked spare is excepted.
    for (const auto& item : fs::directory_iterator(storage_folder()))
        EXPECT_FALSE(item.path().filename().string().starts_with("kav_res.xml.")
            && item.path().filename() != "kav_res.xml.spare") << item.path();
}

TEST_F(TempStorage, StoragesWritingInTurnKeepTheIndexTheyShare)
{
    // Each step is a write by one of two storages; a step may first take the
    // spare file's name away, as a write that failed does.
    res::TmpStorage first(nullptr);
    res::TmpStorage second(nullptr);
    ASSERT_EQ(second.name(), first.name());
    const fs::path spare = storage_folder() / "kav_res.xml.spare";
    // The steps capture these keys by reference, and later steps remove what earlier ones added,
    // so the steps must run in order and once each.
    LONG a = 0;
    LONG b = 0;
    LONG c = 0;
    struct Step {
        std::function<void()> write;
        bool spare_gone;
        // Index paths with the counts expected after the step; -1 means the element must be gone.
        std::map<std::string, long> counts;
    };
    // For a.png the count goes to 1 when first adds it, to 2 when second finds it, and back to 1
    // when first removes it. It returns to 2 when first adds it again and ends at 1 once second
    // clears. Each change needs the storage to build on what the other wrote last.
    const Step steps[] = {
        { [&] { a = first.add(L"kav-module://cat:mod/a.png"); }, false, { { "_cat/_mod/_a.png", 1 } } },
        { [&] { b = first.add(L"kav-module://cat:mod/b.png"); }, false, { { "_cat", 2 }, { "_cat/_mod/_b.png", 1 } } },
        { [&] { EXPECT_TRUE(second.contains(L"kav-module://cat:mod/a.png")); }, false, { { "_cat/_mod/_a.png", 2 } } },
        { [&] { first.remove(a); }, false, { { "_cat", 2 }, { "_cat/_mod/_a.png", 1 } } },
        { [&] { c = first.add(L"kav-module://top:mod/c.png"); }, true, { { "_top/_mod/_c.png", 1 }, { "_cat", 2 } } },
        { [&] { first.remove(b); }, true, { { "_cat", 1 }, { "_cat/_mod/_b.png", -1 } } },
        { [&] { first.remove(c); }, false, { { "_top", -1 }, { "_cat/_mod/_a.png", 1 } } },
        { [&] { a = first.add(L"kav-module://cat:mod/a.png"); }, true, { { "_cat/_mod/_a.png", 2 } } },
        { [&] { second.clear(); }, false, { { "_cat/_mod/_a.png", 1 }, { "", 2 } } },
        { [&] { first.add(L"kav-module://top:mod/c.png"); }, false, { { "_top/_mod/_c.png", 1 }, { "_cat", 1 } } },
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        if (steps[i].spare_gone) {
            // Besides taking the spare away, this requires that it was there. Steps 4 and 5 both
            // do so, hence the write in step 4 must have put a new spare in place.
            ASSERT_TRUE(fs::remove(spare));
        }
        steps[i].write();
        for (const auto& [path, count] : steps[i].counts)
            EXPECT_EQ(count_at(path), count) << path;
    }
    // What the file holds is still libxml2's dump of it.
    const std::string text = read_file(storage_folder() / "kav_res.xml");
    // The last step has been written by now, so this covers an index changed many times by two
    // writers, not one built up by a single storage.
    std::shared_ptr<xmlDoc> document(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "kav_res.xml", nullptr, XML_PARSE_NOBLANKS),
        xmlFreeDoc);
    ASSERT_NE(document, nullptr);
    xmlChar* dump = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(document.get(), &dump, &size, "UTF-8", 1);
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(dump), static_cast<std::size_t>(size)));
    xmlFree(dump);
}

}
}
