/*
 * Turns a string into an RGBA picture in two passes over the same FreeType face: the first
 * measures words and breaks them into lines, the second renders each glyph into a picture sized
 * from those lines. The face's pixel size is changed and left so, and its single glyph slot is
 * overwritten by every character loaded.
 */
#pragma once

// Pictures of text for the floors of the player's pages, laid out and
// rasterised with FreeType.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace floors {

/// RGBA pixels, rows top first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

/// White text of the size in pixels, broken between words to fit wrap pixels
/// (0: one line), its alpha the glyphs' coverage.
inline Picture text(FT_Face face, int size, const std::string& words, int wrap)
{
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    // FreeType gives these in 64ths of a pixel, so 1216 becomes 19.
    const int line_height = static_cast<int>(face->size->metrics.height >> 6);
    const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    auto advance = [&](char c) {
        // Each byte is taken as one character code; the unsigned cast keeps bytes above 127 from
        // turning negative.
        FT_Load_Char(face, static_cast<FT_ULong>(static_cast<unsigned char>(c)), FT_LOAD_DEFAULT);
        return static_cast<int>(face->glyph->advance.x >> 6);
    };
    // Lines: words added while they fit.
    std::vector<std::string> lines(1);
    int line_width = 0, widest = 0;
    for (std::size_t at = 0; at < words.size();) {
        std::size_t end = words.find(' ', at);
        if (end == std::string::npos)
            end = words.size();
        const std::string word = (lines.back().empty() ? "" : " ") + words.substr(at, end - at);
        int w = 0;
        for (char c : word)
            w += advance(c);
        // A word that does not fit is tried again on a new line, now without its leading space, as
        // at has not moved. An empty line takes any word, so one wider than wrap cannot loop
        // forever.
        if (wrap > 0 && line_width + w > wrap && !lines.back().empty()) {
            lines.emplace_back();
            line_width = 0;
            continue;
        }
        lines.back() += word;
        line_width += w;
        widest = std::max(widest, line_width);
        at = end + 1;
    }
    Picture picture;
    // Empty text still gives a picture one pixel wide and one line high.
    picture.width = std::max(1, widest);
    picture.height = line_height * static_cast<int>(lines.size());
    picture.rgba.assign(static_cast<std::size_t>(picture.width) * picture.height * 4, 0);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        int pen = 0;
        for (char c : lines[l]) {
            FT_Load_Char(face, static_cast<FT_ULong>(static_cast<unsigned char>(c)), FT_LOAD_RENDER);
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            const int left = pen + face->glyph->bitmap_left;
            const int top = static_cast<int>(l) * line_height + ascent - face->glyph->bitmap_top;
            for (unsigned y = 0; y < bitmap.rows; ++y)
                for (unsigned x = 0; x < bitmap.width; ++x) {
                    const int px = left + static_cast<int>(x), py = top + static_cast<int>(y);
                    // Glyphs may reach past their advance or the line, so pixels outside the
                    // picture are dropped.
                    if (px < 0 || py < 0 || px >= picture.width || py >= picture.height)
                        continue;
                    std::uint8_t* out = &picture.rgba[(static_cast<std::size_t>(py) * picture.width + px) * 4];
                    out[0] = out[1] = out[2] = 255;
                    // Where neighbouring glyphs overlap, the stronger coverage stays.
                    out[3] = std::max(out[3], bitmap.buffer[y * static_cast<unsigned>(bitmap.pitch) + x]);
                }
            pen += static_cast<int>(face->glyph->advance.x >> 6);
        }
    }
    return picture;
}

}
