/*
 * Checks that a zip package opened as a module gives back what was packed into it, and that
 * damaged, replaced or very large packages behave predictably. A test usually lists its entries,
 * writes them to a package, opens that file through the fixture and compares streams, metadata or
 * extracted files with the same list. Many tests index the list from package_entries directly: 0
 * is imsmanifest.xml, 2 the tech data, 4 images/a.png and 5 scene.xml, so an entry inserted at the
 * front shifts these by one. Tests that alter package bytes do so before the module is opened.
 * Several run twice, on either side of memory_limit, because packages held in memory and packages
 * read through the file take different paths.
 */
#include "depot_fixture.h"

#include "src/metadata.h"
#include "src/rtl/unicode.h"
#include "src/xml_metadata.h"

#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace depot_test;

namespace {

using DepotModuleTest = DepotTest;

// Encodes a name the way the Cyrillic entries of the test packages store it. The alphabet is split
// in two because code page 866 puts other characters between 0xAF and 0xE0. For example к, the
// eleventh letter from а, becomes 0xA0 + 10 = 0xAA, while т becomes 0xE0 + 2 = 0xE2. Other
// characters are cut to one byte, so only ASCII survives besides а..я; capitals and ё do not.
std::string cp866(const std::wstring& text)
{
    // The few letters the tests use: а..п are 0xA0.., р..я are 0xE0...
    std::string bytes;
    for (wchar_t c : text) {
        if (c >= L'а' && c <= L'п')
            bytes += static_cast<char>(0xA0 + (c - L'а'));
        else if (c >= L'р' && c <= L'я')
            bytes += static_cast<char>(0xE0 + (c - L'р'));
        else
            bytes += static_cast<char>(c);
    }
    return bytes;
}

// Opening a damaged file still yields a module; the damage shows in its error code, in whether it
// has metadata and in whether entries open. The three answers are checked apart because they do
// not go together: a package without metadata still opens scene.xml.
TEST_F(DepotModuleTest, ErrorCodesOfDamagedPackages)
{
    const std::string good = read_file(make_package("good.kav", package_entries(simple_lom("cat", "main"))));
    // The record has a title but an empty identifier list. Such a package reports
    // module_no_metadata although metadata() gives a record.
    Lom no_identifier { {}, { { "en", "t" } }, {}, {} };
    struct Case {
        const char* name;
        std::string bytes;
        kav::KAVModuleErrors error;
        bool metadata;
        bool entry; // scene.xml opens
    };
    const Case cases[] = {
        { "good", good, kav::module_no_error, true, true },
        { "garbage", std::string(5000, 'x'), kav::module_not_a_zip, false, false },
        { "empty", "", kav::module_not_a_zip, false, false },
        { "directory cut off", good.substr(0, good.size() - 40), kav::module_not_a_zip, false, false },
        { "no metadata", read_file(make_package("a.kav", { { "scene.xml", "<scene/>" } })), kav::module_no_metadata,
            false, true },
        { "no identifier",
            read_file(make_package("b.kav",
                { { "META-INF/manifest.xml", no_identifier.xml() }, { "scene.xml", "<scene/>" } })),
            kav::module_no_metadata, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder() / (std::string(c.name) + ".zip");
        // The raw bytes are written again under the case's own name, so each module is opened from
        // a file of its own.
        kav::testing::write_file(path, c.bytes);
        std::shared_ptr<kav::KAVModule> module = open(file_id(path));
        ASSERT_TRUE(module);
        EXPECT_EQ(module->get_error_code(), c.error);
        EXPECT_EQ(static_cast<bool>(module->metadata()), c.metadata);
        EXPECT_EQ(static_cast<bool>(module->open_stream(L"scene.xml")), c.entry);
        // These three answers are the same for good and damaged packages: a default status, 0 from
        // inserting a file and an empty full path.
        EXPECT_EQ(module->get_status(), kav::KAVModuleStat {});
        EXPECT_EQ(module->insert_file(L"a", L"b"), 0);
        EXPECT_EQ(module->get_full_resourse_path(L"scene.xml"), L"");
    }
}

// Pins the order in which a module looks for its record: inside imsmanifest.xml, then in the file
// its location element names, then in META-INF/manifest.xml. A source that is absent or cannot be
// parsed passes the search on to the next.
TEST_F(DepotModuleTest, MetadataComesFromTheFirstSourceThere)
{
    const Lom inline_lom = simple_lom("src", "inline");
    const Lom located = simple_lom("src", "located");
    const Lom meta_inf = simple_lom("src", "meta-inf");
    const std::string location = "<adlcp:location>meta/lom.xml</adlcp:location>";
    const std::string lost = "<adlcp:location>meta/none.xml</adlcp:location>";
    std::string inline_and_location = manifest_with(inline_lom);
    // The 10 is the length of "<metadata>", so the location lands right after the opening tag and
    // before the inline record. The inline record must win although it comes second in the text.
    // The tag has to occur in exactly this form for the insertion point to be right.
    inline_and_location.insert(inline_and_location.find("<metadata>") + 10, location);
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
        std::string expected; // entry of the identifier found, empty: none
    };
    const Case cases[] = {
        { "inline", manifest_with(inline_lom), "inline" },
        { "inline before location", inline_and_location, "inline" },
        { "location", manifest(location), "located" },
        { "location of a missing file", manifest(lost), "meta-inf" },
        { "manifest not well-formed", manifest_with(inline_lom).substr(0, 200), "meta-inf" },
        { "no manifest", std::nullopt, "meta-inf" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fallback records are in each package, with different entry names, so the identifier
        // found tells which source was used.
        std::vector<ZipEntry> entries { { "meta/lom.xml", located.xml() }, { "META-INF/manifest.xml", meta_inf.xml() } };
        if (c.manifest)
            entries.push_back({ "imsmanifest.xml", *c.manifest });
        const fs::path path = make_package(std::string(c.name) + ".kav", entries);
        std::shared_ptr<kav::KAVModule> module = open(file_id(path));
        ASSERT_TRUE(module);
        const kav::Identifier expected { L"src", kav::from_utf8(c.expected) };
        EXPECT_EQ(module->get_identifier(0), expected);
        // The index makes no difference here: 7 gives the same identifier as 0, although the
        // record was built with one.
        EXPECT_EQ(module->get_identifier(7), expected);
        // The record stands on its own: it names its namespace and parses alone.
        std::shared_ptr<kav::Stream> record = module->open_metadata();
        ASSERT_TRUE(record);
        // Parsing the written record again proves that it is complete: a prefix left undeclared or
        // an element lost on the way would change the identifier or stop the parse.
        kav::XMLMetaData parsed(record);
        EXPECT_EQ(parsed.get_id(), expected);
    }

    // An inline record is written out as a document of its own, indented.
    std::shared_ptr<kav::KAVModule> module
        = open(file_id(make_package("inline-only.kav", { { "imsmanifest.xml", manifest_with(inline_lom) } })));
    std::string text = read_stream(*module->open_metadata());
    // A match of rfind at position 0 means that the text starts with this prefix; searching from 0
    // keeps it from looking further on.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lom:lom xmlns:lom=", 0), 0u) << text;
    EXPECT_NE(text.find("\n  <lom:general>"), std::string::npos) << text;
    EXPECT_TRUE(module->get_organizations());
}

// Lookup treats slash and backslash alike, ignores letter case and drops leading and doubled
// separators. The stream's name keeps the letter case of the request, not that of the entry:
// "PICS/B.PNG" opens pics\b.png and is called PICS/B.PNG.
TEST_F(DepotModuleTest, EntriesAreFoundUnderEveryPathForm)
{
    std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main"));
    entries.push_back({ "pics\\b.png", "backslashed" });
    entries.push_back({ "Docs/Read Me.txt", "spaced" });
    entries.push_back({ cp866(L"картинки/кот.txt"), "cyrillic" });
    // Longer than minizip's own search takes, short enough for the entry index.
    const std::string long_name = "long/" + std::string(600, 'n') + ".txt";
    entries.push_back({ long_name, "long" });
    // Needs to be a named variable: the case below keeps only the pointer from c_str(), which is
    // valid as long as this string lives unchanged.
    const std::wstring wide_long_name = kav::from_utf8(long_name);
    const fs::path path = make_package("p.kav", entries);
    std::shared_ptr<kav::KAVModule> module = open(file_id(path));
    ASSERT_TRUE(module);
    const std::string manifest_text = entries[0].data;

    struct Case {
        const wchar_t* path;
        std::optional<std::string> content;
        std::wstring name; // after "kav-module://cat:main/"
    };
    // The last rows are the edges: a folder entry opens as an empty stream, while an unknown name,
    // a name that code page 866 cannot express and an empty path give no stream.
    const Case cases[] = {
        { L"/imsmanifest.xml", manifest_text, L"imsmanifest.xml" },
        { L"imsmanifest.xml", manifest_text, L"imsmanifest.xml" },
        { L"\\imsmanifest.xml", manifest_text, L"imsmanifest.xml" },
        { L"//IMSManifest.XML", manifest_text, L"IMSManifest.XML" },
        { L"pics/b.png", "backslashed", L"pics/b.png" },
        { L"/pics/b.png", "backslashed", L"pics/b.png" },
        { L"pics\\b.png", "backslashed", L"pics/b.png" },
        { L"PICS/B.PNG", "backslashed", L"PICS/B.PNG" },
        { L"images\\\\a.png", entries[4].data, L"images/a.png" },
        { L"docs/read me.txt", "spaced", L"docs/read me.txt" },
        { L"картинки/кот.txt", "cyrillic", L"картинки/кот.txt" },
        { L"images/", "", L"images/" },
        { wide_long_name.c_str(), "long", wide_long_name },
        { L"images/none.png", std::nullopt, L"" },
        { L"日本.txt", std::nullopt, L"" },
        { L"", std::nullopt, L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.path));
        // Twice: the second lookup goes through what the first one learned.
        for (int round = 0; round < 2; ++round) {
            std::shared_ptr<kav::Stream> stream = module->open_stream(c.path);
            // This must be an assertion that stops the test, because the lines below read through
            // the stream and the optional content on the strength of it.
            ASSERT_EQ(static_cast<bool>(stream), c.content.has_value());
            if (!stream)
                continue;
            EXPECT_EQ(read_stream(*stream), *c.content);
            EXPECT_EQ(stream->name(), L"kav-module://cat:main/" + c.name);
        }
    }
    // A null path is answered like an unknown one, with no stream.
    EXPECT_FALSE(module->open_stream(nullptr));
    ASSERT_TRUE(module->open_tech_data());
    EXPECT_EQ(read_stream(*module->open_tech_data()), entries[2].data);
    // A package that holds nothing but its record has no tech data, and the answer is a null
    // stream, not an empty one.
    EXPECT_FALSE(open(file_id(make_package("bare.kav", { { "META-INF/manifest.xml", simple_lom("a", "b").xml() } })))
                     ->open_tech_data());
}

// Multi-byte values are put together with the first byte as the highest. The bytes 01 02 give 1 *
// 256 + 2 = 258; read the other way round they would give 513. Deflated and stored entries are
// both tried, since their bytes reach the reader by different routes.
TEST_F(DepotModuleTest, ValuesAreReadBigEndian)
{
    for (bool deflate : { true, false }) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main"));
        entries.push_back({ "word", std::string("\x01\x02\x03", 3), deflate });
        // The length is passed because the data contains zero bytes; built from the literal alone
        // the string would end at the first one and be empty.
        entries.push_back({ "dword", std::string("\x00\x00\x01\x00", 4), deflate });
        entries.push_back({ "qword", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9), deflate });
        std::shared_ptr<kav::KAVModule> module = open(file_id(make_package(deflate ? "deflated.kav" : "stored.kav", entries)));

