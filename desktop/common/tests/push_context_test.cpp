#include "desktop/common/current_directory_guard.h"
#include "desktop/common/push_context.h"

#include "src/tests/blank_module.h"
#include "storage/depot/tests/depot_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace depot_test;
using kav::desktop::PushContext;
using kav::desktop::PushForm;

class PushTest : public DepotTest {
protected:
    /// A package of one module x:entry that requires the given modules.
    fs::path package(const std::string& file, const std::string& entry, std::vector<std::string> requires_ = {})
    {
        Lom lom = simple_lom("x", entry);
        lom.requires_ = std::move(requires_);
        return make_package(file, package_entries(lom));
    }

    bool stored(const std::string& entry) { return open({ L"x", std::wstring(entry.begin(), entry.end()) }) != nullptr; }

    std::string failure(const std::string& module, const std::string& reason)
    {
        return "Ошибка при помещении модуля " + module + " в локальное хранилище" + reason + "\n";
    }

    /// The line for a required module whose package is on no disk.
    std::string missing(const std::string& identifier, const fs::path& base)
    {
        return failure(identifier, " (не найден ни файл " + base.string() + ".kav, ни файл " + base.string() + ".zip)");
    }
};

TEST_F(PushTest, StoresDependencyBesideThePackageAsKavOrZip)
{
    for (const char* extension : { ".kav", ".zip" }) {
        SCOPED_TRACE(extension);
        fs::remove_all(repo() / "db" / "x");
        m_storage = m_plugin.open_storage();
        fs::remove(folder() / "dep.kav");
        fs::remove(folder() / "dep.zip");
        const fs::path main = package("main.kav", "main", { "x:dep" });
        package(std::string("dep") + extension, "dep");

        PushContext context;
        char out[260] = {};
        EXPECT_TRUE(context.PushWithDependencies(&storage(), main.c_str(), out, sizeof(out)));
        EXPECT_EQ(context.error_text(), "");
        EXPECT_STREQ(out, "x:main");
        EXPECT_TRUE(stored("main"));
        EXPECT_TRUE(stored("dep"));
    }
}

TEST_F(PushTest, StoredDependencyIsNotLookedForOnDisk)
{
    fs::create_directories(folder() / "elsewhere");
    const fs::path dep = package("elsewhere/dep.kav", "dep");
    ASSERT_EQ(import(dep), 0);
    // A file beside the package that would fail if it were pushed.
    kav::testing::write_file(folder() / "dep.kav", "not a zip");
    const fs::path main = package("main.kav", "main", { "x:dep" });

    PushContext context;
    EXPECT_TRUE(context.PushWithDependencies(&storage(), main.c_str(), nullptr, 0));
    EXPECT_EQ(context.known_identifiers(), std::vector<std::string> { "x:dep" });
    // Known now: answered without asking a storage that has lost it.
    fs::remove_all(repo() / "db" / "x");
    m_storage = m_plugin.open_storage();
    ASSERT_FALSE(PushContext().IsModuleInStorage(&storage(), "x:dep"));
    EXPECT_TRUE(context.IsModuleInStorage(&storage(), "x:dep"));
}

TEST_F(PushTest, MissingDependencyFailsByForm)
{
    const fs::path main = package("main.kav", "main", { "x:gone" });
    struct Case {
        PushForm form;
        bool main_kept;
    };
    for (const Case& c : { Case { PushForm::Stub, false }, Case { PushForm::ShellVerbs, true } }) {
        SCOPED_TRACE(static_cast<int>(c.form));
        fs::remove_all(repo() / "db" / "x");
        m_storage = m_plugin.open_storage();
        PushContext context(c.form);
        char out[260] = {};
        EXPECT_FALSE(context.PushWithDependencies(&storage(), main.c_str(), out, sizeof(out)));
        EXPECT_EQ(context.error_text(), missing("x:gone", folder() / "gone"));
        EXPECT_EQ(stored("main"), c.main_kept);
    }
}

TEST_F(PushTest, RepeatedFailureIsReportedOnceByTheStubAndEveryTimeByTheVerbs)
{
    const fs::path main = package("main.kav", "main", { "x:b", "x:c" });
    package("b.kav", "b", { "x:gone" });
    package("c.kav", "c", { "x:gone" });
    for (PushForm form : { PushForm::Stub, PushForm::ShellVerbs }) {
        SCOPED_TRACE(static_cast<int>(form));
        fs::remove_all(repo() / "db" / "x");
        m_storage = m_plugin.open_storage();
        PushContext context(form);
        EXPECT_FALSE(context.PushWithDependencies(&storage(), main.c_str(), nullptr, 0));
        const std::string line = missing("x:gone", folder() / "gone");
        EXPECT_EQ(context.error_text(), form == PushForm::Stub ? line : line + line);
    }
}

