// The 3D side of the render manager on zel's Direct3D 8 device with the real
// 3D engine: start-up and teardown, scenes, the engine's files through the
// resource manager, lights and the object plug-in.
#include "src/rm/tests/scene_objects_fixture.h"

#include "src/rm/lights.h"
#include "src/rm/object_plugin.h"
#include "src/rm/resource_file.h"
#include "src/rm/resource_library.h"
#include "src/rm/scene3d.h"
#include "src/rtl/tests/trace_capture.h"
#include "src/tests/test_folder.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/engine_window.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/core/sink_ids.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/tests/scene_objects.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace rm_test {
namespace {

namespace fs = std::filesystem;
using plix_test::Test3DProperties;
using plix_test::TestSource;

// "свет.lgx" and "куб.bin": as the module stores them (code page 866) and as
// the engine names them (Windows-1251).
constexpr const char* lights_866 = "\xE1\xA2\xA5\xE2.lgx";
constexpr const char* lights_1251 = "\xF1\xE2\xE5\xF2.lgx";
constexpr const char* cube_866 = "\xAA\xE3\xA1.bin";
// The tests ask by this name while the entry is stored under cube_866, so an open succeeds only if
// the name is converted on the way.
constexpr const char* cube_1251 = "\xEA\xF3\xE1.bin";

/// The render manager with the module's files open: ten bytes, an empty file,
/// a file with a Cyrillic name and light files.
class Engine3D : public SceneObjects {
protected:
    // The entries are added in the constructor because it runs before SetUp, so the list is
    // complete when SceneObjects::SetUp starts.
    Engine3D()
    {
        m_extra_entries.push_back({ "ten.bin", "0123456789" });
        m_extra_entries.push_back({ "empty.bin", "" });
        m_extra_entries.push_back({ cube_866, "cube data" });
        // Each "type" line begins a new light, so this file describes two: a point light at height
        // 10 and a target spot.
        m_extra_entries.push_back({ lights_866, "type = point\ndifr = 1\nposy = 10\ntype = targetspot\ndifg = 1\n" });
        // This file exists and can be read but describes no light, which separates "no lights"
        // from "cannot load".
        m_extra_entries.push_back({ "dark.lgx", "# no light here\n" });
    }

    void SetUp() override
    {
        // A failed ASSERT in the base leaves only the base's function, so the failure has to be
        // checked here before the manager is used.
        SceneObjects::SetUp();
        if (HasFatalFailure())
            return;
        m_context.resource_manager->set_module_base(L"kav-module://cat:entry");
        library = manager->file_library();
        ASSERT_NE(library, nullptr);
    }

    // Reads once, at most 64 bytes, from the current position. A negative result is raised to 0 so
    // that the cast to size_t cannot turn it into a huge length.
    static std::string contents(yarro3d::ifile* file)
    {
        std::string text(64, '\0');
        text.resize(static_cast<std::size_t>(std::max(file->read(text.data(), 64), 0)));
        return text;
    }

    // Borrowed from the manager in SetUp; the fixture does not release it.
    yarro3d::ireslibrary* library = nullptr;
};

/// Records the milliseconds each scene step hands its controllers.
class StepRecorder final : public yarro3d::icontroller {
public:
    // The recorder is a local of the test, so release must not delete it.
    void release() override { }
    bool query_interface(const _Y3DGUID*, void**) override { return false; }
    yarro3d::ivisibleobject* get_object() override { return nullptr; }
    void set_active(int) override { }
    // Zero steps are recorded too, so the list shows every update the scene passes on.
    void update(uint32_t elapsed, int) override { steps.push_back(elapsed); }
    void set_param(uint32_t, void*) override { }
    void attach(yarro3d::ibase*) override { }
    int reserved(uintptr_t, uintptr_t) override { return 0; }
    bool get_param(uint32_t, int*) override { return false; }
    yarro3d::icontrolledobject* get_controlled_object() override { return nullptr; }

