// kavplay: plays the first video of a stored module's scene through zel's
// media player, on a facet where the scene puts it, with zel's render thread
// drawing and the DirectSound driver playing the sound, until the clip ends
// or the window is closed. With --png it writes frames of the playing clip to
// <prefix>-1.png, <prefix>-2.png, ... (one every 10 frames drawn, at most
// --frames of them) and ends with the clip.
//
//   kavplay catalog:entry [--png prefix] [--frames n]
//
// The module comes from the depot repository of the current folder, through
// "Plugins/depot.plg" beside the program. Exit status 0 when the clip played
// (and a frame was written), 1 otherwise.

#include "platform/com/objbase.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/windows.h"
#include "src/identifier.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/rtl/stream.h"
#include "src/rtl/thread_of_control.h"
#include "src/rtl/unicode.h"
#include "src/xml_document.h"
#include "src/zel/audio_driver.h"
#include "src/zel/camera.h"
#include "src/zel/mm_player.h"
#include "src/zel/plugins.h"
#include "src/zel/render_device.h"
#include "src/zel/tools/tool_window.h"
#include "src/zel/render_mng.h"
#include "src/zel/updatable.h"
#include "src/zel/zel_context.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The stage and the first video of a scene. The values given here stand when an attribute is
// missing or is no number; the background is 0xRRGGBB.
struct Scene {
    long width = 640;
    long height = 480;
    unsigned background = 0x000000;
    std::string video;
    long x = 0;
    long y = 0;
};

/// The scene's text, or nothing when it holds more than a scene may.
std::string read_scene_text(kav::KAVModule& module)
{
    std::string bytes;
    std::shared_ptr<kav::Stream> stream = module.open_stream(L"scene.xml");
    if (!stream)
        return bytes;
    char buffer[4096];
    while (std::size_t n = stream->read(buffer, sizeof buffer)) {
        // The sum is tested before the append, so the string never grows past the limit, and an
        // entry of exactly that size still passes.
        if (bytes.size() + n > kav::max_xml_entry_size)
            return {};
        bytes.append(buffer, n);
    }
    return bytes;
}

// Copies the value and frees the one libxml allocated, so the caller has no ownership to think of.
// A missing attribute and an empty one both give an empty string.
std::string attribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Reads leading decimal digits and ignores what follows: "640px" gives 640. When strtol consumes
// nothing, as for "" or "wide", end stays at the start and the fallback is returned.
long number(const std::string& text, long fallback)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? value : fallback;
}

// Gives nothing when the text does not parse, when no video with a source is found, or when a side
// of the stage is not positive, so a caller holding a Scene can use its sizes unchecked.
std::optional<Scene> read_scene(const std::string& text)
{
    xmlDoc* document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "scene.xml", nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document)
        return std::nullopt;
    Scene scene;
    xmlNode* root = xmlDocGetRootElement(document);
    if (root) {
        scene.width = number(attribute(root, "width"), scene.width);
        scene.height = number(attribute(root, "height"), scene.height);
        const std::string background = attribute(root, "background");
        // Only the form of '#' and six more characters is taken: "#ff8000" becomes 0xff8000, while
        // "red" or "#fff" leaves the default.
        if (background.size() == 7 && background[0] == '#')
            scene.background = static_cast<unsigned>(std::strtoul(background.c_str() + 1, nullptr, 16));
        // Only direct children of the root are looked at, and the first video element ends the
        // search even when it has no src; the scene is then refused below.
        for (xmlNode* node = root->children; node; node = node->next)
            if (node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), "video") == 0) {
                scene.video = attribute(node, "src");
                scene.x = number(attribute(node, "x"), 0);
                scene.y = number(attribute(node, "y"), 0);
                break;
            }
    }
    // The scene holds copies of all it took from the tree, so the document can be freed before the
    // checks, once for both ways out.
    xmlFreeDoc(document);
    if (scene.video.empty() || scene.width <= 0 || scene.height <= 0)
        return std::nullopt;
    return scene;
}

