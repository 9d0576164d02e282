#include "src/rm/tests/render_manager_fixture.h"
#include "platform/win32/library.h"
#include "platform/win32/registry.h"
#include "src/rm/image.h"
#include "src/rm/object3d.h"
#include "src/rm/plugin_library.h"
#include "src/rm/plugin_object.h"
#include "src/rtl/unicode.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/tests/test_folder.h"
#include "src/zel/il/tests/image_files.h"
#include "yarro3d/core/interfaces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

using namespace rm_test;
using plix_test::TestPlacement;
using plix_test::TestSource;

std::string file_bytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string digest_of(const std::string& bytes)
{
    return rm::sha256_hex({ reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() });
}

/// Puts the digest on the user's list of trusted plug-ins.
void trust(const std::string& bytes, HKEY root = HKEY_CURRENT_USER)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, rm::trusted_plugins_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::string digest = digest_of(bytes);
    // Upper case and a trailing blank are read as the same digest.
    std::string stored = digest + " ";
    for (char& c : stored)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(RegSetValueExA(key, ("entry " + digest.substr(0, 8)).c_str(), 0, REG_SZ,
                  reinterpret_cast<const BYTE*>(stored.c_str()), static_cast<DWORD>(stored.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

/// The media's plug-in channel: a text, and the calls it gets.
class TestChannel final : public plix::plixIChannel {
public:
    ~TestChannel() = default;
    const wchar_t* text() override { return has_text ? words.c_str() : nullptr; }
    long call(std::intptr_t a, std::intptr_t b, std::intptr_t c) override
    {
        calls.push_back({ a, b, c });
        return answer;
    }

    bool has_text = false;
    std::wstring words;
    long answer = 0;
    std::vector<std::array<std::intptr_t, 3>> calls;
};

/// The module holds a picture, the three test plug-in libraries and a copy of
/// one of them changed in one byte.
class ContentPlugin : public RenderManager {
protected:
    ContentPlugin()
    {
        m_controller = file_bytes(RM_TEST_CONTENT_CONTROLLER);
        m_plain = file_bytes(RM_TEST_CONTENT_PLAIN);
        m_nobase = file_bytes(RM_TEST_CONTENT_NOBASE);
        m_changed = m_controller;
        // A byte in the middle of the file, where no loader looks twice.
        m_changed[m_changed.size() / 2] ^= 0x5A;
        const zel::test::bytes picture = zel::test::make_png(8, 8, {});
        m_extra_entries.push_back({ "picture.png", std::string(picture.begin(), picture.end()) });
        m_extra_entries.push_back({ "controller.so", m_controller });
        m_extra_entries.push_back({ "plain.so", m_plain });
        m_extra_entries.push_back({ "nobase.so", m_nobase });
        m_extra_entries.push_back({ "changed.so", m_changed });
    }

    void SetUp() override
    {
        for (HKEY root : { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER })
            RegDeleteTreeA(root, rm::trusted_plugins_key);
        RenderManager::SetUp();
        if (m_context.resource_manager)
            m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
    }

    /// A content plug-in media of the library, its render object made and loaded by the manager.
    struct Plugin {
        TestSource source;
        TestChannel channel;
        RecordingMediaObject media { rm::media_content_plugin };
        rm::rmPluginObject* object = nullptr;
        bool loaded = false;
    };
    std::unique_ptr<Plugin> plugin(const std::wstring& library, const wchar_t* text = nullptr)
    {
        auto made = std::make_unique<Plugin>();
        made->source.text = library;
        made->channel.has_text = text != nullptr;
        made->channel.words = text ? text : L"";
        made->media.source_object = &made->source;
        made->media.channel_object = &made->channel;
        EXPECT_EQ(manager->create_render_object(&made->media), S_OK);
        made->object = dynamic_cast<rm::rmPluginObject*>(made->media.render_object);
        EXPECT_NE(made->object, nullptr);
        if (made->object)
            made->loaded = made->object->get_loadable()->load();
        return made;
    }

    /// An image media whose children are the given media, its render object made and loaded.
    struct Host {
        TestSource source { L"picture.png" };
        TestPlacement placement;
        std::unique_ptr<RecordingMediaObject> media;
        rm::rmImage* image = nullptr;
    };
    std::unique_ptr<Host> host(std::vector<plix::plixIMediaObject*> children)
    {
        auto made = std::make_unique<Host>();
        made->media = std::make_unique<RecordingMediaObject>(rm::media_image, std::move(children));
        made->media->source_object = &made->source;
        made->media->placement_object = &made->placement;
        made->media->values["level"] = 5;
        EXPECT_EQ(manager->create_render_object(made->media.get()), S_OK);
        made->image = dynamic_cast<rm::rmImage*>(made->media->render_object);
        EXPECT_NE(made->image, nullptr);
        if (made->image) {
            EXPECT_TRUE(made->image->get_loadable()->load());
        }
        return made;
    }

    /// What the plug-in's library has been told so far.
    static std::string plugin_log(const rm::rmPluginObject& object)
    {
        const auto& library = object.instance_library() ? object.instance_library() : object.library();
        if (!library)
            return "(not loaded)";
        auto log = reinterpret_cast<const char* (*)()>(library->symbol("content_plugin_log"));
        return log ? log() : "(no log)";
    }

    std::string m_controller;
    std::string m_plain;
    std::string m_nobase;
    std::string m_changed;
};

}

TEST_F(ContentPlugin, ATrustedPluginIsCreatedAttachedBoundAndCalled)
{
    trust(m_controller);
    auto content = plugin(L"controller.so", L"настройка");
    ASSERT_TRUE(content->loaded);
    ASSERT_TRUE(content->object->library());
    EXPECT_EQ(content->object->library()->digest(), digest_of(m_controller));
    // Nothing is made before a host collects the plug-in.
    EXPECT_EQ(plugin_log(*content->object), "");
    EXPECT_EQ(content->object->get_plugin()->call(0, 2, 3, nullptr), rm::E_RM_NO_PLUGIN_INSTANCE);

    auto shown = host({ &content->media });
    EXPECT_EQ(content->object->host(), shown->image);
    EXPECT_EQ(shown->image->plugins(), (std::vector<rm::rmPluginObject*> { content->object }));
    EXPECT_EQ(shown->image->controller_count(), 1u);
    // The channel text reaches the library as UTF-8; the instance is bound to
    // the host's media access, which reads the host media's properties.
    EXPECT_EQ(plugin_log(*content->object), "create:настройка;attach;bind:5;");

    long out = -1;
    EXPECT_EQ(content->object->get_plugin()->call(0, 2, 3, &out), 0);
    EXPECT_EQ(out, 5);
    // The instance invokes the scene through the site: the channel's answer decides.
    EXPECT_EQ(content->object->get_plugin()->call(0, 7, 0, &out), 0);
    EXPECT_EQ(out, 1);
    content->channel.answer = -1;
    EXPECT_EQ(content->object->get_plugin()->call(0, 7, 0, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(content->channel.calls, (std::vector<std::array<std::intptr_t, 3>> { { 1, 2, 3 }, { 1, 2, 3 } }));

    // The media is asked for the value while it answers 0, then the controller is fed.
    shown->media->listener_values = { nullptr, reinterpret_cast<void*>(42) };
    shown->image->notify_listeners(4);
    EXPECT_EQ(shown->media->listener_keys, (std::vector<int> { 4 }));
    shown->image->notify_listeners(4);
    EXPECT_EQ(shown->media->listener_keys, (std::vector<int> { 4, 4 }));
    EXPECT_NE(plugin_log(*content->object).find("value:0;value:42;"), std::string::npos);

    // A reload of the host neither makes a second instance nor feeds the controller twice.
    ASSERT_TRUE(shown->image->load());
    EXPECT_EQ(shown->image->controller_count(), 1u);
    EXPECT_EQ(plugin_log(*content->object).find("create:", 1), std::string::npos);

    EXPECT_EQ(manager->destroy_render_object(shown->media.get()), S_OK);
    EXPECT_EQ(manager->destroy_render_object(&content->media), S_OK);
}

TEST_F(ContentPlugin, InterfacesAnswerTheirIdentifiers)
{
    trust(m_plain);
    auto content = plugin(L"plain.so");
    ASSERT_TRUE(content->loaded);
    auto shown = host({ &content->media });
    EXPECT_EQ(shown->image->controller_count(), 0u);

    rm::rmIMediaAccess* access = shown->image->get_media_access();
    void* out = nullptr;
    EXPECT_TRUE(access->query_interface(&rm::IID_rmIMediaAccess, &out));
    EXPECT_EQ(out, access);
    EXPECT_TRUE(access->query_interface(&rm::IID_rmIMediaValues, &out));
    EXPECT_EQ(out, static_cast<rm::rmIMediaValues*>(shown->image));
    EXPECT_TRUE(access->query_interface(&rm::IID_rmIMediaValues, nullptr));
    out = &out;
    EXPECT_FALSE(access->query_interface(&rm::IID_rmIPluginSite, &out));
    EXPECT_EQ(out, &out);

    // The plug-in object answers the invoke interface and the site instead of the media bridge.
    rm::rmIMediaAccess* plugin_access = content->object->get_media_access();
    EXPECT_FALSE(plugin_access->query_interface(&rm::IID_rmIMediaAccess, &out));
    EXPECT_TRUE(plugin_access->query_interface(&rm::IID_rmIPluginSite, &out));
    auto* site = static_cast<rm::rmIPluginSite*>(out);
    EXPECT_TRUE(site->query_interface(&rm::IID_rmIPluginInvoke, &out));
    auto* invoke = static_cast<rm::rmIPluginInvoke*>(out);
    EXPECT_TRUE(invoke->query_interface(&rm::IID_rmIPluginSite, &out));
    EXPECT_EQ(out, site);
    EXPECT_TRUE(invoke->invoke_list(4, 5, 6, 7));
    ASSERT_EQ(content->channel.calls.size(), 1u);
    EXPECT_EQ(content->channel.calls[0][0], 4);
    EXPECT_EQ(content->channel.calls[0][1], 5);

    // The bridge passes each property operation to the host's media.
    plix_test::RecordingMediaObject& media = *shown->media;
    media.values["flag"] = 2;
    media.doubles["ratio"] = 0.5;
    media.texts["title"] = L"Заголовок";
    EXPECT_TRUE(access->property_flag("flag"));
    EXPECT_FALSE(access->property_flag("none"));
    EXPECT_EQ(access->property_value("flag"), 2);
    EXPECT_EQ(access->property_int("level"), 5);
    EXPECT_EQ(access->property_double("ratio"), 0.5);
    EXPECT_EQ(std::wstring(access->property_text("title")), L"Заголовок");
    access->set_property_value("count", 9);
    access->set_property_text("title", L"new");
    access->set_property_double("ratio", 1.5);
    access->set_property_object("other", &content->media);
    EXPECT_EQ(media.values["count"], 9);
    EXPECT_EQ(media.texts["title"], L"new");
    EXPECT_EQ(media.doubles["ratio"], 1.5);
    EXPECT_EQ(media.objects["other"], &content->media);
    // Only an animation with a render object answers its media values.
    EXPECT_EQ(access->property_media_values("other"), nullptr);
    plix_test::RecordingMediaObject animation(rm::media_animation);
    animation.render_object = shown->image;
    media.objects["animation"] = &animation;
    EXPECT_EQ(access->property_media_values("animation"), static_cast<rm::rmIMediaValues*>(shown->image));
    animation.render_object = nullptr;
    EXPECT_EQ(access->property_media_values("animation"), nullptr);

    // Without a media object nothing is called.
    rm::rmPluginObject bare(nullptr);
    EXPECT_FALSE(bare.property_flag("flag"));
    EXPECT_EQ(bare.property_text("title"), nullptr);
    EXPECT_FALSE(bare.invoke(1, 2, 3));
    EXPECT_FALSE(bare.get_loadable()->load());
    EXPECT_EQ(bare.call(0, 1, 2, nullptr), E_FAIL);

    EXPECT_EQ(manager->destroy_render_object(shown->media.get()), S_OK);
    EXPECT_EQ(manager->destroy_render_object(&content->media), S_OK);
}

TEST_F(ContentPlugin, AnInstanceWithoutTheBasePluginInterfaceIsNotAttached)
{
    trust(m_nobase);
    kav::testing::TraceCapture capture;
    auto content = plugin(L"nobase.so");
    ASSERT_TRUE(content->loaded);
    auto shown = host({ &content->media });
    EXPECT_NE(capture.text().find("RM: Plugin does`n support ibaseplugin interface. Initialization failed"),
        std::string::npos);
    EXPECT_EQ(plugin_log(*content->object), "create:(null);bind:5;");
    long out = 0;
    EXPECT_EQ(content->object->get_plugin()->call(0, 1, 1, &out), 0);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(manager->destroy_render_object(shown->media.get()), S_OK);
    EXPECT_EQ(manager->destroy_render_object(&content->media), S_OK);
}

TEST_F(ContentPlugin, AFailedCreationLeavesNoInstance)
{
    trust(m_plain);
    kav::testing::TraceCapture capture;
    auto content = plugin(L"plain.so", L"fail");
    ASSERT_TRUE(content->loaded);
    auto shown = host({ &content->media });
    EXPECT_NE(capture.text().find("RM: Plugin main function [CreateInstance] execution failed"), std::string::npos);
    EXPECT_EQ(content->object->instance(), nullptr);
    EXPECT_EQ(plugin_log(*content->object), "create:fail;");
    long out = 0;
    EXPECT_EQ(content->object->get_plugin()->call(0, 1, 1, &out), rm::E_RM_NO_PLUGIN_INSTANCE);
    EXPECT_EQ(manager->destroy_render_object(shown->media.get()), S_OK);
    EXPECT_EQ(manager->destroy_render_object(&content->media), S_OK);
}

TEST_F(ContentPlugin, LibrariesThatAreNotTrustedAreNeverLoaded)
{
    // Trusted: the original bytes of the controller library, by an administrator.
    trust(m_controller, HKEY_LOCAL_MACHINE);
    const struct {
        const char* name;
        std::wstring library;
        const char* line;
    } cases[] = {
        { "never trusted", L"plain.so", "is not trusted" },
        { "changed by one byte after it was trusted", L"changed.so", "is not trusted" },
        { "no such library", L"missing.so", "not found" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::TraceCapture capture;
        auto content = plugin(c.library);
        EXPECT_FALSE(content->loaded);
        EXPECT_FALSE(content->object->library());
        const std::string trace = capture.text();
        EXPECT_NE(trace.find("RM: Library "), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.line), std::string::npos) << trace;
        // The line ends there: the next one is not glued to it.
        EXPECT_NE(trace.find(std::string(c.line) + "\n"), std::string::npos) << trace;
        long out = 3;
        EXPECT_EQ(content->object->get_plugin()->call(0, 1, 1, &out), E_FAIL);
        EXPECT_EQ(out, 3);
        // The host works without the plug-in.
        auto shown = host({ &content->media });
        EXPECT_EQ(shown->image->controller_count(), 0u);
        EXPECT_NE(capture.text().find("RM: Warning!! Plugin is not loaded. Wrong dll??"), std::string::npos);
        EXPECT_EQ(manager->destroy_render_object(shown->media.get()), S_OK);
        EXPECT_EQ(manager->destroy_render_object(&content->media), S_OK);
    }
    // The same bytes under the trusted name load.
    auto trusted = plugin(L"controller.so");
    EXPECT_TRUE(trusted->loaded);
    EXPECT_EQ(manager->destroy_render_object(&trusted->media), S_OK);
}

TEST_F(ContentPlugin, WithoutAResourceManagerTheSourceIsThePath)
{
    trust(m_plain);
    res::resIResourceManager* resources = m_context.resource_manager;
    m_context.resource_manager = nullptr;
    const std::string folder = kav::testing::test_folder().string();
    for (const auto& [name, bytes, trusted] :
        { std::tuple { "plain.so", m_plain, true }, std::tuple { "nobase.so", m_nobase, false } }) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        TestSource source(L"file://" + kav::from_utf8(path));
        RecordingMediaObject media(rm::media_content_plugin);
        media.source_object = &source;
        rm::rmPluginObject object(&media);
        EXPECT_EQ(object.load(), trusted);
        EXPECT_EQ(bool(object.library()), trusted);
    }
    m_context.resource_manager = resources;
}

TEST_F(ContentPlugin, OnlyALibraryInsideTheModuleIsLoaded)
{
    trust(m_plain);
    const std::string folder = kav::testing::test_folder().string();
    const std::string library = folder + "/plain.so";
    std::ofstream(library, std::ios::binary) << m_plain;
    const std::string pipe = folder + "/pipe.so";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::wstring source;
    } cases[] = {
        { "a trusted library of the machine", L"file://" + kav::from_utf8(library) },
        { "a named pipe of the machine", L"file://" + kav::from_utf8(pipe) },
        { "another scheme", L"http://example.org/plain.so" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::TraceCapture capture;
        auto content = plugin(c.source);
        EXPECT_FALSE(content->loaded);
        EXPECT_FALSE(content->object->library());
        const std::string trace = capture.text();
        EXPECT_NE(trace.find("RM: Library " + kav::to_utf8(c.source) + " is not inside the module; not loaded"),
            std::string::npos)
            << trace;
        EXPECT_EQ(manager->destroy_render_object(&content->media), S_OK);
    }
    // The same bytes inside the module load.
    auto inside = plugin(L"plain.so");
    EXPECT_TRUE(inside->loaded);
    EXPECT_EQ(manager->destroy_render_object(&inside->media), S_OK);
}

TEST_F(ContentPlugin, WithoutAResourceManagerANamedPipeIsRefusedWithoutWaiting)
{
    res::resIResourceManager* resources = m_context.resource_manager;
    m_context.resource_manager = nullptr;
    const std::string pipe = kav::testing::test_folder().string() + "/waiting.so";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    TestSource source(L"file://" + kav::from_utf8(pipe));
    RecordingMediaObject media(rm::media_content_plugin);
    media.source_object = &source;
    rm::rmPluginObject object(&media);
    kav::testing::TraceCapture capture;
    auto loading = std::async(std::launch::async, [&] { return object.load(); });
    if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // A writer lets the waiting open go, so that the test ends.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        ADD_FAILURE() << "the load waits on the pipe";
    }
    EXPECT_FALSE(loading.get());
    EXPECT_NE(capture.text().find("is not a regular file; not read"), std::string::npos) << capture.text();
    m_context.resource_manager = resources;
}

/// The module also holds a library one byte larger than a library may be:
/// zeros, some 64 KB in the package.
class ContentPluginLimit : public ContentPlugin {
protected:
    ContentPluginLimit() { m_extra_entries.push_back({ "huge.so", std::string(rm::max_plugin_library_size + 1, '\0') }); }
};

TEST_F(ContentPluginLimit, ALibraryPastTheLimitNeverReachesTheDisk)
{
    // The temporary folders are watched while the library loads.
    const std::filesystem::path temporary = std::getenv("TMPDIR");
    std::atomic<bool> loading { true };
    std::atomic<std::uintmax_t> largest { 0 };
    std::thread watcher([&] {
        while (loading) {
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(temporary, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                std::error_code size_error;
                const std::uintmax_t size = it->is_regular_file(size_error) ? it->file_size(size_error) : 0;
                if (!size_error && size > largest)
                    largest = size;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    kav::testing::TraceCapture capture;
    auto content = plugin(L"huge.so");
    loading = false;
    watcher.join();
    EXPECT_FALSE(content->loaded);
    EXPECT_LT(largest.load(), std::uintmax_t { 16u << 20 }) << "what reached the disk";
    const std::string trace = capture.text();
    EXPECT_NE(trace.find("of module cat:entry declares 67108865 bytes, more than the 67108864 allowed; not extracted"),
        std::string::npos)
        << trace;
    EXPECT_NE(trace.find("RM: Library huge.so is larger than 67108864 bytes; not loaded"), std::string::npos) << trace;
    EXPECT_EQ(manager->destroy_render_object(&content->media), S_OK);
}

TEST_F(ContentPlugin, TheSameChildTwiceIsActivatedOnceAndNoChildrenCallNothing)
{
    trust(m_plain);
    auto content = plugin(L"plain.so");
    ASSERT_TRUE(content->loaded);
    auto twice = host({ &content->media, &content->media });
    EXPECT_EQ(twice->image->plugins().size(), 1u);
    EXPECT_EQ(plugin_log(*content->object), "create:(null);attach;bind:5;");

    auto other = plugin(L"plain.so");
    ASSERT_TRUE(other->loaded);
    auto alone = host({});
    EXPECT_EQ(alone->media->calls("children"), 1);
    EXPECT_TRUE(alone->image->plugins().empty());
    EXPECT_EQ(plugin_log(*other->object), "");
    // Without controllers the media is not asked for a value.
    alone->image->notify_listeners(1);
    EXPECT_EQ(alone->media->calls("listener_value"), 0);

    for (auto* media : { twice->media.get(), alone->media.get(), &content->media, &other->media })
        EXPECT_EQ(manager->destroy_render_object(media), S_OK);
}

TEST_F(ContentPlugin, APluginObjectDestroyedBeforeItsHostLeavesTheLibraryLoadedUntilTheHostGoes)
{
    trust(m_controller);
    auto content = plugin(L"controller.so");
    ASSERT_TRUE(content->loaded);
    auto shown = host({ &content->media });
    ASSERT_EQ(shown->image->controller_count(), 1u);
    const HMODULE module = content->object->library()->handle();
    auto log = reinterpret_cast<const char* (*)()>(content->object->library()->symbol("content_plugin_log"));
    ASSERT_NE(log, nullptr);

    EXPECT_EQ(manager->destroy_render_object(&content->media), S_OK);
    EXPECT_TRUE(shown->image->plugins().empty());
    char path[512];
    EXPECT_GT(GetModuleFileNameA(module, path, sizeof path), 0u);
    shown->media->listener_values = { reinterpret_cast<void*>(17) };
    shown->image->notify_listeners(2);
    EXPECT_NE(std::string(log()).find("value:17;"), std::string::npos);
    // A reload of the host does not reach the destroyed object.
    EXPECT_TRUE(shown->image->load());

    EXPECT_EQ(manager->destroy_render_object(shown->media.get()), S_OK);
    EXPECT_EQ(GetModuleFileNameA(module, path, sizeof path), 0u);
}

namespace {

/// An engine object that keeps the plug-ins attached to it and, when one is
/// detached, whether the library holding its code was still loaded.
class EngineObject final : public yarro3d::ipluginsupport {
public:
    explicit EngineObject(HMODULE& module) : m_module(module) { }
    ~EngineObject() = default;
    void release() override { ++released; }
    bool query_interface(const _Y3DGUID* iid, void** out) override
    {
        return yarro3d::answer_interface(*iid == yarro3d::iid_ipluginsupport ? this : nullptr, out);
    }
    bool attach_plugin(const _Y3DGUID*, yarro3d::ibaseplugin*) override { return false; }
    bool attach_plugin_all(yarro3d::ibaseplugin* plugin) override
    {
        attached.push_back(plugin);
        return true;
    }
    bool detach_plugin(const _Y3DGUID*, yarro3d::ibaseplugin*) override { return false; }
    bool detach_plugin_all(yarro3d::ibaseplugin* plugin) override
    {
        char path[512];
        detached_while_loaded.push_back(GetModuleFileNameA(m_module, path, sizeof path) > 0);
        std::erase(attached, plugin);
        return true;
    }
    bool get_plugins(const _Y3DGUID*, std::vector<yarro3d::ibaseplugin*>&) override { return false; }
    bool send_message(int, int) override { return false; }
    bool post_message(int, int) override { return false; }
    bool send_event(int, int) override { return false; }
    bool post_event(int, int) override { return false; }

    std::vector<yarro3d::ibaseplugin*> attached;
    std::vector<bool> detached_while_loaded;
    int released = 0;

private:
    HMODULE& m_module;
};

/// A visible object that owns the engine object it is given.
class EngineHost final : public rm::rmVisibleObject {
public:
    EngineHost(plix::plixIMediaObject* media, yarro3d::ibase* engine) : rmVisibleObject(media)
    {
        m_engine_object = engine;
    }
};

}

TEST_F(ContentPlugin, AnEngineObjectHoldsItsInstancesLibraryUntilItDetachesThem)
{
    trust(m_plain);
    auto content = plugin(L"plain.so");
    ASSERT_TRUE(content->loaded);
    HMODULE module = content->object->library()->handle();
    EngineObject engine(module);
    RecordingMediaObject media(rm::media_image, { &content->media });
    {
        EngineHost host(&media, &engine);
        host.collect_plugins();
        host.attach_plugins();
        ASSERT_EQ(engine.attached.size(), 1u);
        // The plug-in object goes first; the engine object still holds the instance.
        EXPECT_EQ(manager->destroy_render_object(&content->media), S_OK);
        char path[512];
        EXPECT_GT(GetModuleFileNameA(module, path, sizeof path), 0u);
    }
    EXPECT_EQ(engine.detached_while_loaded, std::vector<bool> { true });
    EXPECT_TRUE(engine.attached.empty());
    EXPECT_EQ(engine.released, 1) << "destroyed with its owner";
    char path[512];
    EXPECT_EQ(GetModuleFileNameA(module, path, sizeof path), 0u);
}

TEST_F(ContentPlugin, A3DObjectHoldsItsPluginsLibraryUntilItsEngineObjectDetachedTheInstance)
{
    trust(m_plain);
    auto content = plugin(L"plain.so");
    ASSERT_TRUE(content->loaded);
    const HMODULE module = content->object->library()->handle();
    auto log = reinterpret_cast<const char* (*)()>(content->object->library()->symbol("content_plugin_log"));
    ASSERT_NE(log, nullptr);
    plix_test::Test3DProperties properties;
    RecordingMediaObject media(rm::media_object3d, { &content->media });
    media.properties_3d_object = &properties;
    ASSERT_EQ(manager->create_render_object(&media), S_OK);
    auto* object = dynamic_cast<rm::rm3DObject*>(media.render_object);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->get_loadable()->load());
    // The instance is attached to the engine's 3D object itself.
    EXPECT_NE(std::string(log()).find("on_attach;"), std::string::npos) << log();
    ASSERT_EQ(object->plugins().size(), 1u);

    EXPECT_EQ(manager->destroy_render_object(&content->media), S_OK);
    EXPECT_TRUE(object->plugins().empty());
    char path[512];
    EXPECT_GT(GetModuleFileNameA(module, path, sizeof path), 0u) << "the engine object still holds the instance";
    EXPECT_EQ(manager->destroy_render_object(&media), S_OK);
    EXPECT_EQ(GetModuleFileNameA(module, path, sizeof path), 0u);
}
