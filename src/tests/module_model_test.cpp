#include "src/identifier.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/rtl/stream.h"
#include "src/tests/blank_module.h"
#include "src/tests/test_folder.h"
#include "src/xml_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

std::shared_ptr<kav::Stream> memory_stream(const std::string& bytes)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    return stream;
}

/// A module whose files are texts in memory.
class MemoryModule : public kav::testing::BlankModule {
public:
    explicit MemoryModule(std::map<std::wstring, std::string> files)
        : m_files(std::move(files))
    {
        initialize();
    }

    void reread() { initialize(); }
    void set_file(const std::wstring& path, const std::string& content) { m_files[path] = content; }

    std::shared_ptr<kav::Stream> open_stream(const wchar_t* path) override
    {
        auto file = m_files.find(path);
        return file == m_files.end() ? nullptr : memory_stream(file->second);
    }

private:
    std::map<std::wstring, std::string> m_files;
};

std::optional<std::string> attribute(const xmlNode* node, const char* name)
{
    if (!node)
        return std::nullopt;
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return std::nullopt;
    std::string text = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return text;
}

std::string manifest(const std::string& body, const std::string& ns = "http://www.imsglobal.org/xsd/imscp_v1p1")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><manifest xmlns=")" + ns + R"(" identifier="m">)" + body
        + "</manifest>";
}

}

TEST(KAVModule, OrganizationsOfTheManifest)
{
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
        std::optional<std::string> organizations; // its "default" attribute
    };
    const Case cases[] = {
        { "no manifest", std::nullopt, std::nullopt },
        { "manifest not well formed", manifest("<organizations default=\"a\">"), std::nullopt },
        { "empty manifest file", std::string(), std::nullopt },
        { "no organizations element", manifest("<resources/>"), std::nullopt },
        { "one", manifest(R"(<organizations default="a"/><resources/>)"), "a" },
        { "two: the first", manifest(R"(<organizations default="a"/><organizations default="b"/>)"), "a" },
        { "prefixed", R"(<cp:manifest xmlns:cp="http://www.imsglobal.org/xsd/imscp_v1p1">)"
                      R"(<cp:organizations default="p"/></cp:manifest>)",
            "p" },
        { "another namespace", manifest(R"(<organizations default="a"/>)", "http://example.org/other"),
            std::nullopt },
        { "nested deeper", manifest(R"(<metadata><organizations default="a"/></metadata>)"), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::wstring, std::string> files { { L"/index.html", "<html/>" } };
        if (c.manifest)
            files[L"/imsmanifest.xml"] = *c.manifest;
        MemoryModule module(files);
        EXPECT_EQ(attribute(module.get_organizations(), "default"), c.organizations);
    }
}

TEST(KAVModule, CopiesShareTheManifestDocument)
{
    auto original = std::make_unique<MemoryModule>(
        std::map<std::wstring, std::string> { { L"/imsmanifest.xml", manifest(R"(<organizations default="a"/>)") } });
    xmlNode* organizations = original->get_organizations();
    ASSERT_NE(organizations, nullptr);

    MemoryModule copy(*original);
    EXPECT_EQ(copy.get_organizations(), organizations);
    MemoryModule assigned({});
    EXPECT_EQ(assigned.get_organizations(), nullptr);
    assigned = *original;
    original.reset();

    // The document lives on in the copies, also through self-assignment.
    copy = copy;
    assigned = copy;
    EXPECT_EQ(attribute(copy.get_organizations(), "default"), "a");
    EXPECT_EQ(assigned.get_organizations(), organizations);

    // Reading again replaces the document of that module only.
    copy.set_file(L"/imsmanifest.xml", manifest(R"(<organizations default="b"/>)"));
    copy.reread();
    EXPECT_EQ(attribute(copy.get_organizations(), "default"), "b");
    EXPECT_EQ(attribute(assigned.get_organizations(), "default"), "a");
    copy.set_file(L"/imsmanifest.xml", "<broken");
    copy.reread();
    EXPECT_EQ(copy.get_organizations(), nullptr);
}

TEST(KAVModuleManager, RefusesAdditionalRepositoriesByDefault)
{
    struct Manager : kav::KAVModuleManager {
        std::shared_ptr<kav::KAVModule> open_module(const kav::Identifier*) override { return {}; }
        long put_module(const char*, char*, long) override { return -1; }
        long put_module(std::shared_ptr<kav::Stream>) override { return -1; }
        long del_module(const wchar_t*) override { return -1; }
        long del_module(const char*) override { return -1; }
        long check_module_status(const char*) override { return -2; }
        std::shared_ptr<kav::EnumKAVModules> create_enum(std::shared_ptr<kav::KAVMetaData>) override { return {}; }
        void* open_find(const wchar_t*, long) override { return nullptr; }
        void close_find(void*) override { }
        const kav::find_result* next_find(void*) override { return nullptr; }
        const kav::find_result* first_find(void*) override { return nullptr; }
        void set_repository_base(const wchar_t*) override { }
    };
    std::unique_ptr<kav::KAVModuleManager> manager = std::make_unique<Manager>();
    EXPECT_FALSE(manager->add_additional_repository(L"second", L"/tmp/second"));
    EXPECT_FALSE(manager->remove_additional_repository(L"second", L"/tmp/second"));
    EXPECT_FALSE(manager->clear_additional_repository_list());
}

