/*
 * Checks how a depot repository is searched: which record files in its search folder a query
 * selects, in what order, and what each hit reports. The fixture fills the folder with good, odd
 * and unusable records before each test, and a helper turns a whole walk into one list of texts
 * that a case can compare at once. A walk runs from open_find through first_find and next_find
 * until null, then close_find. Two further tests empty the folder first, to follow a module
 * through import and deletion and to try a record beyond the size limit.
 */
#include "depot_fixture.h"

#include "src/rtl/unicode.h"
#include "src/xml_document.h"

using namespace depot_test;

namespace {

class DepotSearchTest : public DepotTest {
protected:
    // Google Test builds a new fixture for each test, so a test may remove or add records freely.
    // The leading letters of the file names fix the order in which the hits are expected.
    DepotSearchTest()
    {
        fs::create_directories(repo() / "search");
        record("a-optics", Lom { { { "cat", "optics" } }, { { "en", "Physics: Optics" } }, {}, "<keyword><string>light</string></keyword>" });
        record("b-mech", Lom { { { "cat", "mech" } }, { { "en", "Physics: Mechanics" }, { "ru", "Механика" } }, {}, {} });
        record("c-bio", Lom { { { "cat", "bio" }, { "isbn", "5-6" } }, { { "", "Biology" } }, {}, {} });
        // The catalog is written "URI:cat2", but the hit is expected as "cat2:e": the part up to
        // the colon is not reported.
        record("d-colon", Lom { { { "URI:cat2", "e" } }, { { "en", "Colon" } }, {}, {} });
        record("e-quotes", Lom { { { "cat", "quotes" } }, { { "en", "Say \"hi\" and it's \"done\"" } }, {}, {} });
        record("f-untitled", Lom { { { "cat", "untitled" } }, {}, {}, {} });
        // An identifier with an entry but no catalog is not reported, yet the record stays a hit.
        // It stands in the expected list as an empty text.
        record("g-half", Lom { {}, { { "en", "Half" } }, {}, "<identifier><entry>no-catalog</entry></identifier>" });
        // The text ends before its elements are closed. The file has to be passed over without
        // ending the walk, since the records after it are still expected.
        kav::testing::write_file(repo() / "search" / "h-broken.xml", "<lom xmlns=\"x\"><general>");
        // Here the LOM namespace is bound to a prefix, so the record has to be recognised by its
        // namespace and not by how its tags are spelled.
        kav::testing::write_file(repo() / "search" / "i-ext.xml",
            std::string("<lom:lom xmlns:lom=\"") + kav::halvik_lom_namespace
                + "\"><lom:general><lom:identifier><lom:catalog>ext</lom:catalog><lom:entry>rec</lom:entry>"
                  "</lom:identifier></lom:general></lom:lom>");
        // The same bytes as a-optics.xml under another extension: were this file read,
        // "cat:optics" would turn up twice.
        kav::testing::write_file(repo() / "search" / "j-other.txt", read_file(repo() / "search" / "a-optics.xml"));
        // Texts that the parser puts together: a CDATA section, a character reference.
        record("k-cdata", Lom { { { "cat", "cdata" } }, { { "en", "<![CDATA[Sound & Waves]]>" } }, {}, {} });
        record("l-charref", Lom { { { "cat", "charref" } }, { { "en", "Thermo&#100;ynamics" } }, {}, {} });
        // The words are there, but the record is no LOM record.
        kav::testing::write_file(repo() / "search" / "m-foreign.xml",
            "<lom xmlns=\"urn:other\"><general><identifier><catalog>cat</catalog><entry>foreign</entry></identifier>"
            "<title><string>Optics, foreign</string></title></general></lom>");
    }

    void record(const std::string& name, const Lom& lom)
    {
        kav::testing::write_file(repo() / "search" / (name + ".xml"), lom.xml());
    }

