#include "file_fixture.h"

#include "src/metadata.h"
#include "src/rtl/unicode.h"

#include <sys/stat.h>

using namespace file_test;

namespace {

using FileModuleTest = FileTest;

TEST_F(FileModuleTest, StreamsReadFilesInsideTheModuleOnly)
{
    std::shared_ptr<kav::KAVModule> module = stored_module();
    ASSERT_TRUE(module);
    const fs::path base = module_folder("cat", "mod");
    put_file(base / "картинки" / "файл.txt", "non-ASCII");
    put_file(base / "empty.bin", "");
    // Files beside and above the module folder that no path may reach.
    put_file(module_folder("cat", "other"), "secret of another module");
    put_file(folder() / "outside.txt", "secret");

    struct Case {
        const wchar_t* path;
        std::optional<std::string> content; // no value: no stream
        fs::path file;                      // the stream's name
    };
    const std::string manifest_text = read_file(base / "imsmanifest.xml");
    const Case cases[] = {
        { L"/imsmanifest.xml", manifest_text, base / "imsmanifest.xml" },
        { L"imsmanifest.xml", manifest_text, base / "imsmanifest.xml" },
        { L"\\imsmanifest.xml", manifest_text, base / "imsmanifest.xml" },
        { L"images\\a.png", png_bytes, base / "images/a.png" },
        { L"images//a.png", png_bytes, base / "images/a.png" },
        { L"./images/./a.png", png_bytes, base / "images/a.png" },
        { L"images/sub/../a.png", png_bytes, base / "images/a.png" },
        { L"картинки/файл.txt", "non-ASCII", base / "картинки/файл.txt" },
        { L"empty.bin", "", base / "empty.bin" },
        { L"images/", "", {} },
        { L"images\\sub\\", "", {} },
        { L"/", "", {} },
        { L"images", std::nullopt, {} },
        { L"images/a.png/", std::nullopt, {} },
        { L"missing.png", std::nullopt, {} },
        { L"missing/", std::nullopt, {} },
        { L"", std::nullopt, {} },
        { L"../other", std::nullopt, {} },
        { L"..\\other", std::nullopt, {} },
        { L"/../other", std::nullopt, {} },
        { L"images/../../other", std::nullopt, {} },
        { L"images/../../../../outside.txt", std::nullopt, {} },
        { L"../", std::nullopt, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.path));
        std::shared_ptr<kav::Stream> stream = module->open_stream(c.path);
        ASSERT_EQ(stream != nullptr, c.content.has_value());
        if (!stream)
            continue;
        EXPECT_EQ(stream->size(), c.content->size());
        EXPECT_EQ(read_stream(*stream), *c.content);
        if (!c.file.empty()) {
            EXPECT_EQ(stream->name(), kav::from_utf8(c.file.lexically_normal().string()));
        }
    }
    EXPECT_FALSE(module->open_stream(nullptr));
}

TEST_F(FileModuleTest, OnlyRegularFilesAreOpened)
{
    std::shared_ptr<kav::KAVModule> module = stored_module();
    ASSERT_TRUE(module);
    const fs::path base = module_folder("cat", "mod");
    // A pipe nobody writes to, and a link to it: opening either would wait for ever.
    ASSERT_EQ(mkfifo((base / "pipe").c_str(), 0600), 0);
    fs::create_symlink(base / "pipe", base / "link-to-pipe");
    fs::create_symlink(base / "scene.xml", base / "link-to-scene");
    const std::optional<int> opened = run_bounded(
        [&] {
            return (module->open_stream(L"pipe") ? 1 : 0) + (module->open_stream(L"link-to-pipe") ? 2 : 0)
                + (module->open_stream(L"link-to-scene") ? 4 : 0)
                + (module->extract(L"pipe", (folder() / "out").wstring().c_str()) != 0 ? 8 : 0);
        },
        20);
    ASSERT_TRUE(opened) << "opening a pipe did not end in time";
    EXPECT_EQ(*opened, 4) << "only the link to a regular file opens";
}

