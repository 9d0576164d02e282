// kavshow: shows the first image of a stored module's scene in a window, drawn
// by zel's Direct3D 8 device on a facet over the scene's background, until the
// window is closed. With --png it draws one frame, writes it to that PNG file
// and ends.
//
//   kavshow catalog:entry [--png file]
//
// The module comes from the depot repository of the current folder, through
// "Plugins/depot.plg" beside the program. Exit status 0 when the image was
// shown (and written), 1 otherwise.

#include "platform/d3d8/d3d8.h"
#include "platform/win32/windows.h"
#include "src/identifier.h"
#include "src/module.h"
#include "src/module_manager.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/rtl/unicode.h"
#include "src/xml_document.h"
#include "src/zel/facet.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/image_decoder.h"
#include "src/zel/render_device.h"
#include "src/zel/tools/tool_window.h"
#include "src/zel/zel_api.h"
#include "src/zel/zel_context.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

/// What the scene says of its stage and of its first image.
struct Scene {
    // These defaults stand when the root lacks the attribute or it holds no number.
    long width = 640;
    long height = 480;
    // Red, green and blue from the high byte down, as in 0xRRGGBB.
    unsigned background = 0x000000;
    std::string image;
    long x = 0;
    long y = 0;
};

/// The whole entry, or nothing when it cannot be opened or holds more than a
/// scene may (the entry is refused as a malformed one would be).
std::string read_all(kav::KAVModule& module, const std::wstring& path)
{
    std::string bytes;
    std::shared_ptr<kav::Stream> stream = module.open_stream(path.c_str());
    if (!stream)
        return bytes;
    char buffer[4096];
    while (std::size_t n = stream->read(buffer, sizeof buffer)) {
        // Checked before appending, so memory use stays within the limit however long the entry
        // is; an entry of exactly the limit is still read.
        if (bytes.size() + n > kav::max_xml_entry_size) {
            kav::tracef("kavshow: %s holds more than %llu bytes and is not read", kav::to_utf8(path).c_str(),
                static_cast<unsigned long long>(kav::max_xml_entry_size));
            std::fprintf(stderr, "kavshow: %s is larger than %llu bytes\n", kav::to_utf8(path).c_str(),
                static_cast<unsigned long long>(kav::max_xml_entry_size));
            // What was read so far is thrown away as well: the empty text does not parse, so
            // read_scene gives nothing and show() ends with status 1.
            return {};
        }
        bytes.append(buffer, n);
    }
    return bytes;
}

// The text is copied so that libxml's allocation can be freed here. Callers cannot tell a missing
// attribute from an empty one, and treat both as not given.
std::string attribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Accepts any text that begins with a number, so "12.5" gives 12 and "-8" gives -8; text without
// leading digits moves end nowhere and gives the fallback.
long number(const std::string& text, long fallback)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? value : fallback;
}

// Searches depth first in document order: the node, then what lies below it, then its next
// sibling. An image nested in a group is therefore found before one that follows the group. A null
// node, as for an element without children, gives null. The result belongs to the document and is
// gone once that is freed.
xmlNode* first_image(xmlNode* node)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), "image") == 0)
            return node;
        if (xmlNode* found = first_image(node->children))
            return found;
    }
    return nullptr;
}

// A returned scene has an image source and positive sides, which show() relies on when it divides
// by the width and height.
std::optional<Scene> read_scene(const std::string& text)
{
    // No network, no external entities: the scene is data only.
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
        // Seven characters with a leading '#' are needed; a colour name or a short form such as
        // "#fff" leaves the background black.
        if (background.size() == 7 && background[0] == '#')
            scene.background = static_cast<unsigned>(std::strtoul(background.c_str() + 1, nullptr, 16));
    }
    // The search begins at the root itself, so a root element named image would be taken as well.
    if (xmlNode* image = root ? first_image(root) : nullptr) {
        scene.image = attribute(image, "src");
        scene.x = number(attribute(image, "x"), 0);
        scene.y = number(attribute(image, "y"), 0);
    }
    // Freed only after the last attribute is read, since the image node is part of the document;
    // the scene keeps copies.
    xmlFreeDoc(document);
    if (scene.image.empty() || scene.width <= 0 || scene.height <= 0)
        return std::nullopt;
    return scene;
}