/// The render manager of the program: modes go to the device; every tenth
/// frame drawn while the clip plays goes to a PNG file when asked.
class PlayRenderMng : public zel::RenderMng {
public:
    PlayRenderMng(std::string prefix, int frames)
        : RenderMng(L"Direct3D8")
        , m_prefix(std::move(prefix))
        , m_frames(frames)
    {
    }

    // The mode is handed to set_mode even when there is no device yet; the result is true only
    // when a device exists and accepts the change.
    bool change_mode(const zel::DeviceMode& mode) override
    {
        set_mode(mode);
        std::shared_ptr<zel::RenderDevice> device = zel::zelContext::instance().device;
        return device && device->toggle_mode(mode);
    }

    void Render(time_type time, zel::RenderDevice& device) override
    {
        RenderMng::Render(time, device);
        // The order of these tests counts: m_drawn rises only for frames that pass the first
        // three, so counting starts with the capture and the 1st, 11th and 21st such frames are
        // written. A write that fails does not raise m_written, so the same file number is tried
        // again ten frames later.
        if (m_prefix.empty() || !m_capturing.load() || m_written.load() >= m_frames || ++m_drawn % 10 != 1)
            return;
        const std::string file = m_prefix + "-" + std::to_string(m_written.load() + 1) + ".png";
        if (d3d8::write_back_buffer_png(static_cast<IDirect3DDevice8*>(device.get_device()), file)) {
            std::printf("kavplay: frame written to %s\n", file.c_str());
            ++m_written;
        }
    }

    // Atomic because play() reads the written count on the window's thread while Render and the
    // Starter work on the render thread. m_drawn needs no such care: Render alone touches it.
    std::atomic<bool> m_capturing { false };
    std::atomic<int> m_written { 0 };

private:
    std::string m_prefix;
    int m_frames;
    long m_drawn = 0;
};

/// Starts the sound and the player on the render thread (COM is set up there)
/// and watches the clip to its end.
class Starter : public zel::Updatable {
public:
    // The manager is kept by reference, so no update may run once it is gone; play() removes the
    // starter before it lets the manager go.
    Starter(std::shared_ptr<kav::Stream> clip, const Scene& scene, HWND window, PlayRenderMng& manager)
        : m_clip(std::move(clip))
        , m_scene(scene)
        , m_window(window)
        , m_manager(manager)
    {
    }

    // Drives the states one step per call: idle leads through start() to running or failed, and
    // running leads to ended. Ended and failed are final, and further calls return at once.
    void update(std::uint64_t) override
    {
        if (m_state.load() != running && m_state.load() != idle)
            return;
        if (m_state.load() == idle) {
            start();
            return;
        }
        const std::int64_t length = m_player.duration(0);
        // The end shows in two ways: the player stops by itself, or its position reaches the
        // length, as 5000 of 5000. With a length of 0 the position says nothing, and only the
        // player's own state counts.
        if (!m_player.is_play() || (length > 0 && m_player.position(0) >= static_cast<std::int64_t>(length))) {
            // Capturing stops first so that no frame after the clip is written. The state changes
            // last, because play() begins the shutdown as soon as it sees it, and by then the
            // player is closed.
            m_manager.m_capturing = false;
            m_player.close();
            m_state = ended;
        }
    }

    // Called by play() after its wait for the render thread. It is needed when the window is
    // closed in the middle of the clip, since update() then never got to close the player. The
    // player goes before the audio driver it may be using.
    void finish()
    {
        m_player.close();
        zel::zelContext::instance().audio_driver.reset();
    }

