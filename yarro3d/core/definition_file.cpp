/*
 * Turns the text of definition files into key/value pairs, numbers, colours and vectors. Key/value
 * files are loaded whole and split line by line, while markup is pulled through
 * markup_file_tokenizer, which hands its base a stream that is the object itself. Numeric
 * attributes go through parse_number, so the decimal point does not depend on the process's
 * locale. The x_text_scanner methods move one position forward and never past end.
 */
#include "yarro3d/core/definition_file.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/geometry.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/file.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace yarro3d {

bool small_enough(ifile* file)
{
    try {
        return file->get_length() <= max_definition_bytes;
    } catch (const CFileExException&) {
        return false;
    }
}

CComString resolve_definition_name(const CComString& definition, const char* name)
{
    if (std::strchr(name, ':'))
        return CComString(name);
    path_helper paths;
    // Nothing is put between folder and name here, so the folder must come with its trailing
    // separator.
    CComString joined = paths.directory_of(definition, true);
    joined += name;
    return joined;
}

namespace {

char lower_ascii(char c)
{
    // Only A to Z change, 'A' (65) to 'a' (97); bytes above 127 stay as they are in any locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

CComString lowered(const char* begin, const char* end)
{
    // The 'x' only gives the string its length; the loop overwrites each one.
    CComString text('x', static_cast<int>(end - begin));
    for (int i = 0; begin + i < end; ++i)
        text.SetAt(i, lower_ascii(begin[i]));
    return text;
}

} // namespace

bool read_key_value_file(const CComString& name, std::vector<CComString>& keys, std::vector<CComString>& values)
{
    ireslibrary* library = get_ireslib();
    if (!library)
        return false;
    ifile* file = library->open(name.GetString());
    if (!file)
        return false;
    const bool read = read_key_values(file, keys, values);
    library->close(file);
    return read;
}

bool read_key_values(ifile* file, std::vector<CComString>& keys, std::vector<CComString>& values, bool keep_case)
{
    if (!file)
        return false;
    void* data = nullptr;
    int size = 0;
    if (!file->read_all(&data, &size) || !data)
        return false;
    const char* text = static_cast<const char*>(data);
    const int n = size > 0 ? size : 0;

    std::vector<CComString> new_keys;
    std::vector<CComString> new_values;
    std::string line;
    int position = 0;
    while (position < n) {
        while (position < n && text[position] == '\n')
            ++position;
        if (position >= n)
            break;
        // Carriage returns are dropped wherever they stand, so files with CR LF line ends read the
        // same as those with LF.
        line.clear();
        for (; position < n && text[position] != '\n'; ++position)
            if (text[position] != '\r')
                line += text[position];

        const char* p = line.c_str();
        const char* end = p + line.size();
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        if (p == end || *p == '\0' || *p == '#')
            continue;
        const char* key_end = p;
        while (key_end < end && *key_end != ' ' && *key_end != '\t' && *key_end != '=' && *key_end != '\0')
            ++key_end;
        const char* q = key_end;
        while (q < end && (*q == ' ' || *q == '\t'))
            ++q;
        // A malformed line stops the reading but is no failure: the pairs before it are kept and
        // the result is true. "Gravity = False" gives "gravity" and "false", while "my key = 1"
        // stops here because the key ends at the blank.
        if (q == end || *q != '=')
            break;
        ++q;
        while (q < end && (*q == ' ' || *q == '\t'))
            ++q;
        // A NUL inside the line ends the value, as it ends every text of the engine.
        const char* value_end = q;
        // Blanks at the end of the line stay part of the value.
        while (value_end < end && *value_end != '\0')
            ++value_end;
        if (keep_case) {
            new_keys.emplace_back(std::string(p, key_end).c_str());
            new_values.emplace_back(std::string(q, value_end).c_str());
        } else {
            new_keys.push_back(lowered(p, key_end));
            new_values.push_back(lowered(q, value_end));
        }
    }
    file->free_buffer(data);
    // Pairs are appended, not replaced, so keys and values must come in with equal lengths for
    // their indexes to match.
    keys.insert(keys.end(), new_keys.begin(), new_keys.end());
    values.insert(values.end(), new_values.begin(), new_values.end());
    return true;
}

double parse_number(const char* text)
{
    // Made once and kept for the life of the process. With it "0.5" is read as 0.5 even where the
    // process's locale writes a decimal comma.
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    if (!text)
        return 0;
    return c_locale ? strtod_l(text, nullptr, c_locale) : std::strtod(text, nullptr);
}

// markup_stream is the first base, so it is complete when the tokenizer receives it. m_file and
// m_limit are set after both bases, so nothing may be read during the base's construction.
markup_file_tokenizer::markup_file_tokenizer(ifile* file, int limit)
    : markup_tokenizer(static_cast<markup_stream*>(this), mode_read, buffer_size, nullptr)
    , m_file(file)
    , m_limit(limit)
{
}

void markup_file_tokenizer::write(const void*, int, int* written)
{
    if (written)
        *written = 0;
}

void markup_file_tokenizer::read(void* buffer, int n, int* count)
{
    int got = 0;
    // With a limit of 10 and 8 bytes read, a request for 4096 shrinks to 2, and the next one to 0.
    const int wanted = std::min(n, m_limit - m_read);
    if (m_file && wanted > 0) {
        try {
            got = std::max(m_file->read(buffer, wanted), 0);
        } catch (const CFileExException&) {
            // A failed read looks like the end of the file to the tokenizer.
            got = 0;
        }
    }
    m_read += got;
    if (count)
        *count = got;
}

namespace {

/// The numeric value of the attribute named name, 0 when there is none.
float numeric_attribute(const markup_tag& tag, const char* name)
{
    const int count = tag.attribute_count();
    // Names are compared with case, and the first of several equal ones wins.
    for (int i = 0; i < count; ++i)
        if (std::strcmp(tag.attribute_name(i).c_str(), name) == 0)
            return static_cast<float>(parse_number(tag.attribute_value(i).c_str()));
    return 0;
}

} // namespace

D3DCOLORVALUE read_colour_attributes(const markup_tag& tag)
{
    return D3DCOLORVALUE { numeric_attribute(tag, "r"), numeric_attribute(tag, "g"), numeric_attribute(tag, "b"), 0 };
}

CalVector read_vector_attributes(const markup_tag& tag)
{
    return CalVector(numeric_attribute(tag, "x"), numeric_attribute(tag, "y"), numeric_attribute(tag, "z"));
}

void x_text_scanner::skip_line()
{
    while (position < end && *position != '\n')
        ++position;
    if (position < end)
        ++position;
}

void x_text_scanner::skip_blanks_and_comments()
{
    // Loops because a comment may be followed by more blanks or another comment. A single '/' ends
    // the skipping.
    for (;;) {
        while (position < end && (*position == ' ' || *position == '\t' || *position == '\r' || *position == '\n'))
            ++position;
        if (position < end && (*position == '#' || (*position == '/' && position + 1 < end && position[1] == '/'))) {
            skip_line();
            continue;
        }
        return;
    }
}

void x_text_scanner::skip_to_number()
{
    while (position < end) {
        const char c = *position;
        // A '-' stops the scan even without a digit after it, while '+' and '.' are passed over.
        if (c == '-' || (c >= '0' && c <= '9'))
            return;
        if (c == '#' || (c == '/' && position + 1 < end && position[1] == '/')) {
            skip_line();
            continue;
        }
        ++position;
    }
}

bool x_text_scanner::key_greater(const _triangle3d& a, const _triangle3d& b)
{
    // Strictly greater, as a sort needs: records with equal keys come before neither.
    return a.link[2] > b.link[2];
}

} // namespace yarro3d
