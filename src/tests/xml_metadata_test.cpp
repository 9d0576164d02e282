/*
 * Tests kav::XMLMetaData on LOM records put together as strings. The small helpers wrap XML
 * fragments into whole documents, memory_stream turns a document into a stream, and the object
 * under test is constructed from that stream. The results are plain arrays closed by an empty
 * Identifier or a null pointer, which all_ids and texts copy into vectors so that they can be
 * compared whole. The tests cover identifiers, required modules, the reuse of built relation
 * arrays, copies and malformed input.
 */
#include "src/rtl/stream.h"
#include "src/rtl/unicode.h"
#include "src/xml_metadata.h"
#include "src/xml_namespaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The bytes are written with their explicit size, so a record with zero bytes in it goes in whole.
// The stream is handed over just as the write left it; nothing here rewinds it.
std::shared_ptr<kav::Stream> memory_stream(const std::string& bytes)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    return stream;
}

/// A LOM record in the standard namespace (default prefix) around body.
std::string lom(const std::string& body)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><lom xmlns="http://ltsc.ieee.org/xsd/LOM">)" + body + "</lom>";
}

// Both texts are pasted in without escaping, so a case can pass markup such as a CDATA section or
// an entity reference.
std::string identifier(const std::string& catalog, const std::string& entry)
{
    return "<identifier><catalog>" + catalog + "</catalog><entry>" + entry + "</entry></identifier>";
}

// The resource is raw XML, placed before a fixed description, so a case can pass an incomplete or
// reordered identifier.
std::string relation(const std::string& kind, const std::string& resource)
{
    return "<relation><kind><source>LOMv1.0</source><value>" + kind + "</value></kind><resource>" + resource
        + "<description><string language=\"en\">a module</string></description></resource></relation>";
}

// Only the prefix x is bound here and there is no default namespace, so elements in the body need
// the prefix to belong to the extension namespace.
std::string extension(const std::string& body)
{
    return std::string(R"(<x:lom xmlns:x=")") + kav::halvik_lom_namespace + R"(">)" + body + "</x:lom>";
}

// Reads the first element at once, so get_all_id has to give a valid pointer even for a record
// without identifiers; the empty Identifier is what stops the loop.
std::vector<kav::Identifier> all_ids(const kav::KAVMetaData& metadata)
{
    std::vector<kav::Identifier> ids;
    for (const kav::Identifier* id = metadata.get_all_id(); !id->empty(); ++id)
        ids.push_back(*id);
    return ids;
}

// A null array and an array without texts both give an empty vector, so a test that must tell them
// apart has to check the pointer itself.
template <class Char>
std::vector<std::basic_string<Char>> texts(const Char* const* array)
{
    std::vector<std::basic_string<Char>> result;
    for (; array && *array; ++array)
        result.emplace_back(*array);
    return result;
}

}