    /// The identifiers of every hit, one text per hit ("catalog:entry,..."),
    /// or nullopt when the query gives no search.
    std::optional<std::vector<std::string>> hits(const std::wstring& query, bool null_query = false)
    {
        void* search = storage().open_find(null_query ? nullptr : query.c_str(), 0);
        if (!search)
            return std::nullopt;
        std::vector<std::string> found;
        for (const kav::find_result* hit = storage().first_find(search); hit; hit = storage().next_find(search)) {
            std::string text;
            // The identifiers are a null-terminated array of pairs, the entry at 0 and the catalog
            // at 1, so the two are swapped here. Record c-bio becomes "cat:bio,isbn:5-6".
            for (const wchar_t* const* const* item = hit->identifiers; *item; ++item)
                text += (text.empty() ? "" : ",") + kav::to_utf8((*item)[1]) + ":" + kav::to_utf8((*item)[0]);
            found.push_back(text);
        }
        // A walk that has reached its end stays there; a further call must not start over. This
        // has to be asked while the handle is still open.
        EXPECT_FALSE(storage().next_find(search));
        storage().close_find(search);
        return found;
    }
};

using Hits = std::vector<std::string>;

TEST_F(DepotSearchTest, QueriesSelectRecords)
{
    // In file name order, because the vectors are compared element by element. Of the thirteen
    // files ten are left: h-broken.xml, j-other.txt and m-foreign.xml are not taken as records.
    const Hits all { "cat:optics", "cat:mech", "cat:bio,isbn:5-6", "cat2:e", "cat:quotes", "cat:untitled", "", "ext:rec",
        "cat:cdata", "cat:charref" };
    struct Case {
        const char* name;
        std::wstring query;
        // nullopt means that the query gave no search handle; an empty list means a valid search
        // that found nothing.
        std::optional<Hits> expected;
    };
    // Without a mode one matching word is enough; with mode "and" a single text must hold them
    // all. "Physics" and "Optics" share a title and match, while "Optics" and "light" sit in the
    // title and the keyword of one record and do not. Quotes and parentheses in a word are text to
    // be found, so such a query selects nothing instead of everything.
    const Case cases[] = {
        { "empty query", L"", all },
        { "one empty word", L"<search><simple><string/></simple></search>", all },
        { "any word", L"<search><simple><string>Optics</string><string>Mechanics</string></simple></search>",
            Hits { "cat:optics", "cat:mech" } },
        { "any word, one in another text", L"<search><simple><string>light</string><string>Biology</string></simple></search>",
            Hits { "cat:optics", "cat:bio,isbn:5-6" } },
        { "all words in one text", L"<search><simple mode=\"and\"><string>Physics</string><string>Optics</string></simple></search>",
            Hits { "cat:optics" } },
        { "all words, spread over texts", L"<search><simple mode=\"and\"><string>Optics</string><string>light</string></simple></search>",
            Hits {} },
        { "an empty word is dropped", L"<search><simple mode=\"and\"><string>Optics</string><string></string></simple></search>",
            Hits { "cat:optics" } },
        { "other children are ignored", L"<search><simple><word>Optics</word><string>Механика</string></simple></search>",
            Hits { "cat:mech" } },
        { "double quotes", L"<search><simple><string>Say \"hi\"</string></simple></search>", Hits { "cat:quotes" } },
        { "both quotes", L"<search><simple><string>it's \"done\"</string></simple></search>", Hits { "cat:quotes" } },
        { "word in a CDATA section", L"<search><simple><string>Sound &amp; Waves</string></simple></search>",
            Hits { "cat:cdata" } },
        { "word made with a character reference", L"<search><simple><string>Thermodynamics</string></simple></search>",
            Hits { "cat:charref" } },
        { "words of a record in another namespace", L"<search><simple><string>foreign</string></simple></search>",
            Hits {} },
        { "no way out of the literal", L"<search><simple><string>\") or true() or (\"</string></simple></search>",
            Hits {} },
        { "advanced", L"<search><advanced><lom:general><lom:title><lom:string>Mechanics</lom:string></lom:title>"
                      L"</lom:general></advanced></search>",
            Hits { "cat:mech" } },
        { "advanced, two conditions", L"<search><advanced><lom:general><lom:title><lom:string>Physics</lom:string>"
                                      L"</lom:title><lom:keyword><lom:string>light</lom:string></lom:keyword>"
                                      L"</lom:general></advanced></search>",
            Hits { "cat:optics" } },
        { "advanced looks at the first title only", L"<search><advanced><lom:general><lom:title><lom:string>Механика"
                                                    L"</lom:string></lom:title></lom:general></advanced></search>",
            Hits {} },
        { "advanced, double quotes", L"<search><advanced><lom:general><lom:title><lom:string>Say \"hi\""
                                     L"</lom:string></lom:title></lom:general></advanced></search>",
            Hits { "cat:quotes" } },
        { "advanced, both quotes", L"<search><advanced><lom:general><lom:title><lom:string>it's \"done\""
                                   L"</lom:string></lom:title></lom:general></advanced></search>",
            Hits { "cat:quotes" } },
        { "advanced, no way out of the literal", L"<search><advanced><lom:general><lom:title><lom:string>'\") or "
                                                 L"true() or (\"'</lom:string></lom:title></lom:general></advanced>"
                                                 L"</search>",
            Hits {} },
        { "advanced without text", L"<search><advanced><lom:general/></advanced></search>", Hits {} },
        { "advanced without children", L"<search><advanced/></search>", std::nullopt },
        { "white space before simple", L"<search> <simple><string>Optics</string></simple></search>", std::nullopt },
        { "other root", L"<find><simple><string>Optics</string></simple></find>", std::nullopt },
        { "other kind", L"<search><exact/></search>", std::nullopt },
        { "nothing inside search", L"<search/>", std::nullopt },
        { "not XML", L"<search><simple>", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hits(c.query), c.expected);
    }
    // A null query has to behave like the empty one and select every usable record.
    EXPECT_EQ(hits(L"", true), all);
}

TEST_F(DepotSearchTest, HitsCarryTitlesByLanguage)
{
    // Any of the three words selects a record. "untitled" occurs only in the identifier of
    // f-untitled, which has no title, so identifier entries are searched too.
    void* search = storage().open_find(L"<search><simple><string>Mechanics</string><string>Biology</string>"
                                       L"<string>untitled</string></simple></search>",
        0);
    ASSERT_TRUE(search);
    EXPECT_FALSE(storage().next_find(search)) << "no walk before first_find";

    // The second round uses the same handle after its walk has ended: first_find has to start over
    // from the first hit.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const kav::find_result* hit = storage().first_find(search);
        ASSERT_TRUE(hit);
        // Titles are pairs of language and text in the order of the record, closed by a null
        // pointer.
        ASSERT_TRUE(hit->titles);
        EXPECT_EQ(std::wstring(hit->titles[0][0]), L"en");
        EXPECT_EQ(std::wstring(hit->titles[0][1]), L"Physics: Mechanics");
        EXPECT_EQ(std::wstring(hit->titles[1][0]), L"ru");
        EXPECT_EQ(std::wstring(hit->titles[1][1]), L"Механика");
        EXPECT_FALSE(hit->titles[2]);

        hit = storage().next_find(search);
        ASSERT_TRUE(hit && hit->titles);
        EXPECT_EQ(std::wstring(hit->titles[0][0]), L"");
        EXPECT_EQ(std::wstring(hit->titles[0][1]), L"Biology");

        hit = storage().next_find(search);
        ASSERT_TRUE(hit);
        EXPECT_EQ(std::wstring(hit->identifiers[0][0]), L"untitled");
        // A record without titles has a null array, not an empty one, so a caller has to test
        // titles before indexing it.
        EXPECT_FALSE(hit->titles);
        EXPECT_FALSE(storage().next_find(search));
    }
    storage().close_find(search);
    // The calls on a null handle must do no harm, so a caller may pass on the result of a refused
    // open_find unchecked.
    storage().close_find(nullptr);
    EXPECT_FALSE(storage().first_find(nullptr));
    EXPECT_FALSE(storage().next_find(nullptr));
}

