#pragma once

// Readers of the engine's definition files: key/value lines and markup tags,
// both read through the current engine's resource library. Numbers are read
// in the C locale; the process's locale is never changed.

#include "platform/d3d8/d3d8types.h"
#include "yarro3d/core/comstring.h"
#include "yarro3d/render/markup.h"

#include <cal3d/vector.h>
#include <climits>
#include <vector>

struct _triangle3d;

namespace yarro3d {

class ifile;

/// Reads the key/value file name through the current engine's resource
/// library; false when it cannot be opened or read.
KAV_EXPORT bool read_key_value_file(const CComString& name, std::vector<CComString>& keys,
                                    std::vector<CComString>& values);
/// One pair per accepted line, keys and values lower-cased unless keep_case;
/// a line whose key is not followed by '=' ends the reading. False when the
/// content cannot be read.
KAV_EXPORT bool read_key_values(ifile* file, std::vector<CComString>& keys, std::vector<CComString>& values,
                                bool keep_case = false);

/// A number written in the C locale; 0 when the text holds none.
KAV_EXPORT double parse_number(const char* text);

/// The markup reader over an open file; the caller keeps and closes the file.
class KAV_EXPORT markup_file_tokenizer : private markup_stream, public markup_tokenizer {
public:
    static constexpr int buffer_size = 4096;

    /// Reads at most limit bytes of the file: what lies beyond is not read.
    explicit markup_file_tokenizer(ifile* file, int limit = INT_MAX);

private:
    void write(const void* buffer, int length, int* written) override;
    void read(void* buffer, int n, int* count) override;

    ifile* m_file;
    int m_limit;
    int m_read = 0;
};

/// How much of a small definition file (camera, light) the readers take.
inline constexpr int max_definition_bytes = 1 << 20;

/// True when the file is no longer than max_definition_bytes; false when its
/// length cannot be read.
KAV_EXPORT bool small_enough(ifile* file);
/// A file name a definition gives: relative to the definition's folder unless
/// it holds ':'.
KAV_EXPORT CComString resolve_definition_name(const CComString& definition, const char* name);

/// The attributes "r", "g" and "b" of the current element; missing ones and
/// alpha are 0.
KAV_EXPORT D3DCOLORVALUE read_colour_attributes(const markup_tag& tag);
/// The attributes "x", "y" and "z" of the current element; missing ones are 0.
KAV_EXPORT CalVector read_vector_attributes(const markup_tag& tag);

/// Scanning primitives of the X-file reader over a text it owns.
struct KAV_EXPORT x_text_scanner {
    const char* position;
    const char* end;

    /// Past the next line feed, or to the end.
    void skip_line();
    /// Blanks and line breaks, and "//" or '#' comments to their line's end.
    void skip_blanks_and_comments();
    /// To the next '-' or digit, passing comments; or to the end.
    void skip_to_number();
    /// The order of face records: a's key (its third link word) above b's.
    static bool key_greater(const _triangle3d& a, const _triangle3d& b);
};

} // namespace yarro3d