// Checks each record through the whole list and through get_id, so that the two ways of asking
// cannot drift apart.
TEST(XMLMetaData, Identifiers)
{
    struct Case {
        const char* name;
        std::string record;
        std::vector<kav::Identifier> ids;
    };
    // Only the first colon of a catalog cuts: URI:kav:x leaves kav:x, while a catalog without a
    // colon stays whole. The entry is not cut, so a:b remains a:b.
    const Case cases[] = {
        { "one", lom("<general>" + identifier("kav", "m1") + "</general>"), { { L"kav", L"m1" } } },
        { "several in document order",
            lom("<general>" + identifier("kav", "m1") + identifier("isbn", "0-1") + "</general><general>"
                + identifier("kav", "m2") + "</general>"),
            { { L"kav", L"m1" }, { L"isbn", L"0-1" }, { L"kav", L"m2" } } },
        { "catalog loses everything up to its first colon",
            lom("<general>" + identifier("URI:kav:x", "a:b") + "</general>"), { { L"kav:x", L"a:b" } } },
        { "entry before catalog",
            lom("<general><identifier><entry>m1</entry><catalog>kav</catalog></identifier></general>"),
            { { L"kav", L"m1" } } },
        { "a part missing: skipped",
            lom("<general><identifier><catalog>kav</catalog></identifier>" + identifier("kav", "m2")
                + "</general>"),
            { { L"kav", L"m2" } } },
        { "an empty part: skipped", lom("<general>" + identifier("", "m1") + identifier("kav", "m2") + "</general>"),
            { { L"kav", L"m2" } } },
        { "text in CDATA", lom("<general>" + identifier("<![CDATA[kav]]>", "m&amp;1") + "</general>"),
            { { L"kav", L"m&1" } } },
        { "other alphabets", lom("<general>" + identifier("каталог", "модуль") + "</general>"),
            { { L"каталог", L"модуль" } } },
        { "prefixed standard namespace",
            R"(<l:lom xmlns:l="http://ltsc.ieee.org/xsd/LOM"><l:general><l:identifier>)"
            R"(<l:catalog>kav</l:catalog><l:entry>p</l:entry></l:identifier></l:general></l:lom>)",
            { { L"kav", L"p" } } },
        { "extension namespace only",
            extension("<x:general><x:identifier><x:entry>e1</x:entry><x:catalog>URI:ext</x:catalog></x:identifier>"
                      "<x:identifier><x:catalog>ext</x:catalog><x:entry>e2</x:entry></x:identifier></x:general>"),
            { { L"ext", L"e1" }, { L"ext", L"e2" } } },
        { "extension elements inside a standard record are not read",
            lom(std::string("<general><x:identifier xmlns:x=\"") + kav::halvik_lom_namespace
                + "\"><x:catalog>ext</x:catalog><x:entry>e1</x:entry></x:identifier></general>"),
            {} },
        { "both namespaces: only the standard ones",
            lom(std::string("<general><x:identifier xmlns:x=\"") + kav::halvik_lom_namespace
                + "\"><x:catalog>ext</x:catalog><x:entry>e1</x:entry></x:identifier>" + identifier("kav", "std")
                + "</general>"),
            { { L"kav", L"std" } } },
        { "not under general", lom(identifier("kav", "m1")), {} },
        { "another namespace", R"(<lom xmlns="http://example.org/lom"><general>)" + identifier("kav", "m1")
                + "</general></lom>",
            {} },
        { "no identifier", lom("<general><title><string>t</string></title></general>"), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kav::XMLMetaData metadata(memory_stream(c.record));
        EXPECT_EQ(all_ids(metadata), c.ids);
        // The single identifier has to be the first of the list, or an empty Identifier when the
        // list is empty.
        EXPECT_EQ(metadata.get_id(), c.ids.empty() ? kav::Identifier {} : c.ids.front());
        // Expected empty for every record, including the last one, which does hold a title
        // element.
        EXPECT_EQ(metadata.get_param(L"title"), L"");
    }
}

// Each expected text is catalog, colon, entry. The catalog is not cut as it is for identifiers:
// URI:kav with base gives URI:kav:base.
TEST(XMLMetaData, RequiredModules)
{
    // The record's own identifier stands in most cases but in no expected list, so a mix-up of
    // kav:self with the required modules would show.
    const std::string with_id = "<general>" + identifier("kav", "self") + "</general>";
    struct Case {
        const char* name;
        std::string record;
        std::vector<std::string> relations;
    };
    const Case cases[] = {
        { "none", lom(with_id), {} },
        { "requires", lom(with_id + relation("requires", identifier("kav", "base"))), { "kav:base" } },
        { "several in order",
            lom(with_id + relation("requires", identifier("kav", "a")) + relation("ispartof", identifier("kav", "x"))
                + relation("requires", identifier("kav", "b"))),
            { "kav:a", "kav:b" } },
        { "catalog keeps its colon", lom(with_id + relation("requires", identifier("URI:kav", "base"))),
            { "URI:kav:base" } },
        { "entry before catalog",
            lom(with_id
                + relation("requires", "<identifier><entry>base</entry><catalog>kav</catalog></identifier>")),
            { "kav:base" } },
        { "other kinds are ignored", lom(with_id + relation("isrequiredby", identifier("kav", "x"))), {} },
        { "kind compared exactly", lom(with_id + relation("Requires", identifier("kav", "x"))), {} },
        { "no entry", lom(with_id + relation("requires", "<identifier><catalog>kav</catalog></identifier>")), {} },
        { "empty catalog", lom(with_id + relation("requires", identifier("", "x"))), {} },
        { "other alphabets", lom(with_id + relation("requires", identifier("kav", "модуль"))),
            { "kav:\xD0\xBC\xD0\xBE\xD0\xB4\xD1\x83\xD0\xBB\xD1\x8C" } },
        { "relations of the extension namespace are not read",
            extension(
                "<x:general><x:identifier><x:catalog>kav</x:catalog><x:entry>e</x:entry></x:identifier></x:general>"
                "<x:relation><x:kind><x:value>requires</x:value></x:kind><x:resource><x:identifier>"
                "<x:catalog>kav</x:catalog><x:entry>base</x:entry></x:identifier></x:resource></x:relation>"),
            {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kav::XMLMetaData metadata(memory_stream(c.record));
        const char** narrow = metadata.get_relations(0);
        // A well-formed record without requirements still has to give an array, one that holds
        // just the closing null. The check is needed because texts would take a null pointer for
        // an empty list.
        ASSERT_NE(narrow, nullptr);
        EXPECT_EQ(texts(narrow), c.relations);
        std::vector<std::wstring> wide;
        // The wide expectation is derived from the UTF-8 one, so one table serves both calls.
        for (const std::string& text : c.relations)
            wide.push_back(kav::from_utf8(text));
        EXPECT_EQ(texts(metadata.get_relationsW(0)), wide);
        // Built once: later calls give the same arrays.
        EXPECT_EQ(metadata.get_relations(1), narrow);
    }
}

// Asks in the opposite order to the test above: the wide array comes first and the narrow one must
// be there afterwards. The record has no general element, so relations must be found without any
// identifier.
TEST(XMLMetaData, WideRelationsFirstBuildBoth)
{
    kav::XMLMetaData metadata(memory_stream(lom(relation("requires", identifier("kav", "base")))));
    const wchar_t** wide = metadata.get_relationsW(0);
    EXPECT_EQ(texts(wide), (std::vector<std::wstring> { L"kav:base" }));
    EXPECT_EQ(texts(metadata.get_relations(0)), (std::vector<std::string> { "kav:base" }));
    // Compares pointers: asking for the narrow array in between must not rebuild the wide one.
    EXPECT_EQ(metadata.get_relationsW(0), wide);
}

// Covers a copy made before the arrays exist, a copy made after, and an assignment. Each copy must
// give the same texts from storage of its own.
TEST(XMLMetaData, CopiesOwnTheirTexts)
{
    auto original = std::make_unique<kav::XMLMetaData>(memory_stream(
        lom("<general>" + identifier("kav", "self") + "</general>" + relation("requires", identifier("kav", "a")))));
    kav::XMLMetaData unbuilt(*original);
    const char** narrow = original->get_relations(0);
    kav::XMLMetaData built(*original);
    // An empty record gives an empty object, so whatever this one holds later must have come from
    // the assignment.
    kav::XMLMetaData assigned(memory_stream(""));
    assigned = *original;
    // The source is destroyed before the copies are read, so a copy that still leaned on its
    // memory would fail below.
    original.reset();

    for (kav::XMLMetaData* copy : { &unbuilt, &built, &assigned }) {
        EXPECT_EQ(copy->get_id(), (kav::Identifier { L"kav", L"self" }));
        EXPECT_NE(copy->get_relations(0), narrow);
        EXPECT_EQ(texts(copy->get_relations(0)), (std::vector<std::string> { "kav:a" }));
        EXPECT_EQ(texts(copy->get_relationsW(0)), (std::vector<std::wstring> { L"kav:a" }));
    }
    // Self-assignment must not release the texts before they are copied.
    assigned = assigned;
    EXPECT_EQ(texts(assigned.get_relations(0)), (std::vector<std::string> { "kav:a" }));
}

// A record that does not parse must leave nothing behind, not even what came before the error: in
// the one with the wrong end tag, the identifier m1 is complete but must not be reported.
TEST(XMLMetaData, MalformedRecordsGiveAnEmptyObject)
{
    // The explicit length 7 is needed because that record starts with a zero byte, where a
    // conversion from a plain pointer would stop; it takes the three leading bytes and then <lom.
    const std::string records[] = {
        "",
        "plain text",
        "<lom xmlns=\"http://ltsc.ieee.org/xsd/LOM\"><general>",
        lom("<general>" + identifier("kav", "m1") + "</genral>"),
        std::string("\x00\xFF\x10<lom/>", 7),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><lom>\xC3</lom>",
        "<lom xmlns=\"http://ltsc.ieee.org/xsd/LOM\"><general>" + identifier("kav", "&undefined;") + "</general></lom>",
        std::string(200000, '<'),
    };
    for (const std::string& record : records) {
        // Cut to 60 characters so that a failure on the 200000-character record stays readable.
        SCOPED_TRACE(record.substr(0, 60));
        kav::XMLMetaData metadata(memory_stream(record));
        EXPECT_TRUE(metadata.get_id().empty());
        // The list of identifiers must exist even here, with the empty Identifier as its first
        // element, since callers walk it without a null check.
        ASSERT_NE(metadata.get_all_id(), nullptr);
        EXPECT_TRUE(metadata.get_all_id()->empty());
        // Null marks a record that could not be read, unlike the empty array of a valid record
        // without requirements.
        EXPECT_EQ(metadata.get_relations(0), nullptr);
        EXPECT_EQ(metadata.get_relationsW(0), nullptr);
        EXPECT_EQ(metadata.get_param(L"x"), L"");
    }
    // A null stream has to behave like an unreadable record.
    kav::XMLMetaData from_nothing(nullptr);
    EXPECT_TRUE(from_nothing.get_id().empty());
    EXPECT_EQ(from_nothing.get_relations(0), nullptr);
}