        std::shared_ptr<kav::Stream> word = module->open_stream(L"word");
        EXPECT_EQ(word->read_word(), 258);
        // A value that the remaining bytes cannot fill reads as 0, yet it uses them up: the
        // position moves from 2 to 3 and the stream is at its end.
        EXPECT_EQ(word->read_word(), 0) << "one byte left";
        EXPECT_TRUE(word->is_eos());
        EXPECT_EQ(word->rtell(), 3);
        EXPECT_EQ(module->open_stream(L"dword")->read_dword(), 256);
        std::shared_ptr<kav::Stream> qword = module->open_stream(L"qword");
        EXPECT_EQ(qword->read_qword(), 0x0102030405060708);
        EXPECT_EQ(qword->read_byte(), 9);
        // Past the end a byte reads as 0 and not as an error, so callers have to ask is_eos() to
        // tell it from a real zero.
        EXPECT_EQ(qword->read_byte(), 0);
    }
}

/// A package of exactly size bytes: a stored filler entry takes up the rest.
fs::path package_of_size(const fs::path& path, std::uint64_t size,
    std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main")))
{
    // Written first with an empty filler, the package shows what headers and directory cost. The
    // filler is stored and the header fields have a fixed width, so each byte added to it makes
    // the file exactly one byte longer. With an overhead of 2,000 and a size of 100,000 the filler
    // gets 98,000 bytes. The size asked for must not be below the overhead, or the unsigned
    // subtraction wraps round.
    entries.push_back({ "filler.bin", "", false });
    write_zip(path, entries);
    const std::uint64_t overhead = fs::file_size(path);
    entries.back().data.assign(size - overhead, 'f');
    write_zip(path, entries);
    return path;
}

/// Packages up to this size are held in memory, larger ones read through the file.
constexpr std::uint64_t memory_limit = 23'068'672;

// Goes through forward, backward, clamped and invalid seeks on one stream, for deflated and stored
// data, in memory and on disk. The four combinations must answer alike, although deflated data
// cannot be entered in the middle and has to be unpacked up to the target.
TEST_F(DepotModuleTest, SeeksRestartOrSkip)
{
    // The values repeat only after 251 bytes, and within one period they are all different, so a
    // stream that stands a few bytes off gives a wrong byte.
    std::string data(10'000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7) % 251);
    const auto byte_at = [&](std::int64_t at) { return at < 10'000 ? static_cast<int>(data[at]) : -1; };

    struct Step {
        std::int64_t offset;
        int origin;
        std::int64_t position;
    };
    // The steps build on each other, as a relative seek starts where the last step ended: 100 +
    // 5000 = 5100, then 5100 - 5050 = 50. From the end the offset counts backwards, so 10 means
    // 10,000 - 10 = 9,990. Targets outside the data are clamped: 20,000 becomes 10,000 and -5
    // becomes 0.
    const std::vector<Step> steps = {
        { 100, kav::seek_begin, 100 },
        { 100, kav::seek_begin, 100 },   // to the same place: restarts and comes back
        { 5000, kav::seek_current, 5100 },
        { -5050, kav::seek_current, 50 },
        { 0, kav::seek_end, 10'000 },
        { 10, kav::seek_end, 9'990 },
        { 20'000, kav::seek_begin, 10'000 },
        { 7, 9, 10'000 },                // no such origin: stays
        { -5, kav::seek_begin, 0 },
        { 9'999, kav::seek_begin, 9'999 },
    };
    struct Case {
        bool deflate;
        bool on_disk;
    };
    for (const Case& c : { Case { true, false }, Case { false, false }, Case { true, true }, Case { false, true } }) {
        SCOPED_TRACE(std::string(c.deflate ? "deflated" : "stored") + (c.on_disk ? ", on disk" : ", in memory"));
        std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main"));
        entries.push_back({ "data.bin", data, c.deflate });
        const std::string name = std::string(c.deflate ? "deflated" : "stored") + (c.on_disk ? "-big.kav" : ".kav");
        // One byte over the limit is enough to have the package read through the file; the entry
        // under test is the same in both.
        const fs::path path
            = c.on_disk ? package_of_size(folder() / name, memory_limit + 1, entries) : make_package(name, entries);
        std::shared_ptr<kav::KAVModule> module = open(file_id(path));
        std::shared_ptr<kav::Stream> stream = module->open_stream(L"data.bin");
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->size(), 10'000u);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = steps[i];
            EXPECT_EQ(stream->rseek(step.offset, static_cast<kav::seek_origin>(step.origin)), step.position);
            EXPECT_EQ(stream->rtell(), step.position);
            EXPECT_EQ(stream->is_eos(), step.position >= 10'000);
            // Reading a byte proves that the data and not just the counter moved. It also advances
            // the stream, so the position is put back for the next relative step. At the end there
            // is nothing to read.
            if (step.position < 10'000) {
                EXPECT_EQ(static_cast<int>(stream->read_byte()), byte_at(step.position));
                stream->rseek(step.position, kav::seek_begin);
            }
        }
        // At the last byte a word cannot be read; the byte is consumed all the same.
        EXPECT_EQ(stream->read_word(), 0);
        EXPECT_TRUE(stream->is_eos());

        // Module streams are read-only: writes take 0 bytes, and resize answers with the unchanged
        // size of 10,000 instead of the 5 asked for.
        EXPECT_EQ(stream->write("abc", 3), 0u);
        EXPECT_EQ(stream->write_byte('a'), 0u);
        EXPECT_EQ(stream->write_dword(1), 0u);
        EXPECT_EQ(stream->wseek(10, kav::seek_begin), 0);
        EXPECT_EQ(stream->resize(5), 10'000u);
        EXPECT_EQ(stream->size(), 10'000u);
        std::shared_ptr<kav::Stream> target = kav::create_memory_stream(0);
        // The failed word above left the stream at its end, so copying to another stream moves
        // nothing.
        EXPECT_EQ(stream->read(*target, 10), 0u);
    }
}

// Checks the limit at its exact edge: a package of memory_limit bytes is held in memory, one byte
// more is not.
TEST_F(DepotModuleTest, SmallPackagesAreReadOnceIntoMemory)
{
    struct Case {
        std::uint64_t size;
        bool in_memory;
    };
    const Case cases[] = { { memory_limit, true }, { memory_limit + 1, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const fs::path path = package_of_size(folder() / "sized.kav", c.size);
        ASSERT_EQ(fs::file_size(path), c.size);
        std::shared_ptr<kav::KAVModule> module = open(file_id(path));
        ASSERT_TRUE(module);
        // Opened, but not read, while the file is still whole. The size is noted now, as the
        // number of bytes a complete read has to deliver.
        std::shared_ptr<kav::Stream> before = module->open_stream(L"filler.bin");
        ASSERT_TRUE(before);
        const std::uint64_t filler = before->size();
        // Emptied in place: a package held in memory needs its file no longer,
        // one read through the file sees it change.
        fs::resize_file(path, 0);
        std::shared_ptr<kav::Stream> after = module->open_stream(L"scene.xml");
        EXPECT_EQ(static_cast<bool>(after), c.in_memory);
        const std::uint64_t read = read_stream(*before).size();
        if (c.in_memory) {
            EXPECT_EQ(read, filler);
        } else {
            // Only fewer bytes are asked for, not none, so data buffered before the truncation
            // would not fail the test.
            EXPECT_LT(read, filler);
        }
        // Both cases use the path sized.kav, so the second must not be given the module opened for
        // the first.
        m_storage = m_plugin.open_storage(); // forget the module
    }
}

// A stream must keep alive whatever it reads from. Module, storage and file go away in turn, and
// only then is the stream read for the first time.
TEST_F(DepotModuleTest, StreamsOutliveTheirModule)
{
    const fs::path path = make_package("p.kav", package_entries(simple_lom("cat", "main")));
    std::shared_ptr<kav::Stream> stream;
    {
        std::shared_ptr<kav::KAVModule> module = open(file_id(path));
        stream = module->open_stream(L"images/a.png");
        ASSERT_TRUE(stream);
    }
    m_storage.reset();
    fs::remove(path);
    EXPECT_EQ(read_stream(*stream), package_entries(simple_lom("cat", "main"))[4].data);
}

// extract takes a folder with or without its slashes, or a single entry, and returns how many
// entries it wrote. The 3 is made up of a.png, sub/b.png and the folder entry images/sub/, which
// counts as well. Paths below the target are relative to the source folder, so "images" itself
// does not appear there.
TEST_F(DepotModuleTest, ExtractsEntriesAndFolders)
{
    std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main"));
    entries.push_back({ "images/sub/", "" });
    entries.push_back({ "images/sub/b.png", "bee" });
    const fs::path path = make_package("p.kav", entries);
    std::shared_ptr<kav::KAVModule> module = open(file_id(path));

    for (const wchar_t* source : { L"images/", L"images", L"/images" }) {
        SCOPED_TRACE(kav::to_utf8(source));
        const fs::path out = kav::testing::fresh_folder("out");
        EXPECT_EQ(module->extract(source, out.wstring().c_str()), 3);
        EXPECT_EQ(read_file(out / "a.png"), entries[4].data);
        EXPECT_EQ(read_file(out / "sub" / "b.png"), "bee");
    }
    const fs::path out = kav::testing::fresh_folder("single");
    // For a single entry the target is the path of the file to write, not the folder to put it in.
    EXPECT_EQ(module->extract(L"scene.xml", (out / "scene.xml").wstring().c_str()), 1);
    EXPECT_EQ(read_file(out / "scene.xml"), entries[5].data);
    EXPECT_EQ(module->extract(L"nothing", (out / "nothing").wstring().c_str()), 0);
    // The parent folder of a single target is not created; when it does not exist nothing is
    // written and the count is 0. Empty and null arguments below end the same way.
    EXPECT_EQ(module->extract(L"scene.xml", (out / "no-folder" / "x").wstring().c_str()), 0);
    EXPECT_EQ(module->extract(L"", out.wstring().c_str()), 0);
    EXPECT_EQ(module->extract(L"scene.xml", L""), 0);
    EXPECT_EQ(module->extract(nullptr, nullptr), 0);
    EXPECT_FALSE(fs::exists(out / "nothing"));
}

// Entry names that climb with "..", start at a root or name a drive are passed over, with either
// kind of slash, while the rest of the folder is extracted as usual.
TEST_F(DepotModuleTest, ExtractKeepsHostileNamesOut)
{
    std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main"));
    for (const char* name : { "images/../../dotdot.dll", "images/..\\..\\backslash.dll", "images//rooted.dll",
             "images/\\rooted2.dll", "images/C:/drive.dll", "images/c:drive2.dll", "images/sub/../../../up.dll" })
        entries.push_back({ name, "bad" });
    entries.push_back({ cp866(L"images/кот.txt"), "cat" });
    const fs::path path = make_package("p.kav", entries);
    std::shared_ptr<kav::KAVModule> module = open(file_id(path));

    // The target lies two levels below "deep" because the climbing names go up two levels:
    // "../../dotdot.dll" would land in deep itself. Listing that folder at the end therefore shows
    // a file that got out.
    const fs::path out = kav::testing::fresh_folder("deep/inner/out");
    EXPECT_EQ(module->extract(L"images", out.wstring().c_str()), 2);
    EXPECT_EQ(read_file(out / "a.png"), entries[4].data);
    EXPECT_EQ(read_file(out / "кот.txt"), "cat");
    EXPECT_EQ(files_below(out), (std::vector<std::string> { "a.png", "кот.txt" }));
    EXPECT_EQ(files_below(out.parent_path().parent_path()), (std::vector<std::string> { "inner", "inner/out", "inner/out/a.png",
                                                  "inner/out/кот.txt" }));
}

// get_relations leaves out relations to modules packed inside this one. Its array ends with a null
// pointer. A record without relations gives a null array, whereas one whose relations are all
// nested gives an array with no items, so callers must tell the two apart.
TEST_F(DepotModuleTest, RelationsLeaveNestedModulesOut)
{
    struct Case {
        const char* name;
        std::vector<std::string> requires_;
        std::optional<std::vector<std::string>> expected; // none: a null answer
    };
    const Case cases[] = {
        { "none", {}, std::nullopt },
        { "only nested", { "cat:nested" }, std::vector<std::string> {} },
        { "mixed", { "cat:nested", "other:outside", "cat:elsewhere" },
            std::vector<std::string> { "other:outside", "cat:elsewhere" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lom lom = simple_lom("cat", "main");
        lom.requires_ = c.requires_;
        std::vector<ZipEntry> entries = package_entries(lom);
        // A module counts as nested when the package has its record under catalog/entry/. Thus
        // "cat:nested" is dropped, while "cat:elsewhere" stays in spite of the same catalog, as it
        // has no such folder.
        entries.push_back({ "cat/nested/META-INF/manifest.xml", simple_lom("cat", "nested").xml() });
        std::shared_ptr<kav::KAVModule> module = open(file_id(make_package(std::string(c.name) + ".kav", entries)));
        const char** relations = module->get_relations(0);
        ASSERT_EQ(relations != nullptr, c.expected.has_value());
        if (relations) {
            std::vector<std::string> got;
            for (const char** item = relations; *item; ++item)
                got.emplace_back(*item);
            EXPECT_EQ(got, *c.expected);
        }
        // The wide list keeps every relation.
        const wchar_t** wide = module->get_relationsW(0);
        std::size_t count = 0;
        // The wide list may be null when there are no relations; the loop condition then counts it
        // as zero.
        for (const wchar_t** item = wide; item && *item; ++item)
            ++count;
        EXPECT_EQ(count, c.requires_.size());
    }
}

// Damage inside an entry's data does not show when the package or the entry is opened, because the
// headers are intact. It shows on reading, which delivers nothing and leaves the position at 0.
TEST_F(DepotModuleTest, DamagedEntriesReadAsNothing)
{
    // The deflated data of the first entry starts right after its 30-byte local
    // header and its name; bytes 0xFF make an invalid deflate block.
    const std::string text(5000, 't');
    std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main"));
    // Put first so that its local header starts at byte 0 and its data at 30 + 11 = 41. This moves
    // scene.xml from index 5 to 6.
    entries.insert(entries.begin(), { "damaged.txt", text, true });
    const fs::path path = make_package("damaged.kav", entries);
    {
        // Opened for both input and output, since output alone would truncate the file. The
        // enclosing block closes it, so that the bytes are on disk before the module opens the
        // package.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(30 + static_cast<std::streamoff>(std::string("damaged.txt").size()));
        file.write(std::string(16, '\xFF').data(), 16);
        ASSERT_TRUE(file.good());
    }
    std::shared_ptr<kav::KAVModule> module = open(file_id(path));
    ASSERT_TRUE(module);
    EXPECT_EQ(module->get_error_code(), kav::module_no_error);

    std::shared_ptr<kav::Stream> stream = module->open_stream(L"damaged.txt");
    ASSERT_TRUE(stream);
    char block[100];
    EXPECT_EQ(stream->read(block, sizeof(block)), 0u);
    EXPECT_EQ(stream->rtell(), 0);
    EXPECT_EQ(stream->read_dword(), 0);

    // An extraction that cannot deliver the whole entry leaves no file behind.
    const fs::path out = kav::testing::fresh_folder("damaged-out");
    EXPECT_EQ(module->extract(L"damaged.txt", (out / "damaged.txt").wstring().c_str()), 0);
    // The target must be absent, not just short or empty, so that a file that exists after an
    // extraction can be taken as complete.
    EXPECT_EQ(files_below(out), std::vector<std::string> {});
    // The other entries are whole.
    EXPECT_EQ(read_stream(*module->open_stream(L"scene.xml")), entries[6].data);
}

// An entry is described twice, in its local header and in the directory. When the two differ in
// one of these fields the entry gives no stream, while the module itself reports no error and its
// other entries still open.
TEST_F(DepotModuleTest, AnEntryWhoseLocalHeaderDisagreesWithItsDirectoryRecordIsNotOpened)
{
    // Fields of the first entry's local header, at the start of the package.
    struct Case {
        const char* name;
        std::streamoff offset;
        std::string bytes;
    } cases[] = {
        { "signature", 0, "PK\x05\x06" },
        { "method", 8, std::string("\0\0", 2) },
        { "CRC", 14, "\x01\x02\x03\x04" },
        { "compressed size", 18, std::string("\x01\0\0\0", 4) },
        { "size", 22, std::string("\x02\0\0\0", 4) },
        { "name length", 26, std::string("\x0A\0", 2) },
    };
    // With this entry each written field contradicts the directory: the size is 3000 and not 2,
    // the name has 9 characters and not 10, and the method is deflate and not stored (0). It goes
    // first so that the offsets in the table count from the start of the file.
    const std::string text(3000, 'x');
    std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main"));
    entries.insert(entries.begin(), { "first.txt", text, true });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = make_package(std::string("local-") + std::to_string(c.offset) + ".kav", entries);
        {
            std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(c.offset);
            file.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
            ASSERT_TRUE(file.good());
        }
        std::shared_ptr<kav::KAVModule> module = open(file_id(path));
        ASSERT_TRUE(module);
        EXPECT_EQ(module->get_error_code(), kav::module_no_error);
        EXPECT_FALSE(module->open_stream(L"first.txt"));
        EXPECT_EQ(read_stream(*module->open_stream(L"scene.xml")), entries[6].data);
    }
}

// Four threads each read a stream of their own, all from one module. Streams may share what the
// module holds, but a read or seek on one must not disturb the position or data of another.
TEST_F(DepotModuleTest, StreamsOfOneModuleReadInParallel)
{
    std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main"));
    std::vector<std::string> contents;
    for (int i = 0; i < 4; ++i) {
        std::string data(200'000, '\0');
        // The factor i + 3 gives each part its own byte sequence, so bytes delivered to the wrong
        // stream are noticed. Parts 0 and 2 are deflated, 1 and 3 stored.
        for (std::size_t at = 0; at < data.size(); ++at)
            data[at] = static_cast<char>((at * (i + 3)) % 253);
        contents.push_back(data);
        entries.push_back({ "part" + std::to_string(i), data, i % 2 == 0 });
    }
    for (bool on_disk : { false, true }) {
        SCOPED_TRACE(on_disk ? "on disk" : "in memory");
        const fs::path path = on_disk ? package_of_size(folder() / "parallel-big.kav", memory_limit + 1, entries)
                                      : make_package("parallel.kav", entries);
        std::shared_ptr<kav::KAVModule> module = open(file_id(path));
        std::vector<std::shared_ptr<kav::Stream>> streams;
        for (int i = 0; i < 4; ++i)
            streams.push_back(module->open_stream(kav::from_utf8("part" + std::to_string(i)).c_str()));
        // The streams are opened on this thread and checked before a reader starts, because the
        // readers use the pointers unchecked.
        ASSERT_TRUE(std::all_of(streams.begin(), streams.end(), [](const auto& stream) { return stream != nullptr; }));

        // Sized before the threads start, so that each one appends to its own string and the
        // vector itself does not change; this is why no lock is needed.
        std::vector<std::string> read(4);
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            // The index is captured by value, since the loop goes on changing i while the thread
            // runs. The rest is captured by reference and outlives the threads, as they are joined
            // below.
            readers.emplace_back([&, i] {
                // Small blocks and a seek back on the way, so that the reads interleave.
                char block[777];
                bool went_back = false;
                while (std::uint64_t count = streams[i]->read(block, sizeof(block))) {
                    read[i].append(block, count);
                    // With full blocks the limit is passed after 129 of them, at 100,233 bytes.
                    // The stream goes back to 95,233 and the text is cut to the same length, so
                    // the 5,000 bytes read again must fit on without a seam. A failed seek ends
                    // the thread early and leaves a short text for the comparison to catch.
                    if (!went_back && read[i].size() > 100'000) {
                        went_back = true;
                        const auto back = static_cast<std::int64_t>(read[i].size() - 5000);
                        if (streams[i]->rseek(back, kav::seek_begin) != back)
                            return;
                        read[i].resize(static_cast<std::size_t>(back));
                    }
                }
            });
        }
        for (std::thread& reader : readers)
            reader.join();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            // Compared as a plain truth value so that a failure prints a length and not two
            // strings of 200,000 bytes.
            EXPECT_TRUE(read[i] == contents[i]) << read[i].size() << " bytes read";
        }
    }
}

// A module is bound to the package it was opened on. Importing another package with the same
// identifier, or deleting the module from the storage, changes what a later open finds but not
// what this module and its streams read.
TEST_F(DepotModuleTest, ModulesKeepReadingThePackageTheyOpened)
{
    for (bool in_memory : { true, false }) {
        SCOPED_TRACE(in_memory ? "in memory" : "on disk");
        std::vector<ZipEntry> first = package_entries(simple_lom("cat", "main"));
        std::vector<ZipEntry> second = first;
        second[5].data = "<scene>second</scene>";
        // The extra entry at the front moves the others to new offsets, and both packages are
        // padded to the same size. A module that used its old directory on the new file would thus
        // read wrong data, and the file size would not give the change away.
        second.insert(second.begin(), { "new.txt", "new" });
        const std::uint64_t size = in_memory ? 100'000 : memory_limit + 1;
        const fs::path one = package_of_size(folder() / "one.kav", size, first);
        const fs::path two = package_of_size(folder() / "two.kav", size, second);

        ASSERT_EQ(import(one), 0);
        std::shared_ptr<kav::KAVModule> module = open({ L"cat", L"main" });
        ASSERT_TRUE(module);
        // Opened before the replacement and read after everything else, to cover a stream that
        // lives through both changes. The streams in the loop are opened after them.
        std::shared_ptr<kav::Stream> early = module->open_stream(L"scene.xml");

        // Replaced by a new import, then removed: the module still reads its own package.
        ASSERT_EQ(import(two), 0);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "replaced" : "removed");
            std::shared_ptr<kav::Stream> scene = module->open_stream(L"scene.xml");
            ASSERT_TRUE(scene);
            EXPECT_EQ(read_stream(*scene), first[5].data);
            EXPECT_FALSE(module->open_stream(L"new.txt"));
            // Deleting answers 0 in both rounds, so the second round reads with the module already
            // deleted once. Afterwards the identifier opens nothing.
            ASSERT_EQ(storage().del_module(L"cat:main"), 0);
        }
        EXPECT_EQ(read_stream(*early), first[5].data);
        EXPECT_FALSE(open({ L"cat", L"main" }));
    }
}

/// Breaks the local header of every entry whose name pleases broken, so that
/// the entry is listed in the directory but cannot be opened.
void break_local_headers(const fs::path& path, const std::function<bool(const std::string&)>& broken)
{
    // Walks the file from one local header signature to the next. The name length is at offset 26,
    // low byte first, and the name at 30. Changing the fourth signature byte from 4 to 5 spoils
    // the header, while the directory, whose records have another signature, still lists the
    // entry. The data of the entries must not contain the four signature bytes itself, as such a
    // place would be taken for a header.
    std::string bytes = read_file(path);
    for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) {
        // The casts to unsigned char keep bytes from 0x80 up from turning negative. The bytes 05
        // 01 give 5 + 256 = 261.
        const std::size_t length = static_cast<unsigned char>(bytes[at + 26]) | static_cast<unsigned char>(bytes[at + 27]) << 8;
        if (broken(bytes.substr(at + 30, length)))
            bytes[at + 3] = '\x05';
    }
    kav::testing::write_file(path, bytes);
}

// Entries that cannot be opened must neither be counted nor make the extraction start over below
// them. If each of the 24 levels led to two walks of the rest, the work would double per level, to
// about 16.7 million walks.
TEST_F(DepotModuleTest, ExtractVisitsEachEntryOnceAndCountsWhatItWrote)
{
    // "a", "a/a", "a/a/a", ...: each one unreadable, which once made every
    // level a folder to walk again.
    std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main"));
    std::string chain = "a";
    for (int level = 0; level < 24; ++level, chain += "/a")
        entries.push_back({ chain, "x" });
    entries.push_back({ "a/ok.txt", "fine" });
    entries.push_back({ "d/x.txt", "ex" });
    entries.push_back({ "d/y.txt", "why" });
    for (int i = 0; i < 6; ++i)
        entries.push_back({ "d/bad" + std::to_string(i), "bad" });
    const fs::path path = make_package("chain.kav", entries);
    // Picks the names made up only of "a" and "/", which is the whole chain, and the six d/bad
    // entries. "a/ok.txt" has other letters and stays readable.
    break_local_headers(path, [](const std::string& name) {
        return name.find_first_not_of("a/") == std::string::npos || name.rfind("d/bad", 0) == 0;
    });
    std::shared_ptr<kav::KAVModule> module = open(file_id(path));
    ASSERT_TRUE(module);

    struct Case {
        const wchar_t* source;
        long written;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        { L"a", 1, { "ok.txt" } },
        { L"d/", 2, { "x.txt", "y.txt" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.source));
        const fs::path out = kav::testing::fresh_folder("chain-out");
        // The bound turns an endless or exploding walk into a failed test instead of a hanging
        // one; an empty result means that the time ran out.
        const std::optional<int> written
            = run_bounded([&] { return static_cast<int>(module->extract(c.source, out.wstring().c_str())); }, 20);
        ASSERT_TRUE(written) << "the extraction did not end in time";
        EXPECT_EQ(*written, c.written);
        std::vector<std::string> files;
        for (const std::string& name : files_below(out)) {
            // The listing names folders too. Only regular files are compared, so it does not
            // matter which folders the extraction made on its way.
            if (fs::is_regular_file(out / name))
                files.push_back(name);
        }
        EXPECT_EQ(files, c.files);
    }
}

// Streams opened after, or next to, one another must not inherit a position. The rounds repeat
// this on one module, so that whatever earlier streams left behind is met by later ones.
TEST_F(DepotModuleTest, StreamsTakeTurnsOnHandlesWithPositionsOfTheirOwn)
{
    const std::vector<ZipEntry> entries = package_entries(simple_lom("cat", "main"));
    std::shared_ptr<kav::KAVModule> module = open(file_id(make_package("turns.kav", entries)));
    ASSERT_TRUE(module);
    const std::string& image = entries[4].data;
    const std::string& scene = entries[5].data;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // One left half read: the next stream starts at its own entry's start.
        std::shared_ptr<kav::Stream> half = module->open_stream(L"images/a.png");
        ASSERT_TRUE(half);
        char block[10];
        ASSERT_EQ(half->read(block, sizeof(block)), sizeof(block));
        // Dropped after 10 bytes, in the middle of the entry. The next stream opened is for the
        // same entry, where a position carried over would cut off its beginning.
        half.reset();
        std::shared_ptr<kav::Stream> first = module->open_stream(L"images/a.png");
        std::shared_ptr<kav::Stream> second = module->open_stream(L"scene.xml");
        ASSERT_TRUE(first && second);
        std::string one;
        std::string two;
        // Reads of 7 and 3 bytes alternate, and the loop ends only when both give 0 in the same
        // pass. The stream that finishes first is read on at its end and has to keep answering 0.
        for (bool more = true; more;) {
            const std::uint64_t a = first->read(block, 7);
            one.append(block, a);
            const std::uint64_t b = second->read(block, 3);
            two.append(block, b);
            more = a + b > 0;
        }
        EXPECT_EQ(one, image);
        EXPECT_EQ(two, scene);
    }
}

const std::string k_zip64_scene = "<scene><image src=\"images/a.png\"/></scene>";

/// A package of about 4 GiB that takes a few KiB on disk: its record, then
/// "big.bin", stored, 4 GiB and 10 bytes ("HEAD", zeros, "TAIL"), with zip64
/// sizes, then "after.txt" whose header lies past 4 GiB and "scene.xml",
/// deflated, whose sizes only its zip64 field gives. Empty when the file
/// system cannot hold a sparse file of that size.
std::optional<fs::path> zip64_package(const fs::path& path)
{
    // Zip fields are little-endian, and the wider helpers are built on this one. put32 with
    // 0x04034b50 appends 50 4B 03 04, the "PK" signature of a local header.
    auto put16 = [](std::string& out, std::uint32_t value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8 & 0xFF);
    };
    auto put32 = [&](std::string& out, std::uint32_t value) {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    };
    auto put64 = [&](std::string& out, std::uint64_t value) {
        put32(out, static_cast<std::uint32_t>(value));
        put32(out, static_cast<std::uint32_t>(value >> 32));
    };
    // What the directory has to repeat about an entry once the data is written; offset is where
    // its local header starts.
    struct Entry {
        std::string name;
        std::uint64_t size;
        std::uint32_t crc;
        std::uint64_t offset;
        std::uint64_t compressed;
        bool deflated;
    };
    std::vector<Entry> written;
    // The offset at which the next byte belongs. It is kept by hand: local adds the header, and
    // whoever writes the data adds its length. If the two got out of step, later offsets in the
    // directory would point to the wrong place.
    std::uint64_t at = 0;
    std::fstream file(path, std::ios::binary | std::ios::out | std::ios::trunc);
    // Sizes of 4 GiB or more (or any, with zip64) go into the zip64 field.
    auto local = [&](const std::string& name, std::uint64_t size, std::uint32_t crc,
                     std::uint64_t compressed = 0, bool deflated = false, bool zip64 = false) {
        if (!deflated)
            compressed = size;
        std::string header;
        put32(header, 0x04034b50);
        put16(header, 45);
        put16(header, 0);
        put16(header, deflated ? 8 : 0);
        put32(header, 0);
        put32(header, crc);
        // 0xFFFFFFFF in a 32-bit size field sends the reader to the zip64 field. That field takes
        // 20 bytes: 2 for its id, 2 for its length and 8 for each size. In it the full size comes
        // before the compressed one, the reverse of the fixed header fields.
        const bool large = zip64 || size >= 0xFFFFFFFF;
        put32(header, large ? 0xFFFFFFFF : static_cast<std::uint32_t>(compressed));
        put32(header, large ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
        put16(header, static_cast<std::uint32_t>(name.size()));
        put16(header, large ? 20 : 0);
        header += name;
        if (large) {
            put16(header, 1);
            put16(header, 16);
            put64(header, size);
            put64(header, compressed);
        }
        // Recorded before the position moves on, so that the offset is that of the header and not
        // of the data.
        written.push_back({ name, size, crc, at, compressed, deflated });
        file.seekp(static_cast<std::streamoff>(at));
        file.write(header.data(), static_cast<std::streamsize>(header.size()));
        at += header.size();
    };
    auto small = [&](const std::string& name, const std::string& data) {
        local(name, data.size(),
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
        at += data.size();
    };
    small("META-INF/manifest.xml", simple_lom("cat", "huge").xml());
    const std::uint64_t big = (std::uint64_t { 1 } << 32) + 10;
    local("big.bin", big, 0);
    file.write("HEAD", 4);
    // Skips to the last four bytes without writing what lies between. That hole reads as zeros,
    // and on a file system with sparse files it takes up no room.
    file.seekp(static_cast<std::streamoff>(at + big - 4));
    file.write("TAIL", 4);
    at += big;
    small("after.txt", "after the first 4 GiB");
    {
        const std::string scene = k_zip64_scene;
        // compressBound gives room for the worst case, so the single deflate call with Z_FINISH
        // can complete. The negative window bits ask for raw deflate data, without the zlib header
        // and checksum that a zip entry does not have.
        std::string packed(compressBound(static_cast<uLong>(scene.size())), '\0');
        z_stream z {};
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(scene.data()));
        z.avail_in = static_cast<uInt>(scene.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        // Cut to the real length before the size goes into the header below.
        packed.resize(z.total_out);
        deflateEnd(&z);
        // The last argument forces the zip64 field although the sizes are tiny, so a reader cannot
        // get by with the 32-bit fields.
        local("scene.xml", scene.size(),
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(scene.data()), static_cast<uInt>(scene.size()))),
            packed.size(), true, true);
        file.write(packed.data(), static_cast<std::streamsize>(packed.size()));
        at += packed.size();
    }

    const std::uint64_t directory = at;
    std::string central;
    for (const Entry& entry : written) {
        // A size that differs from the compressed one is also sent to the zip64 field, which
        // covers the deflated scene.xml. Where it is not sent there the two are equal, and that is
        // why the fixed fields below can both be filled from entry.size.
        const bool large_size = entry.size >= 0xFFFFFFFF || entry.size != entry.compressed;
        const bool large_offset = entry.offset >= 0xFFFFFFFF;
        std::string extra;
        if (large_size || large_offset) {
            put16(extra, 1);
            // The field holds only the values whose fixed field is 0xFFFFFFFF, in the order size,
            // compressed size, offset. Its length is 16 for big.bin, 8 for after.txt, where only
            // the offset is large, and 24 for scene.xml. The record at the start needs no field.
            put16(extra, (large_size ? 16 : 0) + (large_offset ? 8 : 0));
            if (large_size) {
                put64(extra, entry.size);
                put64(extra, entry.compressed);
            }
            if (large_offset)
                put64(extra, entry.offset);
        }
        put32(central, 0x02014b50);
        put16(central, 45);
        put16(central, 45);
        put16(central, 0);
        put16(central, entry.deflated ? 8 : 0);
        put32(central, 0);
        put32(central, entry.crc);
        put32(central, large_size ? 0xFFFFFFFF : static_cast<std::uint32_t>(entry.size));
        put32(central, large_size ? 0xFFFFFFFF : static_cast<std::uint32_t>(entry.size));
        put16(central, static_cast<std::uint32_t>(entry.name.size()));
        put16(central, static_cast<std::uint32_t>(extra.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, large_offset ? 0xFFFFFFFF : static_cast<std::uint32_t>(entry.offset));
        central += entry.name + extra;
    }
    // A reader starts from the end of the file: the classic end record is filled with 0xFFFF and
    // 0xFFFFFFFF, the locator before it gives end64, and the zip64 end record there gives the
    // number of entries and the directory's size and offset.
    const std::uint64_t end64 = directory + central.size();
    std::string tail = central;
    put32(tail, 0x06064b50);
    // Counts the bytes of this record after the length field itself: 2 + 2 + 4 + 4 and four times
    // 8.
    put64(tail, 44);
    put16(tail, 45);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, written.size());
    put64(tail, written.size());
    put64(tail, central.size());
    put64(tail, directory);
    put32(tail, 0x07064b50);
    put32(tail, 0);
    put64(tail, end64);
    put32(tail, 1);
    put32(tail, 0x06054b50);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, 0xFFFF);
    put16(tail, 0xFFFF);
    put32(tail, 0xFFFFFFFF);
    put32(tail, 0xFFFFFFFF);
    put16(tail, 0);
    file.seekp(static_cast<std::streamoff>(directory));
    file.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    file.close();
    // Closing flushes the last writes, so the stream state is meaningful only now. The size is
    // compared too, in case the file ended up shorter than intended.
    if (!file || fs::file_size(path) != directory + tail.size())
        return std::nullopt;
    return path;
}

// Sizes, positions and offsets past 32 bits must survive from the directory through to seeks and
// reads. A value cut to 32 bits would turn the size of big.bin into 10. Without room for the
// sparse file the test is skipped, not failed.
TEST_F(DepotModuleTest, EntriesOfFourGibibytesAndMoreAreRead)
{
    const std::optional<fs::path> path = zip64_package(folder() / "huge.kav");
    if (!path)
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    std::shared_ptr<kav::KAVModule> module = open(file_id(*path));
    ASSERT_TRUE(module);
    EXPECT_EQ(module->get_error_code(), kav::module_no_error);

    std::shared_ptr<kav::Stream> big = module->open_stream(L"big.bin");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), (std::uint64_t { 1 } << 32) + 10);
    char block[8] = {};
    ASSERT_EQ(big->read(block, 4), 4u);
    EXPECT_EQ(std::string(block, 4), "HEAD");
    // Six bytes before the end: two zeros from the hole, then "TAIL". The read asks for 8 and must
    // be given just the 6 that are left.
    const auto last = static_cast<std::int64_t>(big->size() - 6);
    EXPECT_EQ(big->rseek(last, kav::seek_begin), last);
    EXPECT_EQ(big->read(block, sizeof(block)), 6u);
    EXPECT_EQ(std::string(block, 6), std::string("\0\0TAIL", 6));
    EXPECT_EQ(big->read(block, sizeof(block)), 0u);
    // Goes back over more than 4 GiB and lands on the second byte, hence "EAD".
    EXPECT_EQ(big->rseek(1, kav::seek_begin), 1);
    ASSERT_EQ(big->read(block, 3), 3u);
    EXPECT_EQ(std::string(block, 3), "EAD");

    std::shared_ptr<kav::Stream> after = module->open_stream(L"after.txt");
    ASSERT_TRUE(after);
    EXPECT_EQ(read_stream(*after), "after the first 4 GiB");

    // Read a few bytes at a time, the last ones come after all the data went in.
    std::shared_ptr<kav::Stream> scene = module->open_stream(L"scene.xml");
    ASSERT_TRUE(scene);
    std::string text;
    for (std::uint64_t got; (got = scene->read(block, 3)) > 0;)
        text.append(block, got);
    EXPECT_EQ(text, k_zip64_scene);
}

}
