/*
 * Converts text between Windows-1251 and UTF-16, UTF-8 and wide characters by way of iconv. Each
 * public function keeps a thread-local converter and hands it stretches of bytes; the converter's
 * loop copes with a full output chunk and with input that cannot be converted. Byte 0x98 has no
 * character in 1251, so the two functions that read 1251 cut their text around it and insert
 * U+0098 themselves.
 */
#include "yarro3d/core/codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace yarro3d {

namespace {

// One conversion descriptor per thread and direction: iconv state is not shared.
class Converter {
public:
    // iconv_open answers -1 for a pair of encodings it does not support; the destructor and
    // convert both test for that value.
    Converter(const char* to, const char* from)
        : m_cd(iconv_open(to, from))
    {
    }
    ~Converter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    /// Converts in units of unit_size bytes; a unit that has no counterpart
    /// becomes replacement (or is dropped when replacement is empty).
    std::string convert(const char* input, size_t size, size_t unit_size, const std::string& replacement,
                        bool* failed = nullptr)
    {
        std::string result;
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            return result;
        // The descriptor is reused from call to call, so it is put back in its initial state
        // before new input.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input);
        size_t in_left = size;
        char chunk[256];
        while (in_left > 0) {
            char* out = chunk;
            size_t out_left = sizeof(chunk);
            // iconv moves both pointers and lowers both counts, so after a full chunk the next
            // round goes on where this one stopped.
            const size_t done = iconv(m_cd, &in, &in_left, &out, &out_left);
            // Output made before an error is valid and is kept, so this comes before the result is
            // examined.
            result.append(chunk, out - chunk);
            if (done != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG)
                continue;
            // An unconvertible or incomplete unit: replace it and go on.
            result += replacement;
            if (failed)
                *failed = true;
            // The limit keeps a cut-off last unit from being skipped past the end of the input.
            const size_t skip = std::min(unit_size, in_left);
            in += skip;
            in_left -= skip;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        return result;
    }

private:
    iconv_t m_cd;
};

} // namespace

std::string utf16_to_1251(const unsigned short* text)
{
    size_t units = 0;
    while (text[units])
        ++units;
    // The bytes are laid out low first to match "UTF-16LE" on any host: 0x0416 becomes 16 04.
    std::vector<char> bytes(units * 2);
    for (size_t i = 0; i < units; ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    thread_local Converter converter("WINDOWS-1251", "UTF-16LE");
    return converter.convert(bytes.data(), bytes.size(), 2, "?");
}

std::wstring cp1251_to_wide(const char* text)
{
    const size_t size = std::strlen(text);
    thread_local Converter converter("WCHAR_T", "WINDOWS-1251");
    std::wstring wide;
    // The one byte 1251 leaves undefined (0x98) keeps its value as a code point.
    for (size_t start = 0; start < size;) {
        size_t end = start;
        while (end < size && static_cast<unsigned char>(text[end]) != 0x98)
            ++end;
        const std::string converted = converter.convert(text + start, end - start, 1, "");
        // The converter returns raw bytes that hold wide characters, so the byte count is divided
        // by their size.
        wide.append(reinterpret_cast<const wchar_t*>(converted.data()), converted.size() / sizeof(wchar_t));
        if (end < size)
            wide += static_cast<wchar_t>(0x98);
        // Steps over the 0x98; when the stretch reached the end of the text, start passes size and
        // the loop ends.
        start = end + 1;
    }
    return wide;
}

std::string cp1251_to_utf8(const std::string& text)
{
    thread_local Converter converter("UTF-8", "WINDOWS-1251");
    // 0x98 has no character in 1251: it stands for itself (U+0098).
    std::string result;
    size_t start = 0;
    // Equality is let in so that text ending in 0x98 gets one more round, with an empty stretch,
    // and leaves by the break.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\x98', start), text.size());
        result += converter.convert(text.data() + start, end - start, 1, "?");
        if (end == text.size())
            break;
        result += "\xC2\x98";
        start = end + 1;
    }
    return result;
}

bool utf8_to_1251_strict(const std::string& text, std::string& out)
{
    thread_local Converter converter("WINDOWS-1251", "UTF-8");
    bool failed = false;
    // Characters without a 1251 form are dropped, so out holds the rest of the text even when the
    // answer is false.
    out = converter.convert(text.data(), text.size(), 1, std::string(), &failed);
    return !failed;
}

} // namespace yarro3d
