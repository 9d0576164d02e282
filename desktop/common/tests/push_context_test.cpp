#include "desktop/common/current_directory_guard.h"
#include "desktop/common/push_context.h"

#include "src/tests/blank_module.h"
#include "storage/depot/tests/depot_fixture.h"

#include <gtest/gtest.h>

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

    std::string failure(const fs::path& path, const std::string& reason = "")
    {
        return "Ошибка при помещении модуля " + path.string() + " в локальное хранилище" + reason + "\n";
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
        const std::string reason = c.form == PushForm::Stub ? "" : " (возможно диск полон)";
        EXPECT_EQ(context.error_text(), failure(folder() / "gone.zip", reason));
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
        const std::string line = failure(folder() / "gone.zip", form == PushForm::Stub ? "" : " (возможно диск полон)");
        EXPECT_EQ(context.error_text(), form == PushForm::Stub ? line : line + line);
    }
}

TEST_F(PushTest, FailedFirstPackageGivesAnEmptyText)
{
    kav::testing::write_file(folder() / "broken.kav", "not a zip");
    PushContext context;
    char out[260] = "left";
    EXPECT_FALSE(context.PushWithDependencies(&storage(), (folder() / "broken.kav").c_str(), out, sizeof(out)));
    EXPECT_FALSE(context.PushWithDependencies(&storage(), "", out, sizeof(out)));
    EXPECT_EQ(context.error_text(), "");
    EXPECT_STREQ(out, "left");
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
    EXPECT_EQ(context.error_text(),
        failure(base + "...zip") + failure(base + "a/b.zip") + failure(base + "../evil.zip"));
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
    EXPECT_EQ(context.error_text(), failure(folder() / "loop.kav"));
}

/// A storage whose put_module answers by file name: "main.kav" stores x:main,
/// which requires modules "x:<n>"; "<n>.kav" answers -n.
class AnsweringStorage final : public kav::KAVModuleManager {
public:
    std::shared_ptr<kav::KAVModule> open_module(const kav::Identifier* id) override
    {
        if (id->entry != L"main")
            return {};
        return std::make_shared<Main>();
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

private:
    class Main final : public kav::testing::BlankModule {
    public:
        const char** get_relations(long) override
        {
            static const char* s_relations[] = { "x:2", "x:3", "x:10", "x:11", "x:12", "x:13", "x:7", nullptr };
            return s_relations;
        }
    };
};

TEST(PushReasons, EachFailureNamesItsReason)
{
    AnsweringStorage storage;
    PushContext context;
    char out[260] = {};
    EXPECT_FALSE(context.PushWithDependencies(&storage, "/m/main.kav", out, sizeof(out)));
    auto line = [](const std::string& path, const std::string& reason) {
        return "Ошибка при помещении модуля /m/" + path + " в локальное хранилище" + reason + "\n";
    };
    EXPECT_EQ(context.error_text(),
        line("7.kav", "") + line("13.kav", " (не достаточно места на диске)")
            + line("12.kav", " (ошибка при регистрации в ЛХ)") + line("11.kav", " (ошибка при копировании файла)")
            + line("10.kav", " (невозможно удалить старую версию модуля)") + line("3.kav", " (ошибка в метаданных)")
            // -2 tries the ".zip" file, which answers -2 as well.
            + line("2.zip", " (ошибка распаковки)"));
    EXPECT_EQ(storage.deleted, "x:main");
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