    enum State { idle, running, ended, failed };
    // Written by update() on the render thread and polled by the message loop in play().
    std::atomic<State> m_state { idle };

private:
    void start()
    {
        zel::zelContext& context = zel::zelContext::instance();
        std::shared_ptr<zel::AudioDriver> driver = zel::AudioDriver::create_driver(L"DirectSound");
        // Sound is optional: a driver that does not start is dropped from the context before the
        // player opens, and the clip goes on.
        if (driver && !driver->init(1, m_window, 2, 44100, 16))
            context.audio_driver.reset();
        // A clip that opens but has no video counts as a failure too. The player is left as it is
        // here; finish() closes it.
        if (!m_player.open(m_clip, 0, 0) || !m_player.is_video_present()) {
            std::fprintf(stderr, "kavplay: the clip does not play\n");
            m_state = failed;
            return;
        }
        // Place and depth are set before play(), so the first picture already appears where the
        // scene wants it.
        m_player.set_topleft(m_scene.x, m_scene.y, -1);
        m_player.set_depth(1, -1);
        m_player.play();
        // Switched on only after play(), so frames drawn before the clip began are neither counted
        // nor written.
        m_manager.m_capturing = true;
        std::printf("kavplay: %s, %ld x %ld at (%ld, %ld), %llu ms, sound %s\n", m_scene.video.c_str(),
            m_player.get_native_size(0).first, m_player.get_native_size(0).second, m_scene.x, m_scene.y,
            static_cast<unsigned long long>(m_player.duration(0)), m_player.is_audio_present() ? "on" : "off");
        m_state = running;
    }

    std::shared_ptr<kav::Stream> m_clip;
    Scene m_scene;
    HWND m_window;
    PlayRenderMng& m_manager;
    zel::MMPlayer m_player;
};