    std::vector<uint32_t> steps;
};

TEST_F(Engine3D, StartUpMakesTheEngineOnTheDeviceWithTheFileLibrary)
{
    yarro3d::engine* engine = get_iyarro3d()->get_current_engine();
    ASSERT_NE(engine, nullptr);
    // The engine carries the main window's handle as its user word.
    EXPECT_EQ(engine->get_user_word(), reinterpret_cast<std::uintptr_t>(main));
    EXPECT_EQ(engine->resource_library(), library);
    EXPECT_NE(dynamic_cast<rm::rmResourceLibrary*>(library), nullptr);
    // Kept under the device: asking again for that device answers the same engine.
    auto* device = static_cast<IDirect3DDevice8*>(manager->get_device()->get_device());
    EXPECT_EQ(get_iyarro3d()->create_engine(device, 0), engine);
    EXPECT_EQ(engine->get_renderer()->get_device(), device);
}

TEST_F(Engine3D, ChangingTheModeReachesTheEngine)
{
    yarro3d::iengine* engine = get_iengine();
    ASSERT_NE(engine, nullptr);
    int width = 0, height = 0;
    engine->get_size(&width, &height);
    EXPECT_EQ(width, k_width);
    const zel::DeviceMode mode = windowed_mode(main, 800, 600);
    // The message carries the address of mode, not a copy, so the local has to stay alive until
    // the message has been handled.
    manager->post_message(std::make_shared<kav::kav_message>(1, reinterpret_cast<long>(&mode)));
    manager->pause(false, false);
    // The new mode does not take effect inside post_message, so the test pumps until the manager
    // reports it and only then asks the engine for its size.
    EXPECT_TRUE(pump_until([&] { return manager->get_mode().width == 800; }));
    pause();
    engine->get_size(&width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_TRUE(engine->is_windowed());
}

TEST_F(Engine3D, TheManagerTakesItsEngineWithIt)
{
    // Seen before the teardown, so that the null below means the engine went away and not that it
    // was never made.
    ASSERT_NE(get_iyarro3d()->get_current_engine(), nullptr);
    manager->terminate();
    manager.reset();
    EXPECT_EQ(get_iyarro3d()->get_current_engine(), nullptr);
    EXPECT_EQ(get_iscenelib(), nullptr);
}

TEST_F(Engine3D, AScenesStepsAdvanceByTheElapsedMilliseconds)
{
    RecordingMediaObject& media = media_object(rm::media_scene3d);
    auto* scene = create<rm::rmScene3D>(media);
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->scene(), nullptr);
    // The library finds a scene by the address of its media object.
    EXPECT_EQ(get_iscenelib()->get_scene_by_key(reinterpret_cast<std::uintptr_t>(&media)), scene->scene());
    EXPECT_EQ(scene->get_loadable(), nullptr);
    EXPECT_EQ(scene->get_object3d(), nullptr);
    StepRecorder recorder;
    scene->scene()->add_controller(&recorder);
    // Scene times are in microseconds while the controllers get milliseconds. An arbitrary start
    // far from zero shows that the first update does not count as elapsed time.
    const std::uint64_t start = 7'000'000;
    // The first step advances nothing; then whole milliseconds of the low 32 bits.
    for (std::uint64_t time : { start, start + 2'500, start + 2'500 + 999, start + 2'500 + 999 + (std::uint64_t(1) << 32) + 5'000 })
        scene->update(time);
    // The differences are 2500, 999 and 2^32 + 5000 microseconds. They give 2, 0 and, from the low
    // 32 bits, 5. The 500 left over from the first is not carried: 500 + 999 would have made 1.
    EXPECT_EQ(recorder.steps, (std::vector<uint32_t> { 0, 2, 0, 5 }));
    // The recorder dies with this function, so the scene must let go of it first.
    scene->scene()->remove_controller(&recorder);

    // After the destroy this pointer is only compared, not followed.
    yarro3d::iscene* engine_scene = scene->scene();
    EXPECT_EQ(manager->destroy_render_object(&media), S_OK);
    EXPECT_NE(get_iscenelib()->get_scene_by_key(reinterpret_cast<std::uintptr_t>(&media)), engine_scene)
        << "the scene left the library";
}

TEST_F(Engine3D, AScenePreparedInsideTheCurrentCompositionTakesObjectsIntoItsDrawing)
{
    // A prepared scene draws every object added to it; an unprepared one only
    // those added for drawing.
    RecordingMediaObject& current = media_object(rm::media_composition);
    RecordingMediaObject& elsewhere = media_object(rm::media_composition);
    RecordingMediaObject& inside = media_object(rm::media_scene3d, {}, &current);
    RecordingMediaObject& outside = media_object(rm::media_scene3d, {}, &elsewhere);
    RecordingMediaObject& later = media_object(rm::media_scene3d, {}, &elsewhere);
    // The scene "later" names "elsewhere" as its parent but is listed as a child of "next", so it
    // stays unprepared until "next" becomes current.
    RecordingMediaObject& next = media_object(rm::media_composition, { &later });
    m_scene.composition_b = &current;
    // One frame lets the manager take up the current composition before the scenes are created, as
    // preparation at creation depends on it.
    run_frames(1);

    // Adds a fresh object with the drawing flag false and looks for it in the drawn list. The flag
    // alone would keep it out, so finding it there means that the scene is prepared.
    const auto takes_in = [](rm::rmScene3D* scene) {
        auto* object = new yarro3d_test::thing;
        scene->scene()->add_object(object->base(), false);
        const auto& drawn = scene->scene()->self()->drawn_objects();
        return std::find(drawn.begin(), drawn.end(), object) != drawn.end();
    };
    rm::rmScene3D* prepared = create<rm::rmScene3D>(inside);
    rm::rmScene3D* unprepared = create<rm::rmScene3D>(outside);
    rm::rmScene3D* activated = create<rm::rmScene3D>(later);
    ASSERT_TRUE(prepared && unprepared && activated);
    EXPECT_TRUE(takes_in(prepared));
    EXPECT_FALSE(takes_in(unprepared));
    // A composition that becomes current prepares the scenes among its children.
    m_scene.composition_b = &next;
    run_frames(1);
    EXPECT_TRUE(takes_in(activated));
    // This scene belongs to neither composition that became current, so the change does not touch
    // it.
    EXPECT_FALSE(takes_in(unprepared));
}

// Opens the ten-byte entry as a memory file and walks through reads, seeks, read_all and detach in
// turn. The steps share one file, so each depends on the position the previous one left.
TEST_F(Engine3D, AMemoryFileServesItsCopy)
{
    yarro3d::ifile* file = library->open_in_memory("ten.bin");
    ASSERT_NE(file, nullptr);
    auto* memory = dynamic_cast<rm::rmResourceMemoryFile*>(file);
    ASSERT_NE(memory, nullptr);
    EXPECT_STREQ(file->get_path(), "ten.bin");
    EXPECT_EQ(file->get_length(), 10);
    char buffer[8] {};
    for (int expected : { 4, 4, 2, 0 })
        EXPECT_EQ(file->read(buffer, 4), expected);
    // Reading to the end leaves the position one past the ten bytes, so after a read that ran out
    // it cannot be taken as the length.
    EXPECT_EQ(memory->position(), 11u);

    // The origins count as in C: 0 from the start, 1 from the current position, 2 from the end.
    // The distance is signed here and cast, because seek takes it unsigned.
    struct Seek {
        std::int32_t distance;
        int origin;
        std::uint32_t result;
        std::uint32_t position;
    };
    // The rows run in order on one file. From 6, 3 onwards gives 9; 2 more would be 11, past the
    // end, so seek answers 0 and stays at 9. An unknown origin such as 3 is refused likewise. A
    // result of 0 can therefore mean a refusal or a move to the start; only the position tells
    // them apart.
    const Seek seeks[] = { { 0, 2, 10, 10 }, { 1, 2, 0, 10 }, { -4, 2, 6, 6 }, { 3, 1, 9, 9 }, { 2, 1, 0, 9 },
        { 0, 0, 0, 0 }, { -1, 0, 0, 0 }, { 5, 3, 0, 0 } };
    for (const Seek& s : seeks) {
        SCOPED_TRACE(std::to_string(s.distance) + " from " + std::to_string(s.origin));
        EXPECT_EQ(file->seek(static_cast<std::uint32_t>(s.distance), s.origin), s.result);
        EXPECT_EQ(memory->position(), s.position);
    }

    // read_all takes the rest from the current position, so from 3 it gives 7 of the 10 bytes.
    file->seek(3, 0);
    void* all = nullptr;
    int size = -1;
    // The macro takes "all" by reference, so the comparison sees the value that read_all has just
    // stored in it. The buffer goes back through free_buffer.
    ASSERT_EQ(file->read_all(&all, &size), all);
    EXPECT_EQ(std::string(static_cast<const char*>(all), static_cast<std::size_t>(size)), "3456789");
    file->free_buffer(all);
    EXPECT_EQ(file->seek_to_end(), 10u);
    EXPECT_EQ(file->seek_to_start(), 0u);
    int written = -1;
    // A memory file is read-only: write answers 0 bytes and attach_buffer refuses.
    EXPECT_EQ(file->write("x", 1, &written), 0);
    EXPECT_FALSE(file->attach_buffer(nullptr, 0));

    // The detached copy is lent: the file keeps and frees it.
    const char* data = static_cast<const char*>(file->detach_buffer());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, 10), "0123456789");
    // Detaching empties the file at once, though the bytes at data remain usable until the file is
    // closed.
    EXPECT_EQ(file->get_length(), 0);
    EXPECT_EQ(file->read(buffer, 4), 0);
    library->close(file);
    // Closing null is allowed.
    library->close(nullptr);
}