// Unpacked archives and checkouts keep symbolic links: a link is followed only
// while it stays inside the module folder, whoever asks (a reader, a writer,
// an extraction, a full path).
TEST_F(FileModuleTest, LinksLeadingOutOfTheModuleFolderAreRefused)
{
    std::shared_ptr<kav::KAVModule> module = stored_module();
    ASSERT_TRUE(module);
    const fs::path base = module_folder("cat", "mod");
    put_file(folder() / "outside" / "secret.txt", "secret");
    fs::create_symlink(folder() / "outside" / "secret.txt", base / "leak.txt");
    fs::create_directory_symlink(folder() / "outside", base / "up");
    fs::create_directory_symlink("../../../..", base / "images" / "climb");
    fs::create_symlink(folder() / "outside" / "planted.txt", base / "dangling.txt");
    fs::create_symlink("images/a.png", base / "same.png");
    fs::create_directory_symlink("images/sub", base / "sub-link");
    const std::wstring source = kav::from_utf8((folder() / "outside" / "secret.txt").string());

    struct Case {
        const wchar_t* path;
        bool inside;
    };
    const Case cases[] = {
        { L"leak.txt", false },
        { L"up/secret.txt", false },
        { L"up/", false },
        { L"images/climb/outside/secret.txt", false },
        { L"dangling.txt", false },
        { L"same.png", true },
        { L"sub-link/b.png", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kav::to_utf8(c.path));
        EXPECT_EQ(module->open_stream(c.path) != nullptr, c.inside);
        EXPECT_EQ(module->get_full_resourse_path(c.path).empty(), !c.inside);
    }
    EXPECT_EQ(module->insert_file(source.c_str(), L"dangling.txt"), 0);
    EXPECT_EQ(module->insert_file(source.c_str(), L"up/copy.txt"), 0);
    EXPECT_FALSE(fs::exists(folder() / "outside" / "planted.txt"));
    EXPECT_FALSE(fs::exists(folder() / "outside" / "copy.txt"));
    const fs::path destination = folder() / "out";
    fs::create_directories(destination);
    EXPECT_EQ(module->extract(L"up", kav::from_utf8(destination.string()).c_str()), 0);
    EXPECT_EQ(module->extract(L"leak.txt", kav::from_utf8((destination / "leak.txt").string()).c_str()), 0);
    EXPECT_TRUE(files_below(destination).empty());
    EXPECT_EQ(read_file(folder() / "outside" / "secret.txt"), "secret");
}

TEST_F(FileModuleTest, MetadataComesFromTheFirstSourceThatHasIt)
{
    const std::string tech = "<tech-data><size>3</size></tech-data>";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::wstring entry; // empty: no metadata
    };
    const Case cases[] = {
        { "inline record",
            { { "imsmanifest.xml", manifest_with("cat", "inline") }, { "META-INF/manifest.xml", lom_document("cat", "meta-inf") } },
            L"inline" },
        { "record in a file the manifest names",
            { { "imsmanifest.xml", manifest("<adlcp:location>meta/lom.xml</adlcp:location>") },
                { "meta/lom.xml", lom_document("cat", "located") },
                { "META-INF/manifest.xml", lom_document("cat", "meta-inf") } },
            L"located" },
        { "malformed manifest falls back to META-INF",
            { { "imsmanifest.xml", "<manifest" }, { "META-INF/manifest.xml", lom_document("cat", "meta-inf") } },
            L"meta-inf" },
        { "no manifest", { { "META-INF/manifest.xml", lom_document("cat", "meta-inf") } }, L"meta-inf" },
        { "nothing", { { "scene.xml", "<scene/>" } }, L"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = module_folder("cat", c.name);
        for (const auto& [name, content] : c.files)
            put_file(base / name, content);
        std::shared_ptr<kav::KAVModule> module = open({ L"cat", kav::from_utf8(c.name) });
        ASSERT_TRUE(module);
        EXPECT_EQ(module->get_identifier(0).entry, c.entry);
        EXPECT_EQ(module->metadata() != nullptr, !c.entry.empty());
        EXPECT_EQ(module->open_metadata() != nullptr, !c.entry.empty());
        EXPECT_EQ(module->get_error_code(), kav::module_no_error);
        EXPECT_EQ(module->get_organizations() != nullptr, c.files.count("imsmanifest.xml") && c.files.at("imsmanifest.xml") != "<manifest");
        EXPECT_FALSE(module->open_tech_data());
        put_file(base / "META-INF" / "tech-data.xml", tech);
        std::shared_ptr<kav::Stream> tech_data = module->open_tech_data();
        ASSERT_TRUE(tech_data);
        EXPECT_EQ(read_stream(*tech_data), tech);
    }
}