// Resolves the identifier to a module, its scene and its clip before it makes a window, so bad
// input ends early with nothing to undo. Then the render thread draws while this thread answers
// the window, and at the end everything is taken down in a fixed order. Returns the program's exit
// status.
int play(kav::KAVModuleManager& storage, const std::string& id_text, const std::string& prefix, int frames)
{
    const std::wstring wide_id = kav::from_utf8(id_text);
    // The first colon divides the identifier: "films:intro" gives "films" and "intro", and in
    // "a:b:c" the entry is "b:c".
    const std::size_t colon = wide_id.find(L':');
    if (colon == std::wstring::npos) {
        std::fprintf(stderr, "kavplay: %s is no catalog:entry identifier\n", id_text.c_str());
        return 1;
    }
    kav::Identifier id { wide_id.substr(0, colon), wide_id.substr(colon + 1) };
    std::shared_ptr<kav::KAVModule> module = storage.open_module(&id);
    if (!module) {
        std::fprintf(stderr, "kavplay: no module %s in this repository\n", id_text.c_str());
        return 1;
    }
    std::optional<Scene> scene = read_scene(read_scene_text(*module));
    if (!scene) {
        std::fprintf(stderr, "kavplay: the module's scene names no video\n");
        return 1;
    }
    std::shared_ptr<kav::Stream> clip = module->open_stream(kav::from_utf8(scene->video).c_str());
    if (!clip) {
        std::fprintf(stderr, "kavplay: %s is not in the module\n", scene->video.c_str());
        return 1;
    }

    WNDCLASSEXW wc {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = zel_tools::quit_on_destroy;
    wc.lpszClassName = L"kavplayWindow";
    RegisterClassExW(&wc);
    const std::wstring title = L"Kavelin: " + wide_id;
    RECT frame { 0, 0, static_cast<LONG>(scene->width), static_cast<LONG>(scene->height) };
    // The rectangle goes in as the client area and comes back as the outer frame, with left and
    // top below zero; hence the differences used for the window's size.
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND window = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40,
        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "kavplay: no window\n");
        return 1;
    }
    // Loaded before the starter can open the clip, so the plug-ins are there when the player needs
    // one.
    zel::load_stream_plugins(nullptr);
    auto manager = std::shared_ptr<PlayRenderMng>(new PlayRenderMng(prefix, frames));
    zel::DeviceMode mode {};
    mode.width = scene->width;
    mode.height = scene->height;
    mode.bits_per_pixel = 32;
    mode.frequency = 72;
    mode.windowed = 1;
    std::wcscpy(mode.driver, L"Direct3D8");
    mode.window = window;
    manager->set_mode(mode);
    // Each cast keeps the low eight bits: 0xff8000 gives 255, 128 and 0.
    manager->set_bg_color(static_cast<std::uint8_t>(scene->background >> 16), static_cast<std::uint8_t>(scene->background >> 8),
        static_cast<std::uint8_t>(scene->background));
    // Screen pixels, origin at the top left.
    std::shared_ptr<zel::Camera> camera = zel::Camera::create_camera(L"kavplay");
    // Bottom is the height and top is 0, which makes y grow downward, so the scene's positions can
    // be used unchanged.
    camera->ortho(0.0f, static_cast<float>(scene->width), static_cast<float>(scene->height), 0.0f, -1.0f, 1.0f);
    manager->set_camera(camera);
    auto starter = std::make_shared<Starter>(clip, *scene, window, *manager);
    // The PNG files are taken from the back buffer, so the window can stay hidden then.
    if (prefix.empty())
        ShowWindow(window, SW_SHOW);
    // Mode, background and camera are set by now, so the thread finds them from its first frame
    // on.
    kav::ThreadOfControl::start(manager, false);
    manager->pause(false, false);
    manager->add_updatable(starter);

    // The window's messages are answered here while the render thread draws.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(prefix.empty() ? 60 : 2);
    // The time limit, 60 minutes or 2 when writing files, ends the loop even if the clip never
    // reports its end; the run then counts as not played.
    for (bool running = true; running && std::chrono::steady_clock::now() < deadline;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                running = false;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const Starter::State state = starter->m_state.load();
        if (state == Starter::ended || state == Starter::failed || !IsWindow(window))
            running = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Taken before the shutdown, so closing the window in the middle of the clip gives status 1.
    const bool played = starter->m_state.load() == Starter::ended;
    manager->kill();
    // Messages are still dispatched during the wait: a render thread that sends one to this window
    // would block until it is answered. The count bounds the wait.
    for (int i = 0; i < 2000 && manager->wait_for_complete(5) != 1; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    starter->finish();
    // The count lives in the manager, so it is read before the manager is released.
    const int written = manager->m_written.load();
    manager->remove_updatable(starter);
    manager.reset();
    zel::zelContext& context = zel::zelContext::instance();
    // The context is a single shared object that outlives this function, so its references are
    // dropped by hand, while the window the device draws in still exists.
    context.device.reset();
    context.texture_manager.reset();
    context.env_indep.reset();
    // Plug-ins go after the player is closed and the device released, because destroying an object
    // a plug-in made needs that plug-in's code.
    zel::unload_stream_plugins();
    zel::Camera::destroy_camera(L"kavplay");
    if (IsWindow(window))
        DestroyWindow(window);
    if (!played)
        return 1;
    // Reads as (no prefix, or some frame written) ? 0 : 1, so a clip that played to its end
    // without giving a file still fails.
    return prefix.empty() || written > 0 ? 0 : 1;
}

}

// The first free argument is the identifier. A second one clears it and ends the loop, which leads
// to the usage text.
int main(int argc, char** argv)
{
    const char* id = nullptr;
    std::string prefix;
    int frames = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            prefix = argv[++i];
        else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (!id)
            id = argv[i];
        else
            id = nullptr, i = argc;
    }
    if (!id) {
        std::fprintf(stderr, "usage: kavplay catalog:entry [--png prefix] [--frames n]\n");
        return 2;
    }
    return zel_tools::with_depot_storage(
        "kavplay", [&](kav::KAVModuleManager& storage) { return play(storage, id, prefix, frames); });
}