TEST(Identifier, TextFormAndEnd)
{
    kav::Identifier id { L"kav", L"module:1" };
    EXPECT_EQ(id.text(), L"kav:module:1");
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(kav::Identifier {}.empty());
    EXPECT_FALSE((kav::Identifier { L"", L"entry" }.empty()));
}

TEST(XmlDocument, ReadsWellFormedXmlOnly)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* root; // null: no document
    };
    const Case cases[] = {
        { "plain", "<root>text</root>", "root" },
        { "encoding from the declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r\xE9/>", "r\xC3\xA9" },
        { "UTF-16 with a byte-order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "a" },
        { "empty", "", nullptr },
        { "not XML", "just some text", nullptr },
        { "unclosed", "<root><child></root>", nullptr },
        { "two roots", "<a/><b/>", nullptr },
        { "truncated", "<?xml version=\"1.0\"?><root attr=\"", nullptr },
        { "binary", std::string("\x00\x01\x02\xFF\xFE\x00<", 7), nullptr },
        { "unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such\"?><r/>", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<xmlDoc> document = kav::read_xml_document(memory_stream(c.bytes));
        if (!c.root) {
            EXPECT_EQ(document, nullptr);
            continue;
        }
        ASSERT_NE(document, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(document.get())->name), c.root);
    }
    EXPECT_EQ(kav::read_xml_document(nullptr), nullptr);
}

TEST(XmlDocument, ReadsFromTheStreamPosition)
{
    std::shared_ptr<kav::Stream> stream = memory_stream("junk<root/>");
    stream->rseek(4, kav::seek_begin);
    EXPECT_NE(kav::read_xml_document(stream), nullptr);
}

TEST(XmlDocument, AFailingStreamGivesNoDocument)
{
    class Failing : public kav::Stream {
    public:
        char read_byte() override { return 0; }
        std::int16_t read_word() override { return 0; }
        std::int32_t read_dword() override { return 0; }
        std::int64_t read_qword() override { return 0; }
        std::uint64_t read(kav::Stream&, std::uint64_t) override { return 0; }
        std::uint64_t read(void* buffer, std::uint64_t count) override
        {
            if (m_done)
                throw std::runtime_error("read failed");
            m_done = true;
            std::memcpy(buffer, "<root>", std::min<std::uint64_t>(count, 6));
            return std::min<std::uint64_t>(count, 6);
        }
        std::uint64_t write_byte(char) override { return 0; }
        std::uint64_t write_word(std::int16_t) override { return 0; }
        std::uint64_t write_dword(std::int32_t) override { return 0; }
        std::uint64_t write_qword(std::int64_t) override { return 0; }
        std::uint64_t write(const kav::Stream&, std::uint64_t) override { return 0; }
        std::uint64_t write(const void*, std::uint64_t) override { return 0; }
        std::uint64_t size() const override { return 100; }

    private:
        bool m_done = false;
    };
    EXPECT_EQ(kav::read_xml_document(std::make_shared<Failing>()), nullptr);
}

TEST(XmlDocument, NothingOutsideTheDocumentIsLoaded)
{
    std::filesystem::path folder = kav::testing::fresh_folder("entities");
    kav::testing::write_file(folder / "secret.txt", "SECRET");
    kav::testing::write_file(folder / "secret.dtd", "<!ENTITY inner \"SECRET\">");
    const std::string file = "file://" + (folder / "secret.txt").string();
    const std::string dtd = "file://" + (folder / "secret.dtd").string();
    // Each reads without its outside parts: a reference to an entity that
    // stays unknown without them makes the document unreadable.
    struct Case {
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        { "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + file + "\">]><r>&x;</r>", true },
        { "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r>&inner;</r>", false },
        { "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&inner;</r>", true },
        { "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/secret\">]><r>&x;</r>", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::shared_ptr<xmlDoc> document = kav::read_xml_document(memory_stream(c.text));
        ASSERT_EQ(document != nullptr, c.readable);
        if (!document)
            continue;
        xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(document.get()));
        std::string value = content ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
        EXPECT_EQ(value.find("SECRET"), std::string::npos);
    }
}
