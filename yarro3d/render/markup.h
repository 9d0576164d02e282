#pragma once

// The markup reader of definition files and rich text, and what it stands on:
// a copy-on-write string, a stack of open element names, entity decoding and
// a stream over a block of memory.

#include "platform/win32/wintypes.h"

#include <cstdint>
#include <vector>

namespace yarro3d {

/// A reference to a counted buffer: 12 bytes of header (count, length,
/// capacity) and the characters, always followed by a zero. Copies share the
/// buffer until one of them changes. Empty strings share one static buffer.
class KAV_EXPORT shared_string {
public:
    shared_string();
    shared_string(const char* text);
    shared_string(const shared_string& other);
    shared_string& operator=(const shared_string& other);
    ~shared_string();

    /// Drops this reference; the string becomes empty.
    void release();
    void make_unique();
    void clone_buffer();
    /// Room for n more characters after the text.
    void reserve(int n);
    /// Unique, with room for n characters; the characters.
    char* get_buffer(int n);
    /// Unique, with room for n more; the end of the text.
    char* reserve_tail(int n);
    void set_length(int n);
    /// The length becomes that of the zero-terminated text.
    void update_length();
    void push_char(char c);
    void append_char(char c);
    void append(const char* text);
    void append(const char* text, int n);
    void assign(const char* text);

    const char* c_str() const { return m_text; }
    int length() const;
    int capacity() const;
    /// The buffer's reference count (-1 for the shared empty buffer).
    int ref_count() const;
    bool empty() const { return length() == 0; }

private:
    struct Header;
    Header* header() const;
    void adopt(Header* h);

    char* m_text;
};

/// A stack of element names kept in one counted buffer: a 16-byte header
/// (count, bytes used, capacity, element count) and, per element, its length,
/// its characters and a zero.
class KAV_EXPORT name_stack {
public:
    name_stack();
    name_stack(const name_stack& other);
    name_stack& operator=(const name_stack& other);
    ~name_stack();

    void push(const char* name);
    /// Removes the top element; its characters stay readable until the next push.
    const char* pop();
    /// Element n counted from the bottom; null when there is none.
    const char* at(int n) const;
    void release();
    void reserve(int n);
    void clone_buffer();

    int size() const;
    int capacity() const;
    int used() const;
    /// The top element, null when empty.
    const char* top() const;

private:
    struct Header;
    Header* header() const;
    void make_unique();

    unsigned char* m_buffer;
};

/// Where a markup reader gets its characters from (or writes them to).
class KAV_EXPORT markup_stream {
public:
    virtual void write(const void* buffer, int length, int* written) = 0;
    /// A short count means the end of the input.
    virtual void read(void* buffer, int n, int* count) = 0;
    virtual ~markup_stream() = default;
};

/// A stream over a block of memory; it copies the block when asked to.
class KAV_EXPORT memory_stream : public markup_stream {
public:
    memory_stream(const void* data, int size, bool copy);
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;
    ~memory_stream() override;

    /// Writes nothing.
    void write(const void* buffer, int length, int* written) override;
    void read(void* buffer, int n, int* count) override;

private:
    bool m_owned;
    int m_size;
    int m_position = 0;
    const unsigned char* m_data;
};

/// Writes at most buffer_length - 1 decoded characters of text (up to the
/// terminator or a zero) and a zero. The entities are &gt; &lt; &amp; &quot;.
KAV_EXPORT void decode_entities_to(const char* text, char* buffer, int buffer_length, char terminator);
KAV_EXPORT void decode_entities_append(const char* text, shared_string& out, char terminator);
KAV_EXPORT int decoded_length(const char* text, char terminator);

/// The current element of a reader: its text and flags, with the name and the
/// attributes read out of the text.
class KAV_EXPORT markup_tag {
public:
    static constexpr uint32_t flag_open = 0x4;
    static constexpr uint32_t flag_close = 0x100;
    static constexpr uint32_t flag_cdata = 0x1000;

    /// The leading characters of the element text with codes from '0' up, '>' excluded.
    shared_string get_name() const;
    /// The offset of the opening quote of the n-th quoted value before the
    /// first '>'; -1 when there are fewer.
    int attribute_quote_offset(int n) const;
    /// The name written directly before the '=' of the n-th value; empty when
    /// there is no such value or a blank stands before the '='.
    shared_string attribute_name(int n) const;
    /// The n-th value without its quotes, entities decoded.
    shared_string attribute_value(int n) const;
    /// How many quoted values the tag has.
    int attribute_count() const;

    const shared_string& text() const { return m_text; }
    uint32_t flags() const { return m_flags; }

protected:
    /// The element text changed: the attribute positions are found again.
    void text_changed() { m_quotes_known = false; }

    shared_string m_text;
    uint32_t m_flags = 0;

private:
    const std::vector<int>& value_quotes() const;

    mutable std::vector<int> m_quotes;
    mutable bool m_quotes_known = false;
};

/// The markup reader: pulls characters through a buffer from a stream and
/// delivers one element per read_element.
class KAV_EXPORT markup_tokenizer : public markup_tag {
public:
    static constexpr uint32_t mode_owns_buffer = 0x1;
    static constexpr uint32_t mode_read = 0x2;
    static constexpr uint32_t mode_buffer_full = 0x4;
    static constexpr uint32_t mode_read_ahead = 0x8;

    static constexpr int error_unexpected_end = 16;
    static constexpr int error_end_after_close = 17;
    static constexpr int error_mismatched_close = 18;
    static constexpr int error_end_in_declaration = 19;

    /// Without a buffer one of buffer_size bytes is made; with mode_buffer_full
    /// the given buffer already holds buffer_size bytes of text.
    markup_tokenizer(markup_stream* stream, uint32_t mode, int buffer_size, char* buffer);
    markup_tokenizer(const markup_tokenizer&) = delete;
    markup_tokenizer& operator=(const markup_tokenizer&) = delete;
    virtual ~markup_tokenizer();

    /// Read mode: refills the buffer; write mode: writes out what is buffered.
    virtual void refill();
    /// Write mode: appends the element text to the output and empties it.
    virtual void write_element();
    /// The next element; false at the end of the input or on an error.
    virtual bool read_element();

    /// Positions the reader at the first element: S_OK, or E_FAIL when other
    /// text than blanks comes first.
    HRESULT next_tag();
    /// The next character, consumed; 0 at the end of the input.
    char next_char();
    /// Whether the coming input equals text (length -1: its own); nothing is consumed.
    bool match_text(const char* text, int length = -1);
    /// Passes over a declaration whose "<!" has been consumed.
    void skip_declaration();

    int error() const { return m_error; }
    const name_stack& open_elements() const { return m_open; }

private:
    int peek(int ahead = 0);
    bool ensure(int count);
    void advance(int count = 1);
    bool read_start_tag();
    bool read_close_tag();
    bool read_content();
    bool skip_comment();
    void fail(int error);

    uint32_t m_mode;
    uint32_t m_saved_flags = 0;
    int m_error = 0;
    markup_stream* m_stream;
    shared_string m_work;
    name_stack m_open;
    int m_buffer_size;
    char* m_buffer;
    int m_position = 0;
    int m_end = 0;
    bool m_stream_ended = false;
};

} // namespace yarro3d
