#include "yarro3d/render/picture.h"

#include "platform/paintlib/pldecoder.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/flic_player.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/surface_library.h"

#include <string>

namespace yarro3d {

namespace {

std::string lower(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

/// The file name's extension, after its last dot; empty when the name has
/// none. Dots in folder names do not count, nor a dot that starts the name.
std::string extension(const std::string& path)
{
    const size_t name = path.find_last_of("/\\");
    const size_t start = name == std::string::npos ? 0 : name + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= start)
        return {};
    return path.substr(dot + 1);
}

/// FLIC files: .fli, .flc and their kin (.flx, .flh), and .pin.
bool is_flic(const std::string& extension)
{
    return extension.starts_with("fl") || extension.starts_with("pin");
}

} // namespace

void picture::clear()
{
    error = height = width = alpha = 0;
    surface = nullptr;
    id = -1;
}

int picture::load(ifile* file, surface_library* surfaces, renderer* r)
{
    if (!file || !surfaces)
        return 1;
    const std::string type = extension(lower(file->get_path()));
    // A FLIC animation gives its first frame; the surface passes from the player to the picture.
    if (is_flic(type)) {
        flic_player player;
        if (player.open(file, surfaces, r, 0, 0) != 0)
            return 0;
        width = player.width();
        height = player.height();
        player.decode_next_frame();
        id = player.take_surface();
        surface = surfaces->get_surface(id);
        return 0;
    }
    const int length = file->get_length();
    const auto* data = static_cast<const uint8_t*>(file->detach_buffer());
    PLMemSource source;
    source.Open(data, length);
    PLAnyPicDecoder decoder;
    PLWinBmp bitmap;
    try {
        decoder.Open(&source);
        decoder.MakeBmp(&bitmap);
    } catch (const PLTextException&) {
        decoder.Close();
        // A GIF is used as far as its bitmap was made.
        if (type != "gif" || bitmap.GetWidth() <= 0) {
            error = 1;
            return 0;
        }
    }
    decoder.Close();
    width = bitmap.GetWidth();
    height = bitmap.GetHeight();
    // Every decoded bitmap is 32 bits per pixel.
    const D3DFORMAT wanted = bitmap.HasAlpha() ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    alpha = bitmap.HasAlpha() ? 1 : 0;
    const D3DFORMAT format = r ? r->choose_texture_format(wanted) : wanted;
    if (format == D3DFMT_UNKNOWN)
        return 1;
    id = surfaces->create_surface(width, height, format, nullptr);
    if (id == -1)
        return 1;
    surface = surfaces->get_surface(id);
    surfaces->fill_from_pixels(bitmap.GetBits(), surface, wanted, bitmap.GetBytesPerLine());
    D3DSURFACE_DESC d {};
    surface->GetDesc(&d);
    width = static_cast<int>(d.Width);
    height = static_cast<int>(d.Height);
    return 0;
}

void picture::release(surface_library* surfaces)
{
    if (id != -1 && surfaces) {
        surfaces->release_surface_ref(id);
        surfaces->release_surface(id);
    }
    surface = nullptr;
    id = -1;
}

} // namespace yarro3d