// Runs the same entry through a stream file, whose seek and read_all answer differently from the
// memory file's: seek reports success or failure instead of the new position.
TEST_F(Engine3D, AStreamFileReadsAndSeeksTheResource)
{
    yarro3d::ifile* file = library->open("ten.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_NE(dynamic_cast<rm::rmResourceStreamFile*>(file), nullptr);
    EXPECT_EQ(file->get_length(), 10);
    char buffer[8] {};
    int count = -1;
    EXPECT_EQ(file->read_counted(buffer, 4, &count), 4);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Success is 0, not the position. Four bytes were read, so 2 back from there is offset 2 and
    // the next three bytes are "234".
    EXPECT_EQ(file->seek(static_cast<std::uint32_t>(-2), 1), 0u);
    EXPECT_EQ(file->read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "234");
    // A target past the end fails with 0xFFFFFFFF, which a caller has to test for, as 0 is the
    // good answer here.
    EXPECT_EQ(file->seek(1, 2), 0xFFFFFFFFu);
    EXPECT_EQ(file->seek(static_cast<std::uint32_t>(-3), 2), 0u);
    // Only 3 bytes remain from offset 7, so a request for 8 is cut short and is no error.
    EXPECT_EQ(file->read(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(file->seek_to_start(), 0u);
    void* all = nullptr;
    int size = 0;
    ASSERT_NE(file->read_all(&all, &size), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(all), static_cast<std::size_t>(size)), "0123456789");
    file->free_buffer(all);
    // Not from the start, the rest is not the whole file.
    file->seek(5, 0);
    // The memory file would give the remaining 5 bytes here; a stream file refuses. It also sets
    // the out pointer to null, which until now still held the freed buffer's address.
    EXPECT_EQ(file->read_all(&all, &size), nullptr);
    EXPECT_EQ(all, nullptr);
    EXPECT_EQ(file->detach_buffer(), nullptr);
    EXPECT_EQ(file->write("x", 1, &count), 0) << "opened for reading";
    // Closing the file itself ends access to the resource but keeps the object, so the calls below
    // still answer, with failures. The library's close comes last.
    file->close();
    EXPECT_EQ(file->get_length(), 0);
    EXPECT_EQ(file->seek_to_start(), 0xFFFFFFFFu);
    EXPECT_EQ(file->read(buffer, 4), 0);
    library->close(file);
}

// A path on disk is written through the library and then read back with a plain stream.
TEST_F(Engine3D, AFileOpenedForWritingGoesToDisk)
{
    const fs::path folder = kav::testing::fresh_folder("rm-engine-write");
    const std::string path = (folder / "saved.bin").string();
    yarro3d::ifile* file = library->open_for_writing(path.c_str(), 1);
    ASSERT_NE(file, nullptr);
    int written = 0;
    EXPECT_EQ(file->write("engine", 6, &written), 6);
    EXPECT_EQ(written, 6);
    EXPECT_STREQ(file->get_path(), path.c_str());
    // The file is closed before it is read back, so that all six bytes have reached the disk.
    library->close(file);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "engine");
    fs::remove_all(folder);
}

TEST_F(Engine3D, CyrillicNamesResolveInsideTheModule)
{
    // Both ways of opening have to convert the name, so each is tried.
    for (bool in_memory : { false, true }) {
        SCOPED_TRACE(in_memory ? "memory" : "stream");
        yarro3d::ifile* file = in_memory ? library->open_in_memory(cube_1251) : library->open(cube_1251);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(contents(file), "cube data");
        // The file reports the name as the engine gave it, not the form stored in the module.
        EXPECT_STREQ(file->get_path(), cube_1251);
        library->close(file);
    }
}

TEST_F(Engine3D, AMissingOrEmptyResourceGivesNoFile)
{
    EXPECT_EQ(library->open("missing.bin"), nullptr);
    EXPECT_EQ(library->open(""), nullptr);
    EXPECT_EQ(library->open(nullptr), nullptr);
    EXPECT_EQ(library->open_in_memory("missing.bin"), nullptr);
    // An empty resource gives no memory file, whereas a stream opens over it with length 0.
    EXPECT_EQ(library->open_in_memory("empty.bin"), nullptr);
    EXPECT_EQ(library->open_in_memory(nullptr), nullptr);
    yarro3d::ifile* empty = library->open("empty.bin");
    ASSERT_NE(empty, nullptr) << "a stream over an empty resource is a file";
    EXPECT_EQ(empty->get_length(), 0);
    library->close(empty);

    // Without a resource manager nothing opens, and nothing throws.
    res::resIResourceManager* resources = m_context.resource_manager;
    // The library looks at the context on each open, so clearing the pointer takes effect at once
    // for a library already made.
    m_context.resource_manager = nullptr;
    EXPECT_EQ(library->open("ten.bin"), nullptr);
    EXPECT_EQ(library->open_in_memory("ten.bin"), nullptr);
    EXPECT_EQ(library->open_for_writing("ten.bin", 0), nullptr);
    // The fixture's own pointer goes back, so the swap covers just the three calls above.
    m_context.resource_manager = resources;
}

TEST_F(Engine3D, ALightFileLoadsIntoTheScene)
{
    RecordingMediaObject& scene_media = media_object(rm::media_scene3d);
    auto* scene = create<rm::rmScene3D>(scene_media);
    ASSERT_TRUE(scene && scene->scene());
    TestSource source(L"свет.lgx");
    Test3DProperties properties;
    // The lights reach their scene through the 3D properties, which name the scene's media object
    // and not the scene itself.
    properties.scene_object = &scene_media;
    RecordingMediaObject& media = media_object(rm::media_lights);
    media.source_object = &source;
    media.properties_3d_object = &properties;
    auto* lights = create<rm::rmLights>(media);
    ASSERT_NE(lights, nullptr);
    ASSERT_NE(lights->get_loadable(), nullptr);
    EXPECT_EQ(lights->get_visual(), nullptr);
    ASSERT_TRUE(lights->get_loadable()->load());
    ASSERT_EQ(lights->lights().size(), 2u);
    EXPECT_EQ(lights->lights()[0]->get_position().y, 10.0f);
    // A "targetspot" in the file becomes an ordinary Direct3D spot light.
    EXPECT_EQ(lights->lights()[1]->get_type(), static_cast<std::uint32_t>(D3DLIGHT_SPOT));
    // Counts the lights in the engine's scene itself, so a set left behind there shows up even
    // when the render object's own list looks right.
    const auto scene_lights = [&] {
        std::vector<int> ids;
        scene->scene()->self()->collect_light_ids(ids, 0xFFFFFFFF);
        return ids.size();
    };
    EXPECT_EQ(scene_lights(), 2u);
    // Loading again replaces the lights instead of adding a second set.
    ASSERT_TRUE(lights->get_loadable()->load());
    EXPECT_EQ(scene_lights(), 2u);
    EXPECT_FALSE(lights->get_loadable()->save(L"copy.lgx"));

    // Copied because the object takes its list with it. Afterwards the pointers serve only as keys
    // for the search, where -1 means not found, and are not followed.
    std::vector<yarro3d::ilight*> engine_lights = lights->lights();
    EXPECT_EQ(manager->destroy_render_object(&media), S_OK);
    EXPECT_EQ(scene_lights(), 0u);
    for (yarro3d::ilight* light : engine_lights)
        EXPECT_EQ(get_ilightslib()->find_light(light), -1);
}

// Each row makes a lights object that cannot load and looks for the exact line in the trace. In
// the row without a scene the file has no lights either, yet the scene is what gets reported, so
// that check comes first.
TEST_F(Engine3D, LightsThatCannotLoadSayWhy)
{
    RecordingMediaObject& scene_media = media_object(rm::media_scene3d);
    create<rm::rmScene3D>(scene_media);
    struct Case {
        const char* name;
        const wchar_t* file;
        bool in_scene;
        const char* line;
    };
    const Case cases[] = {
        { "a file without lights", L"dark.lgx", true, "RM: Error: No lights in : dark.lgx\n" },
        { "outside a scene", L"dark.lgx", false, "RM: Error: Lights is outside Scene3D: dark.lgx\n" },
        { "a missing file", L"none.lgx", true, "RM: Error: Can`t load Lights : none.lgx\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSource source(c.file);
        Test3DProperties properties;
        properties.scene_object = c.in_scene ? &scene_media : nullptr;
        RecordingMediaObject& media = media_object(rm::media_lights);
        media.source_object = &source;
        media.properties_3d_object = &properties;
        auto* lights = create<rm::rmLights>(media);
        ASSERT_NE(lights, nullptr);
        // Capture begins after the object is created, so the text covers the load alone.
        kav::testing::TraceCapture capture;
        EXPECT_FALSE(lights->get_loadable()->load());
        EXPECT_NE(capture.text().find(c.line), std::string::npos) << capture.text();
        EXPECT_TRUE(lights->lights().empty());
        // The media object points at this pass's source and properties, so the render object is
        // destroyed before they go out of scope.
        EXPECT_EQ(manager->destroy_render_object(&media), S_OK);
    }
    // No source object is set here, so there is no file name to report and the load fails
    // silently.
    RecordingMediaObject& nameless = media_object(rm::media_lights);
    auto* lights = create<rm::rmLights>(nameless);
    kav::testing::TraceCapture capture;
    EXPECT_FALSE(lights->get_loadable()->load());
    EXPECT_EQ(capture.text().find("RM: "), std::string::npos) << "no name, no line";
}

TEST_F(Engine3D, TheLightsAnswerTheirObjectInterfaceWithZeros)
{
    Test3DProperties properties;
    RecordingMediaObject& media = media_object(rm::media_lights);
    media.properties_3d_object = &properties;
    auto* lights = create<rm::rmLights>(media);
    ASSERT_NE(lights, nullptr);
    rm::rmI3DObject* object = lights->get_object3d();
    ASSERT_NE(object, nullptr);
    // These three changes are accepted and dropped: the getters below still answer zeros, even for
    // the rotation's w.
    object->PosChanged({ 1, 2, 3 });
    object->ScaleChanged({ 4, 5, 6 });
    object->RotationChanged({ 0.5, 0.5, 0.5, 0.5 });
    const rm::rmVector position = object->GetPos();
    const rm::rmVector scale = object->GetScale();
    const rm::rmRotation rotation = object->GetRotation();
    EXPECT_EQ((std::vector<double> { position.x, position.y, position.z, scale.x, scale.y, scale.z }),
        std::vector<double>(6, 0.0));
    EXPECT_EQ((std::vector<double> { rotation.x, rotation.y, rotation.z, rotation.w }), std::vector<double>(4, 0.0));
    object->refresh();
    // The count of 1 comes from the refresh call; the three changes before it trigger none.
    EXPECT_EQ(properties.refreshes, 1);
    EXPECT_EQ(object->current_mark(), 0.0f);
    EXPECT_FALSE(object->attach(nullptr, L""));
}

/// Records the notifications the plug-in forwards.
struct Notified final : rm::rmIEngineNotified {
    // Keeps the pairs in the order they arrive, so the test can check order as well as content.
    void engine_notification(std::intptr_t first, std::intptr_t second) override { heard.emplace_back(first, second); }
    std::vector<std::pair<std::intptr_t, std::intptr_t>> heard;
};

TEST_F(Engine3D, TheObjectPluginForwardsTheMessagesAnEngineObjectPosts)
{
    const unsigned char expected[16] = { 0xF0, 0x96, 0x45, 0xC1, 0x65, 0x30, 0xFA, 0x40, 0x8E, 0x92, 0x87, 0xAA,
        0xF8, 0x7B, 0x29, 0x44 };
    EXPECT_EQ(std::memcmp(&rm::IID_rmObjectPlugin, expected, 16), 0);
    // The plug-in goes by the engine's message sink identifier, so an engine object looking for a
    // sink finds it.
    EXPECT_TRUE(rm::IID_rmObjectPlugin == yarro3d::iid_imessage_sink);

    Notified target;
    auto* plugin = new rm::rmObjectPlugin(&target);
    // A recognisable non-null value shows whether a refused query writes to the pointer.
    void* out = &target;
    EXPECT_FALSE(plugin->query_interface(&yarro3d::iid_ibase, &out));
    EXPECT_EQ(out, &target) << "left alone";
    EXPECT_TRUE(plugin->query_interface(&yarro3d::iid_ibaseplugin, &out));
    EXPECT_EQ(out, plugin->as_plugin());
    _Y3DGUID ids[2] {};
    // With no room nothing is reported; with room for 2 the answer is still the single identifier
    // it has.
    EXPECT_EQ(plugin->get_interface_ids(ids, 0), 0);
    EXPECT_EQ(plugin->get_interface_ids(ids, 2), 1);
    EXPECT_TRUE(ids[0] == rm::IID_rmObjectPlugin);

    // A light is no visible object; a camera is.
    auto* light = new yarro3d::light;
    EXPECT_FALSE(plugin->can_attach(light->as_ibase()));
    EXPECT_FALSE(plugin->can_attach(nullptr));
    light->release();
    yarro3d::iobjectslibrary* objects = get_iobjslib();
    ASSERT_NE(objects, nullptr);
    yarro3d::iloadable* camera = objects->create_camera();
    ASSERT_NE(camera, nullptr);
    void* base = nullptr;
    ASSERT_TRUE(camera->query_interface(&yarro3d::iid_ibase, &base));
    // An engine object's base is its plug-in support.
    yarro3d::ipluginsupport* support = yarro3d::holder_of(static_cast<yarro3d::ibase*>(base));
    // The attached plug-in is then looked up by identifier, which shows that the object filed it
    // under the sink's.
    ASSERT_TRUE(support->attach_plugin_all(plugin->as_plugin()));
    std::vector<yarro3d::ibaseplugin*> attached;
    EXPECT_TRUE(support->get_plugins(&rm::IID_rmObjectPlugin, attached));
    EXPECT_EQ(attached, std::vector<yarro3d::ibaseplugin*> { plugin->as_plugin() });

    // Delivery happens within the call: the pair is checked below without any pumping.
    support->post_message(7, 9);
    EXPECT_FALSE(support->send_message(3, 4)) << "the plug-in handles nothing";
    plugin->forward(1, 2);
    // The sent pair { 3, 4 } is absent: only posted messages and direct forwards reach the target.
    EXPECT_EQ(target.heard, (std::vector<std::pair<std::intptr_t, std::intptr_t>> { { 7, 9 }, { 1, 2 } }));

    // Detached before it is released, so the camera does not keep a pointer to the plug-in when it
    // is destroyed after it.
    EXPECT_TRUE(support->detach_plugin(&rm::IID_rmObjectPlugin, plugin->as_plugin()));
    plugin->release();
    objects->destroy_object(static_cast<yarro3d::ibase*>(base));
    // Without a target, forward has nobody to tell and must simply return.
    auto* orphan = new rm::rmObjectPlugin(nullptr);
    orphan->forward(5, 6);
    orphan->release();
}

}
}
