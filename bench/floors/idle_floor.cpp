// The floor of an idle player: the interface page that a player shows with no
// module open (its background, the title and the hint on opening a module)
// drawn by a plain program, 25 frames a second, into a 640x480 SDL2 window with
// OpenGL. The texts are laid out and rasterised once with FreeType, each into a
// texture drawn as a quad where the page places it; nothing else runs.
// Runs until SIGTERM, then ends with status 0.
// Usage: kav_idle_floor <font.ttf>
#include "bench/floors/floor_text.h"
#include "bench/floors/floor_window.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kav_idle_floor <font.ttf>\n");
        return 2;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0)
        return 1;
    floors::Window window;
    if (!window.open(0x10 / 255.0f, 0x18 / 255.0f, 0x20 / 255.0f))
        return 1;
    const floors::Picture title = floors::text(face, 20, "Kavelin", 0);
    const floors::Picture hint = floors::text(face, 16, "Open a module with the Open item of the window menu.", 608);
    const GLuint textures[] = { floors::Window::texture(title.width, title.height, title.rgba.data()),
        floors::Window::texture(hint.width, hint.height, hint.rgba.data()) };
    const float hint_x = 16 + static_cast<float>(608 - hint.width) / 2;
    while (window.begin_frame()) {
        floors::Window::quad(textures[0], 16, 8, static_cast<float>(title.width), static_cast<float>(title.height));
        floors::Window::quad(textures[1], hint_x, 220, static_cast<float>(hint.width), static_cast<float>(hint.height));
        window.present();
    }
    glDeleteTextures(2, textures);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
