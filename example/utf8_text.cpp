/*
 * Converts UTF-8 to wide characters through a buffer of 32, once into a string and once straight
 * into a stream. Both loops hand on what a step produced before they test its status, so text
 * ahead of a malformed sequence is kept. A step that consumes no input ends the loop, which would
 * otherwise repeat it for ever.
 */
#include "example/utf8_text.h"

#include "src/rtl/convert.h"
#include "src/rtl/utf8ucs2codecvt.h"

#include <cstring>
#include <cwchar>

namespace player {

std::wstring utf8_to_wide(const char* text)
{
    std::wstring result;
    if (!text || !*text)
        return result;
    const char* from = text;
    const char* const end = text + std::strlen(text);
    while (from < end) {
        wchar_t piece[32];
        wchar_t* piece_next = piece;
        const char* from_next = from;
        const int status = kav::intenal::utf8_2_ucs2(from, end, from_next, piece, piece + 32, piece_next);
        result.append(piece, piece_next);
        // A malformed sequence, or a sequence cut by the end of the text, ends it.
        if (status == 2 || from_next == from)
            break;
        from = from_next;
    }
    return result;
}

void utf8_to_stream(std::wostream& stream, const char* text)
{
    if (!text)
        return;
    const kav::convert::utf8ucs2codecvt facet(1);
    const char* from = text;
    // The added 1 takes the terminating NUL into the range, so an empty text still writes one
    // character.
    const char* const end = text + std::strlen(text) + 1;
    if (facet.always_noconv()) {
        for (; from < end; ++from)
            stream.put(static_cast<wchar_t>(static_cast<unsigned char>(*from)));
        return;
    }
    while (from < end) {
        // The state starts anew for each piece: only the from pointer carries over.
        std::mbstate_t state {};
        wchar_t piece[32];
        wchar_t* piece_next = piece;
        const char* from_next = from;
        const auto status = facet.in(state, from, end, from_next, piece, piece + 32, piece_next);
        stream.write(piece, piece_next - piece);
        if (status == std::codecvt_base::error || from_next == from)
            break;
        from = from_next;
    }
}

}