TEST_F(FileModuleTest, RelationsAreTheMetadatasOwn)
{
    const fs::path base = module_folder("cat", "mod");
    // The second relation names a module nested in this folder; it is reported all the same.
    put_file(base / "imsmanifest.xml", manifest_with("cat", "mod", { "cat:other", "inner:nested" }));
    put_file(base / "inner" / "nested" / "META-INF" / "manifest.xml", lom_document("inner", "nested"));
    make_module(module_folder("cat", "alone"), "cat", "alone");

    std::shared_ptr<kav::KAVModule> module = open({ L"cat", L"mod" });
    ASSERT_TRUE(module);
    const char** narrow = module->get_relations(0);
    ASSERT_TRUE(narrow);
    std::vector<std::string> texts;
    for (; *narrow; ++narrow)
        texts.emplace_back(*narrow);
    EXPECT_EQ(texts, (std::vector<std::string> { "cat:other", "inner:nested" }));
    const wchar_t** wide = module->get_relationsW(0);
    ASSERT_TRUE(wide);
    std::vector<std::wstring> wide_texts;
    for (; *wide; ++wide)
        wide_texts.emplace_back(*wide);
    EXPECT_EQ(wide_texts, (std::vector<std::wstring> { L"cat:other", L"inner:nested" }));

    fs::create_directories(module_folder("cat", "bare"));
    std::shared_ptr<kav::KAVModule> bare = open({ L"cat", L"bare" });
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->get_relations(0), nullptr);
    EXPECT_EQ(bare->get_relationsW(0), nullptr);
}

TEST_F(FileModuleTest, FullPathsStayInsideTheModule)
{
    std::shared_ptr<kav::KAVModule> module = stored_module();
    ASSERT_TRUE(module);
    const std::wstring base = kav::from_utf8(module_folder("cat", "mod").string());
    const std::pair<const wchar_t*, std::wstring> cases[] = {
        { L"images/a.png", base + L"/images/a.png" },
        { L"/images/a.png", base + L"/images/a.png" },
        { L"\\images\\a.png", base + L"/images/a.png" },
        { L"images/new.png", base + L"/images/new.png" },
        { L"images/", base + L"/images/" },
        { L"images/sub/../a.png", base + L"/images/a.png" },
        { L"", base },
        { L"../other/x.png", L"" },
        { L"images/../../other", L"" },
        { L"..\\..\\..\\etc\\passwd", L"" },
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(kav::to_utf8(path));
        EXPECT_EQ(module->get_full_resourse_path(path), expected);
    }
    EXPECT_EQ(module->get_full_resourse_path(nullptr), base);
}

TEST_F(FileModuleTest, InsertCopiesIntoExistingFolders)
{
    std::shared_ptr<kav::KAVModule> module = stored_module();
    ASSERT_TRUE(module);
    const fs::path base = module_folder("cat", "mod");
    const std::string content(10000, 'n');
    put_file(folder() / "source.png", content);
    put_file(folder() / "empty-source", "");
    // Writes into this link end on a full device.
    fs::create_symlink("/dev/full", base / "images" / "full.png");
    const std::wstring source = kav::from_utf8((folder() / "source.png").string());

    struct Case {
        const char* name;
        std::wstring file;
        const wchar_t* path;
        long result;
        fs::path written; // where the content lands
        std::string content = {};
    };
    const Case cases[] = {
        { "into a subfolder", source, L"images/new.png", 1, base / "images" / "new.png", content },
        { "over a module file", source, L"images\\a.png", 1, base / "images" / "a.png", content },
        { "with a leading separator", source, L"/top.png", 1, base / "top.png", content },
        { "empty file", kav::from_utf8((folder() / "empty-source").string()), L"empty.png", 1, base / "empty.png", "" },
        { "module file onto itself", kav::from_utf8((base / "scene.xml").string()), L"scene.xml", 1, base / "scene.xml",
            "<scene><image src=\"images/a.png\"/></scene>" },
        { "missing subfolder", source, L"new/a.png", 0, {} },
        { "missing source", kav::from_utf8((folder() / "missing").string()), L"x.png", 0, {} },
        { "source is a folder", kav::from_utf8(folder().string()), L"x.png", 0, {} },
        { "empty source name", L"", L"x.png", 0, {} },
        { "empty path", source, L"", 0, {} },
        { "path climbing out", source, L"../evil.png", 0, {} },
        { "path climbing out with '\\'", source, L"images\\..\\..\\evil.png", 0, {} },
        { "full device", source, L"images/full.png", 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(base / "images" / "new.png");
        std::vector<std::string> before = files_below(folder());
        EXPECT_EQ(module->insert_file(c.file.c_str(), c.path), c.result);
        if (!c.written.empty()) {
            EXPECT_EQ(read_file(c.written), c.content);
            continue;
        }
        std::vector<std::string> after = files_below(folder());
        // A failed write leaves no partial file (the link to the device goes with it).
        std::erase(before, std::string("repo/db/cat/mod/images/full.png"));
        EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()));
        EXPECT_FALSE(fs::exists(module_folder("cat", "evil.png")));
        EXPECT_FALSE(fs::exists(base / "new"));
    }
    EXPECT_EQ(module->insert_file(nullptr, L"a"), 0);
    EXPECT_EQ(module->insert_file(source.c_str(), nullptr), 0);
    EXPECT_EQ(read_file(base / "images" / "a.png"), content);
}