TEST_F(PushTest, FailedFirstPackageNamesItsFileAndTheCause)
{
    kav::testing::write_file(folder() / "broken.kav", "not a zip");
    const struct {
        fs::path package;
        const char* reason;
    } cases[] = {
        { folder() / "broken.kav", " (ошибка распаковки)" },
        { folder() / "absent.kav", " (файл не найден)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        PushContext context;
        char out[260] = "left";
        EXPECT_FALSE(context.PushWithDependencies(&storage(), c.package.c_str(), out, sizeof(out)));
        EXPECT_EQ(context.error_text(), failure(c.package.string(), c.reason));
        EXPECT_STREQ(out, "left");
    }
    PushContext context;
    EXPECT_FALSE(context.PushWithDependencies(&storage(), "", nullptr, 0));
    EXPECT_EQ(context.error_text(), "");
}

TEST_F(PushTest, IdentifierWithoutColonIsInTheModuleCatalog)
{
    ASSERT_EQ(import(make_package("bare.kav", package_entries(simple_lom("x-kav-module", "bare")))), 0);
    PushContext context;
    EXPECT_FALSE(context.IsModuleInStorage(&storage(), "x:bare"));
    EXPECT_TRUE(context.IsModuleInStorage(&storage(), "bare"));
    EXPECT_FALSE(context.IsModuleInStorage(&storage(), "nothing"));
    EXPECT_EQ(context.known_identifiers(), std::vector<std::string> { "bare" });
}

TEST_F(PushTest, BareFileNameFindsDependenciesInTheCurrentFolder)
{
    package("main.kav", "main", { "x:dep" });
    package("dep.kav", "dep");
    PushContext context;
    EXPECT_TRUE(context.PushWithDependencies(&storage(), "main.kav", nullptr, 0));
    EXPECT_TRUE(stored("dep"));
}

TEST_F(PushTest, EntriesThatAreNoPlainNamesAreNotLookedFor)
{
    fs::create_directories(folder() / "pkg" / "a");
    const fs::path main = package("pkg/main.kav", "main", { "x:../evil", "x:a/b", "x:.." });
    package("evil.kav", "evil");
    package("pkg/a/b.kav", "b");
    PushContext context;
    char out[260] = {};
    EXPECT_FALSE(context.PushWithDependencies(&storage(), main.c_str(), out, sizeof(out)));
    const std::string base = (folder() / "pkg").string() + "/";
    const std::string reason = " (имя модуля не может быть именем файла)";
    EXPECT_EQ(context.error_text(), failure("x:..", reason) + failure("x:a/b", reason) + failure("x:../evil", reason));
    EXPECT_FALSE(stored("evil"));
    EXPECT_FALSE(stored("b"));
    EXPECT_FALSE(stored("main"));
}

TEST_F(PushTest, PackageHoldingAnotherModuleEndsThePush)
{
    // loop.kav holds x:other, which requires x:loop again.
    const fs::path main = package("main.kav", "main", { "x:loop" });
    package("loop.kav", "other", { "x:loop" });
    PushContext context;
    EXPECT_FALSE(context.PushWithDependencies(&storage(), main.c_str(), nullptr, 0));
    EXPECT_EQ(context.error_text(), failure("x:loop", " (пакет " + (folder() / "loop").string() + " содержит другой модуль)"));
}

/// A storage whose put_module answers by file name: "main.kav" stores x:main,
/// which requires the given modules; "<n>.kav" answers -n. It counts the
/// modules it is asked to open.
class AnsweringStorage final : public kav::KAVModuleManager {
public:
    explicit AnsweringStorage(std::vector<std::string> relations)
        : m_relations(std::move(relations))
    {
        for (const std::string& relation : m_relations)
            m_list.push_back(relation.c_str());
        m_list.push_back(nullptr);
    }

    std::shared_ptr<kav::KAVModule> open_module(const kav::Identifier* id) override
    {
        ++opened;
        if (id->entry != L"main")
            return {};
        return std::make_shared<Main>(m_list.data());
    }
    long put_module(const char* path, char* out, long) override
    {
        const std::string name = fs::path(path).filename().string();
        if (name == "main.kav") {
            std::strcpy(out, "x:main");
            return 0;
        }
        return -std::stol(name);
    }
    long put_module(std::shared_ptr<kav::Stream>) override { return -2; }
    long del_module(const wchar_t*) override { return 0; }
    long del_module(const char* id) override
    {
        deleted = id;
        return 0;
    }
    long check_module_status(const char*) override { return 0; }
    std::shared_ptr<kav::EnumKAVModules> create_enum(std::shared_ptr<kav::KAVMetaData>) override { return {}; }
    void* open_find(const wchar_t*, long) override { return nullptr; }
    void close_find(void*) override { }
    const kav::find_result* next_find(void*) override { return nullptr; }
    const kav::find_result* first_find(void*) override { return nullptr; }
    void set_repository_base(const wchar_t*) override { }

    std::string deleted;
    std::size_t opened = 0;

private:
    class Main final : public kav::testing::BlankModule {
    public:
        explicit Main(const char** relations)
            : m_relations(relations)
        {
        }
        const char** get_relations(long) override { return m_relations; }

    private:
        const char** m_relations;
    };

    std::vector<std::string> m_relations;
    std::vector<const char*> m_list;
};

TEST(PushReasons, EachFailureNamesItsModuleAndReason)
{
    const fs::path folder = kav::testing::fresh_folder("reasons");
    for (const char* file : { "2.kav", "2.zip", "3.kav", "7.kav", "10.kav", "11.kav", "12.kav", "13.kav" })
        kav::testing::write_file(folder / file, "x");
    AnsweringStorage storage({ "x:2", "x:3", "x:10", "x:11", "x:12", "x:13", "x:7" });
    PushContext context;
    char out[260] = {};
    EXPECT_FALSE(context.PushWithDependencies(&storage, (folder / "main.kav").c_str(), out, sizeof(out)));
    auto line = [&](const std::string& file, const std::string& reason) {
        const std::string module = "x:" + fs::path(file).stem().string();
        return "Ошибка при помещении модуля " + module + " из файла " + (folder / file).string()
            + " в локальное хранилище" + reason + "\n";
    };
    EXPECT_EQ(context.error_text(),
        line("7.kav", " (код ошибки -7)") + line("13.kav", " (не достаточно места на диске)")
            + line("12.kav", " (ошибка при регистрации в ЛХ)") + line("11.kav", " (ошибка при копировании файла)")
            + line("10.kav", " (невозможно удалить старую версию модуля)") + line("3.kav", " (ошибка в метаданных)")
            // -2 tries the ".zip" file, which answers -2 as well.
            + line("2.zip", " (ошибка распаковки)"));
    EXPECT_EQ(storage.deleted, "x:main");
}

TEST(PushReasons, ARecordRequiringTooManyModulesIsRefusedUnread)
{
    // Distinct missing modules: each gets its own line, found without
    // searching the text; past the cap the record is refused before any
    // module it names is looked for.
    const std::size_t cap = kav::desktop::max_required_modules;
    for (const std::size_t count : { cap, cap + 1, std::size_t { 20000 } }) {
        SCOPED_TRACE(count);
        std::vector<std::string> relations;
        for (std::size_t i = 0; i < count; ++i)
            relations.push_back("x:missing-" + std::to_string(i));
        AnsweringStorage storage(relations);
        PushContext context;
        EXPECT_FALSE(context.PushWithDependencies(&storage, "/nowhere/main.kav", nullptr, 0));
        const std::string& text = context.error_text();
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        if (count <= cap) {
            EXPECT_EQ(lines, count);
            EXPECT_EQ(storage.opened, count + 1);
            EXPECT_NE(text.find("x:missing-0 "), std::string::npos);
            EXPECT_NE(text.find("x:missing-" + std::to_string(count - 1) + " "), std::string::npos);
        } else {
            EXPECT_EQ(text,
                "Ошибка при открытии модуля x:main (требует более " + std::to_string(cap) + " модулей)\n");
            EXPECT_EQ(storage.opened, 1u);
        }
    }
}

TEST(DesktopFiles, GuardAndFileTest)
{
    const fs::path folder = kav::testing::fresh_folder("guard");
    fs::create_directories(folder / "sub");
    kav::testing::write_file(folder / "sub" / "file.plg", "x");
    const fs::path before = fs::current_path();
    {
        kav::desktop::CurrentDirectoryGuard guard((folder / "sub" / "file.plg").c_str());
        EXPECT_EQ(fs::current_path(), folder / "sub");
        EXPECT_TRUE(kav::desktop::IsExistingFile("file.plg"));
        EXPECT_TRUE(kav::desktop::IsExistingFile(L"file.plg"));
        EXPECT_FALSE(kav::desktop::IsExistingFile("."));
        EXPECT_FALSE(kav::desktop::IsExistingFile("missing"));
    }
    EXPECT_EQ(fs::current_path(), before);
}

}
