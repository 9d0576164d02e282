// The floor of the player's 2D page: the example module's first page drawn by
// a plain program, 25 frames a second, into a 640x480 SDL2 window with
// OpenGL. The pictures are read with libpng and libjpeg, the video's first
// picture with FFmpeg, and the texts (the list of links beside the video
// among them) are laid out and rasterised once with FreeType, each into
// a texture drawn as a quad where the page places it.
// Runs until SIGTERM, then ends with status 0.
// Usage: kav_page_floor <lens.png> <rainbow.jpg> <clip.avi> <font.ttf>
#include "bench/floors/floor_text.h"
#include "bench/floors/floor_window.h"
#include "bench/floors/video_frames.h"

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using floors::Picture;
using floors::text;

Picture read_png(const char* path)
{
    Picture picture;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return picture;
    image.format = PNG_FORMAT_RGBA;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        picture.width = static_cast<int>(image.width);
        picture.height = static_cast<int>(image.height);
    }
    return picture;
}

Picture read_jpeg(const char* path)
{
    Picture picture;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return picture;
    jpeg_decompress_struct reader {};
    jpeg_error_mgr errors {};
    reader.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&reader);
    jpeg_stdio_src(&reader, file);
    jpeg_read_header(&reader, TRUE);
    reader.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&reader);
    picture.width = static_cast<int>(reader.output_width);
    picture.height = static_cast<int>(reader.output_height);
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    while (reader.output_scanline < reader.output_height) {
        JSAMPROW row = picture.rgba.data() + static_cast<std::size_t>(reader.output_scanline) * picture.width * 4;
        jpeg_read_scanlines(&reader, &row, 1);
    }
    jpeg_finish_decompress(&reader);
    jpeg_destroy_decompress(&reader);
    std::fclose(file);
    return picture;
}

struct Placed {
    GLuint texture;
    float x, y, w, h;
};

Placed place(const Picture& picture, float x, float y)
{
    return { floors::Window::texture(picture.width, picture.height, picture.rgba.data()), x, y,
        static_cast<float>(picture.width), static_cast<float>(picture.height) };
}

}

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: kav_page_floor <lens.png> <rainbow.jpg> <clip.avi> <font.ttf>\n");
        return 2;
    }
    const Picture lens = read_png(argv[1]);
    const Picture rainbow = read_jpeg(argv[2]);
    floors::VideoFrames clip;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (!lens.width || !rainbow.width || !clip.open(argv[3], 320, 240) || FT_Init_FreeType(&library) != 0
        || FT_New_Face(library, argv[4], 0, &face) != 0)
        return 1;
    floors::Window window;
    if (!window.open(0x20 / 255.0f, 0x30 / 255.0f, 0x40 / 255.0f))
        return 1;
    std::vector<Placed> page;
    page.push_back(place(lens, 32, 32));
    page.push_back(place(rainbow, 128, 32));
    page.push_back({ floors::Window::texture(320, 240, clip.next()), 288, 200, 320, 240 });
    page.push_back(place(text(face, 18, "A converging lens gathers light into an image.", 0), 32, 128));
    page.push_back(place(text(face, 16, "If u < f & the lens converges, the image is virtual.", 240), 32, 168));
    // The list of links under "More to see", one line each, one below the other.
    float y = 228;
    for (const char* link : { "A web page of the module", "Your name in a field", "The lens as a QuickTime movie",
             "An animation", "A lens plug-in" }) {
        page.push_back(place(text(face, 16, link, 240), 32, y));
        y += page.back().h;
    }
    page.push_back(place(text(face, 18, "Next page: the focal point", 240), 32, 400));
    page.push_back(place(text(face, 18, "Anna explains the lens", 240), 32, 422));
    while (window.begin_frame()) {
        for (const Placed& p : page)
            floors::Window::quad(p.texture, p.x, p.y, p.w, p.h);
        window.present();
    }
    for (const Placed& p : page)
        glDeleteTextures(1, &p.texture);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