TEST_F(FileModuleTest, ExtractCopiesFilesAndFolders)
{
    std::shared_ptr<kav::KAVModule> module = stored_module();
    ASSERT_TRUE(module);
    put_file(folder() / "outside" / "secret.txt", "secret");
    const std::vector<std::string> image_files = { "a.png", "sub", "sub/b.png" };

    struct Case {
        const char* name;
        const wchar_t* source;
        long result;
        std::vector<std::string> files; // below the destination folder
    };
    const Case cases[] = {
        { "folder", L"images", 3, image_files },
        { "folder with '/'", L"images/", 3, image_files },
        { "folder with '\\'", L"images\\", 3, image_files },
        { "folder with a leading '/'", L"/images", 3, image_files },
        { "subfolder", L"images/sub", 1, { "b.png" } },
        { "whole module", L"/", 8,
            { "META-INF", "META-INF/tech-data.xml", "images", "images/a.png", "images/sub", "images/sub/b.png",
                "imsmanifest.xml", "scene.xml" } },
        { "missing", L"nothing", 0, {} },
        { "empty", L"", 0, {} },
        { "climbing out", L"../../../../outside", 0, {} },
        { "climbing out with '\\'", L"images\\..\\..\\..\\..\\..\\outside\\", 0, {} },
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = folder() / ("out" + std::to_string(serial++));
        fs::create_directories(destination);
        EXPECT_EQ(module->extract(c.source, kav::from_utf8(destination.string()).c_str()), c.result);
        EXPECT_EQ(files_below(destination), c.files);
    }
    EXPECT_EQ(read_file(folder() / "out0" / "sub" / "b.png"), "b-bytes");
    EXPECT_EQ(read_file(folder() / "out0" / "a.png"), png_bytes);

    // One file lands at the destination's own name.
    const fs::path single = folder() / "single.png";
    EXPECT_EQ(module->extract(L"images/a.png", kav::from_utf8(single.string()).c_str()), 1);
    EXPECT_EQ(read_file(single), png_bytes);
    EXPECT_EQ(module->extract(L"images/a.png", kav::from_utf8((folder() / "no" / "x.png").string()).c_str()), 0);
    EXPECT_EQ(module->extract(L"images/a.png", L""), 0);
    EXPECT_EQ(module->extract(nullptr, L"x"), 0);
    EXPECT_EQ(module->extract(L"images", nullptr), 0);
}

TEST_F(FileModuleTest, ExtractDoesNotFollowLinkedFolders)
{
    std::shared_ptr<kav::KAVModule> module = stored_module();
    ASSERT_TRUE(module);
    const fs::path base = module_folder("cat", "mod");
    fs::create_directory_symlink("..", base / "images" / "up");
    fs::create_directory_symlink(folder(), base / "images" / "test-folder");
    const fs::path destination = folder() / "out";
    fs::create_directories(destination);
    EXPECT_EQ(module->extract(L"images", kav::from_utf8(destination.string()).c_str()), 3);
    EXPECT_EQ(files_below(destination), (std::vector<std::string> { "a.png", "sub", "sub/b.png" }));
}

}