TEST_F(DepotSearchTest, ImportedModulesAreFound)
{
    // Without its search folder the repository still gives a search, one with no hits rather than
    // nullopt, and the folder exists again afterwards.
    fs::remove_all(repo() / "search");
    EXPECT_EQ(hits(L""), Hits {}) << "an empty repository";
    EXPECT_TRUE(fs::is_directory(repo() / "search"));

    Lom lom { { { "kav", "imported" }, { "kav", "also" } }, { { "de", "Eingeführt" } }, {}, {} };
    ASSERT_EQ(import(make_package("p.kav", package_entries(lom))), 0);
    // Both identifiers appear in a single hit, since the module has one record however many names
    // it carries.
    EXPECT_EQ(hits(L"<search><simple><string>Eingeführt</string></simple></search>"),
        Hits { "kav:imported,kav:also" });
    // Deleting by the first identifier takes the record away as well, which the empty search below
    // shows.
    ASSERT_EQ(storage().del_module("kav:imported"), 0);
    EXPECT_EQ(hits(L""), Hits {});
}

TEST_F(DepotSearchTest, OversizedRecordsAreSkipped)
{
    fs::remove_all(repo() / "search");
    fs::create_directories(repo() / "search");
    record("small", Lom { { { "cat", "small" } }, { { "en", "Optics" } }, {}, {} });
    std::string large = Lom { { { "cat", "large" } }, { { "en", "Optics" } }, {}, {} }.xml();
    // The comment alone is as long as the limit, so the record is surely over it. Put before the
    // last end tag, it leaves the record well-formed and its title unchanged, so size is the only
    // reason to skip it.
    large.insert(large.rfind("</"), "<!--" + std::string(static_cast<std::size_t>(kav::max_xml_entry_size), ' ') + "-->");
    kav::testing::write_file(repo() / "search" / "large.xml", large);
    EXPECT_EQ(hits(L"<search><simple><string>Optics</string></simple></search>"), Hits { "cat:small" });
    // The empty query matches no words, so this shows that the size counts for every search.
    EXPECT_EQ(hits(L""), Hits { "cat:small" });
}

}
