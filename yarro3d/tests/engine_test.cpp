/*
 * Checks how the root object creates, finds and destroys engines on host devices, and what the
 * global accessors return meanwhile. Engines are kept under their device pointer, and at most one
 * of them is current. The accessors follow that current engine and give null once it is gone.
 * Further tests cover host-supplied resource libraries and the configuration file, whose flags are
 * read while an engine is being created and show up in the statistics.
 */
#include "engine_fixture.h"

#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/file.h"

using namespace yarro3d_test;

namespace {

TEST_F(EngineTest, CreateKeepsOneEnginePerDevice)
{
    IDirect3DDevice8* device = make_device();
    const ULONG before = references(device);
    yarro3d::engine* e = root()->create_engine(device, 5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(references(device), before + 1);
    // Asking again for the same device returns the existing engine and ignores the new user word,
    // so 5 stays and 9 is lost. The reference count above shows that the engine holds one
    // reference to its device.
    EXPECT_EQ(root()->create_engine(device, 9), e);
    EXPECT_EQ(e->get_user_word(), 5u);
    EXPECT_EQ(e->self(), e);
    EXPECT_EQ(root()->get_current_engine(), e);
    EXPECT_EQ(root()->self(), root());
    EXPECT_NE(get_ireslib(), nullptr);
    ASSERT_NE(get_statistic(), nullptr);
    EXPECT_EQ(get_statistic()->faces, 0);

    // The key of a host engine is its device pointer taken as an integer.
    EXPECT_TRUE(root()->destroy_engine_by_key(reinterpret_cast<uintptr_t>(device)));
    EXPECT_EQ(root()->get_current_engine(), nullptr);
    EXPECT_EQ(get_ireslib(), nullptr);
    EXPECT_EQ(get_statistic(), nullptr);
    EXPECT_EQ(references(device), before);
}

TEST_F(EngineTest, NullDeviceCreatesNothing)
{
    EXPECT_EQ(root()->create_engine(nullptr, 1), nullptr);
    EXPECT_EQ(root()->get_current_engine(), nullptr);
    EXPECT_EQ(get_ireslib(), nullptr);
}

TEST_F(EngineTest, TheFirstEngineStaysCurrentAndNoneIsPromoted)
{
    IDirect3DDevice8* first_device = make_device();
    IDirect3DDevice8* second_device = make_device();
    yarro3d::engine* first = root()->create_engine(first_device, 1);
    yarro3d::engine* second = root()->create_engine(second_device, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(root()->get_current_engine(), first);

    // An unknown key is still reported as success, so the result doesn't tell whether an engine
    // was destroyed.
    EXPECT_TRUE(root()->destroy_engine_by_key(0x1234));
    EXPECT_EQ(root()->get_current_engine(), first);

    EXPECT_TRUE(root()->destroy_engine(first));
    EXPECT_EQ(root()->get_current_engine(), nullptr);
    EXPECT_EQ(get_ireslib(), nullptr);
    // The remaining engine is still kept under its device.
    EXPECT_EQ(root()->create_engine(second_device, 7), second);
    // Finding an existing engine doesn't make it current, even when no other is. Creating a new
    // one does, as the third device shows.
    EXPECT_EQ(root()->get_current_engine(), nullptr);

    IDirect3DDevice8* third_device = make_device();
    yarro3d::engine* third = root()->create_engine(third_device, 3);
    EXPECT_EQ(root()->get_current_engine(), third);
}

TEST_F(EngineTest, DestroyingTheApplicationObjectDestroysEveryEngine)
{
    IDirect3DDevice8* device = make_device();
    const ULONG before = references(device);
    ASSERT_NE(root()->create_engine(device, 1), nullptr);
    {
        // Lives just for this block; its destructor at the closing brace destroys the engine and
        // so gives back the device reference.
        CCYarro3DApp app;
    }
    EXPECT_EQ(root()->get_current_engine(), nullptr);
    EXPECT_EQ(references(device), before);
}

/// A library over one folder that notes its own destruction.
class FolderLibrary : public yarro3d::resource_library {
public:
    // The destructor writes through the pointer, so the flag must outlive the library.
    FolderLibrary(fs::path folder, bool* destroyed)
        : m_folder(std::move(folder))
        , m_destroyed(destroyed)
    {
    }
    ~FolderLibrary() override { *m_destroyed = true; }

    yarro3d::ifile* open(const char* name) override
    {
        ++opened;
        // The joined path is a temporary that lives until this call returns, so the name must not
        // be kept beyond it.
        return resource_library::open((m_folder / name).c_str());
    }

    int opened = 0;

private:
    fs::path m_folder;
    bool* m_destroyed;
};

TEST_F(EngineTest, TheEngineNeverFreesAHostLibrary)
{
    IDirect3DDevice8* device = make_device();
    yarro3d::engine* e = root()->create_engine(device, 1);
    ASSERT_NE(e, nullptr);
    write_file(m_folder / "pairs.txt", "a = 1\n");

    bool first_destroyed = false;
    bool second_destroyed = false;
    auto* first = new FolderLibrary(m_folder, &first_destroyed);
    auto* second = new FolderLibrary(m_folder, &second_destroyed);
    e->set_reslibrary(first);
    EXPECT_EQ(get_ireslib(), first);
    std::vector<CComString> keys;
    std::vector<CComString> values;
    // Takes no library argument: the file is opened through the current engine's library, which is
    // why a bare name is found in the test folder and the counter goes up.
    EXPECT_TRUE(yarro3d::read_key_value_file("pairs.txt", keys, values));
    EXPECT_EQ(first->opened, 1);

    e->set_reslibrary(second);
    EXPECT_FALSE(first_destroyed);
    EXPECT_EQ(get_ireslib(), second);
    root()->destroy_engine(e);
    EXPECT_FALSE(second_destroyed);
    // Neither replacing the library nor destroying the engine freed it, so the test still owns
    // both.
    delete first;
    delete second;
}

TEST_F(EngineTest, ConfigurationFile)
{
    // Null content means that no file is written.
    struct Case {
        const char* name;
        const char* content;
        uint32_t flags;
    };
    // Turning collisions off sets 0x1 and gravity off 0x2; the four draw switches add 0x3C, which
    // makes 0x3E. Keys and values match in any case, but a blank after the value spoils the match.
    // A first line without an equals sign makes the whole file count for nothing.
    const Case cases[] = {
        { "missing", nullptr, 0 },
        { "collisions off", "collisions = false\n", 0x1 },
        { "capitals", "COLLISIONS = FALSE\n", 0x1 },
        { "trailing blank", "collisions = false \n", 0 },
        { "every bit", "gravity=false\r\ndraw_aabb = true\ndraw_bbox=true\ndraw_oobb=true\ndraw_worldbounds=true", 0x3E },
        { "first line without '='", "[yarro3d]\ncollisions = false\n", 0 },
        { "comments and other keys", "# c\nspeed = 3\n\ncollisions = false\n", 0x1 },
        { "other values", "collisions = true\ngravity = no\n", 0 },
    };
    IDirect3DDevice8* device = make_device();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_folder / "yarro3d.cfg");
        if (c.content)
            write_file(m_folder / "yarro3d.cfg", c.content);
        // Each case needs a new engine. Were the last one left alive, this call would return it
        // and the new file would not be read.
        ASSERT_NE(root()->create_engine(device, 1), nullptr);
        EXPECT_EQ(get_statistic()->flags, c.flags);
        root()->destroy_engine_by_key(reinterpret_cast<uintptr_t>(device));
    }
}

TEST_F(EngineTest, ConfigurationComesFromTheSettingsFolder)
{
    // SetUp has set this variable, and it must go for the lookup to reach the settings folder.
    unsetenv("KAV_YARRO3D_CONFIG");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv runs, because the pointer from getenv may not stay valid once the
    // environment changes.
    const std::string old = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
    fs::create_directories(m_folder / "kavelin");
    write_file(m_folder / "kavelin" / "yarro3d.cfg", "gravity = false\n");
    IDirect3DDevice8* device = make_device();
    ASSERT_NE(root()->create_engine(device, 1), nullptr);
    EXPECT_EQ(get_statistic()->flags, 0x2u);
    if (saved)
        setenv("XDG_CONFIG_HOME", old.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