// Gives null when the entry is absent, no decoder takes it, the first frame is not a BitmapImage
// or decoding throws a std::exception, so show() has one case to handle for them all.
std::shared_ptr<zel::BitmapImage> decode(kav::KAVModule& module, const std::string& path)
{
    std::shared_ptr<kav::Stream> stream = module.open_stream(kav::from_utf8(path).c_str());
    if (!stream)
        return nullptr;
    try {
        std::shared_ptr<zel::ImageDecoder> decoder = zel::ImageDecoder::create(stream, nullptr);
        return decoder ? std::dynamic_pointer_cast<zel::BitmapImage>(decoder->decode_frame()) : nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kavshow: %s does not decode: %s\n", path.c_str(), e.what());
        return nullptr;
    }
}

/// Shows the scene's first image; 0 when it was shown (and written).
int show(kav::KAVModuleManager& storage, const std::string& id_text, const char* png_file)
{
    const std::wstring wide_id = kav::from_utf8(id_text);
    // Only the first colon separates catalog from entry; further ones stay in the entry's name.
    const std::size_t colon = wide_id.find(L':');
    if (colon == std::wstring::npos) {
        std::fprintf(stderr, "kavshow: %s is no catalog:entry identifier\n", id_text.c_str());
        return 1;
    }
    kav::Identifier id { wide_id.substr(0, colon), wide_id.substr(colon + 1) };
    std::shared_ptr<kav::KAVModule> module = storage.open_module(&id);
    if (!module) {
        std::fprintf(stderr, "kavshow: no module %s in this repository\n", id_text.c_str());
        return 1;
    }
    std::optional<Scene> scene = read_scene(read_all(*module, L"scene.xml"));
    if (!scene) {
        std::fprintf(stderr, "kavshow: the module's scene names no image\n");
        return 1;
    }
    std::shared_ptr<zel::BitmapImage> image = decode(*module, scene->image);
    // An image object is not enough: one of type 0 or without a pixmap at index 0 is refused here,
    // before any window or device is made.
    if (!image || image->type() == 0 || !image->pixmap(0)) {
        std::fprintf(stderr, "kavshow: %s gives no picture\n", scene->image.c_str());
        return 1;
    }

    WNDCLASSEXW wc {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = zel_tools::quit_on_destroy;
    wc.lpszClassName = L"kavshowWindow";
    RegisterClassExW(&wc);
    const std::wstring title = L"Kavelin: " + wide_id;
    // The client area takes the stage's size, as the player fits its window to the back buffer.
    RECT frame { 0, 0, static_cast<LONG>(scene->width), static_cast<LONG>(scene->height) };
    // Turns the wanted client size into the outer size with borders and title; the origin moves
    // below zero, so the sizes are taken as differences.
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND window = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40,
        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "kavshow: no window\n");
        return 1;
    }
    zel::zelContext& context = zel::zelContext::instance();
    std::shared_ptr<zel::RenderDevice> device = ZEL_createDevice(L"Direct3D8", &context);
    zel::DeviceMode mode {};
    mode.width = scene->width;
    mode.height = scene->height;
    mode.bits_per_pixel = 32;
    mode.frequency = 72;
    mode.windowed = 1;
    std::wcscpy(mode.driver, L"Direct3D8");
    mode.window = window;
    // Starts as failure and becomes 0 only where the picture was shown or written, so each way out
    // from here on runs through the same release code below.
    int result = 1;
    // The tests run left to right and stop at the first failure, so the display is set only on a
    // device that exists and has been initialised.
    if (!device || !device->init() || !device->set_display(window, mode)) {
        std::fprintf(stderr, "kavshow: the Direct3D 8 device cannot be set up\n");
    } else {
        // Screen pixels, origin at the top left.
        zel::mat4 projection;
        // Maps x to 2x / width - 1 and y to 1 - 2y / height. On a 640 x 480 stage the point (0, 0)
        // goes to (-1, 1), (320, 240) to (0, 0) and (640, 480) to (1, -1); the negative factor is
        // what turns y downward.
        projection.m[0] = 2.0f / static_cast<float>(scene->width);
        projection.m[5] = -2.0f / static_cast<float>(scene->height);
        projection.m[12] = -1.0f;
        projection.m[13] = 1.0f;
        device->set_projection_mat(projection);

        auto facet = std::make_shared<zel::Facet>();
        facet->put_image(image, true);
        // The scene's position needs no conversion, because the projection above works in stage
        // pixels.
        facet->set_topleft(scene->x, scene->y);
        image->attach(facet);
        // The shift binds tighter than the mask, so each line moves its byte down first: 0xff8000
        // gives 255, 128 and 0.
        const int red = static_cast<int>(scene->background >> 16 & 0xFF);
        const int green = static_cast<int>(scene->background >> 8 & 0xFF);
        const int blue = static_cast<int>(scene->background & 0xFF);
        // Draws one frame and, when keep is set, writes it to the file. The result is false only
        // for a failed write; a frame that is just shown gives true. end_scene is paired with a
        // begin_scene that succeeded, while end_frame is called either way.
        auto draw = [&](bool keep) {
            device->begin_frame(true, 255, red, green, blue);
            if (device->begin_scene()) {
                device->begin_2D_mode();
                facet->render(*device);
                device->end_scene();
            }
            bool written = true;
            // The file is written before end_frame, while the back buffer still holds this
            // picture: once a frame is presented, its contents can no longer be counted on.
            // png_file must not be null here, so only the --png branch passes true.
            if (keep)
                written = d3d8::write_back_buffer_png(static_cast<IDirect3DDevice8*>(device->get_device()), png_file);
            device->end_frame();
            return written;
        };
        std::printf("kavshow: %s of %s (%ld x %ld) at (%ld, %ld) on a %ld x %ld stage\n", scene->image.c_str(),
            id_text.c_str(), image->width(), image->height(), scene->x, scene->y, scene->width, scene->height);
        if (png_file) {
            // One frame is enough for the file, and the window is never shown.
            if (draw(true)) {
                std::printf("kavshow: the frame is written to %s\n", png_file);
                result = 0;
            } else {
                std::fprintf(stderr, "kavshow: %s cannot be written\n", png_file);
            }
        } else {
            ShowWindow(window, SW_SHOW);
            std::printf("kavshow: close the window to end\n");
            // Set before the loop, since from here on the user closing the window is the normal
            // end.
            result = 0;
            for (bool running = true; running && IsWindow(window);) {
                MSG msg;
                // The queue is emptied before each drawing, so input and closing do not wait
                // behind several frames.
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    if (msg.message == WM_QUIT)
                        running = false;
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
                // Asked again because the messages just dispatched may have destroyed the window
                // the device presents to.
                if (running && IsWindow(window))
                    draw(false);
                // Holds the loop to at most 25 frames a second, which is plenty for a still
                // picture.
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        }
    }
    // The local pointer and the context may both hold the device, so both let go, and this happens
    // before the window it was set up on is destroyed. The facet went with its block above.
    device.reset();
    context.device.reset();
    context.texture_manager.reset();
    context.env_indep.reset();
    // Still there after --png or a failed setup; in the interactive case the user has normally
    // closed it already.
    if (IsWindow(window))
        DestroyWindow(window);
    return result;
}

}

int main(int argc, char** argv)
{
    const char* id = nullptr;
    const char* png_file = nullptr;
    // An option counts only when a value follows it. A second free argument clears the identifier
    // and stops the loop, so the usage text is printed instead of one of the two being picked.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            png_file = argv[++i];
        else if (!id)
            id = argv[i];
        else
            id = nullptr, i = argc;
    }
    if (!id) {
        std::fprintf(stderr, "usage: kavshow catalog:entry [--png file]\n");
        return 2;
    }
    // png_file stays null without --png, and that is how show() chooses between the window and the
    // file.
    return zel_tools::with_depot_storage(
        "kavshow", [&](kav::KAVModuleManager& storage) { return show(storage, id, png_file); });
}
