/*
 * Reads tagged text from a stream, one element at a time, through a buffer that refill tops up,
 * and can also write element text out through such a buffer. read_element leaves a start tag's
 * name, attributes and directly following text in m_text, still encoded; markup_tag cuts names and
 * values out of text laid out this way and decodes entities only then. Names of elements left open
 * go on m_open, against which later close tags are checked. Strings and name stacks share their
 * buffers between copies and clone them before a change.
 */
#include "yarro3d/render/markup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace yarro3d {

namespace {

/// size raised to the next multiple of step; a full step more when it already is one.
int round_up(int size, int step)
{
    return (size / step + 1) * step;
}

bool is_blank(int c)
{
    // Zero and the -1 that peek gives at the end of input are not blanks, so loops that skip
    // blanks stop there.
    return c > 0 && c <= 0x20;
}

bool is_name_char(int c)
{
    // Everything from '0' upward except '>' counts, bytes above 0x7F included, so blanks, quotes,
    // '/', '-' and '.' end a name. Callers pass the byte unsigned, since a negative value would
    // fail the test.
    return c >= '0' && c != '>';
}

/// One decoded character of text at p (before the terminator); advances p.
char decode_one(const char*& p)
{
    // An '&' that starts none of these entities is returned as itself. Text is decoded once only:
    // "&amp;lt;" comes out as "&lt;" and not as '<'.
    if (*p == '&') {
        struct Entity {
            const char* text;
            int length;
            char value;
        };
        static const Entity entities[] = { { "gt;", 3, '>' }, { "lt;", 3, '<' }, { "amp;", 4, '&' },
            { "quot;", 5, '"' } };
        for (const Entity& e : entities) {
            if (std::strncmp(p + 1, e.text, e.length) == 0) {
                p += 1 + e.length;
                return e.value;
            }
        }
    }
    return *p++;
}

// Open elements deeper than this end the reading: no file in use comes close,
// and it keeps a small malformed file from costing much.
constexpr int max_open_elements = 256;

} // namespace

// Sits directly in front of the characters, and m_text points just past it. The count is the
// number of strings sharing the block, or -1 for the static empty one; capacity is the bytes after
// the header, terminator included.
struct shared_string::Header {
    int32_t count;
    int32_t length;
    int32_t capacity;
};

namespace {

// Starts with the same three fields as Header, so header() works on an empty string without an
// allocation. The count of -1 keeps it from being counted or freed.
struct EmptyString {
    int32_t count = -1;
    int32_t length = 0;
    int32_t capacity = 0;
    char text[4] = {};
};

EmptyString g_empty_string;

} // namespace

shared_string::shared_string()
    : m_text(g_empty_string.text)
{
}

shared_string::shared_string(const char* text)
    : shared_string()
{
    append(text);
}

shared_string::shared_string(const shared_string& other)
    : m_text(other.m_text)
{
    if (header()->count >= 0)
        ++header()->count;
}

shared_string& shared_string::operator=(const shared_string& other)
{
    // Without this test, assigning a string to itself when its count is 1 would free the text
    // before it is taken over.
    if (other.m_text == m_text)
        return *this;
    release();
    m_text = other.m_text;
    if (header()->count >= 0)
        ++header()->count;
    return *this;
}

shared_string::~shared_string()
{
    release();
}

shared_string::Header* shared_string::header() const
{
    return reinterpret_cast<Header*>(m_text - sizeof(Header));
}

void shared_string::adopt(Header* h)
{
    m_text = reinterpret_cast<char*>(h) + sizeof(Header);
}

void shared_string::release()
{
    Header* h = header();
    if (h->count >= 0 && --h->count == 0)
        std::free(h);
    m_text = g_empty_string.text;
}

void shared_string::make_unique()
{
    // A count of 1 means sole owner. Anything else, the static empty text included, is copied
    // before writing, so other holders keep theirs.
    if (header()->count != 1)
        clone_buffer();
}

void shared_string::clone_buffer()
{
    Header* old = header();
    // 13 is the 12-byte header plus the terminator. A length of 5 gives 18, rounded up to 32,
    // which leaves a capacity of 20.
    const int size = round_up(old->length + 13, 32);
    auto* h = static_cast<Header*>(std::malloc(size));
    h->count = 1;
    h->length = old->length;
    h->capacity = size - static_cast<int>(sizeof(Header));
    std::memcpy(reinterpret_cast<char*>(h) + sizeof(Header), m_text, old->length + 1);
    if (old->count > 0 && --old->count == 0)
        std::free(old);
    adopt(h);
}

// Makes room for n more characters and the terminator. A block with enough room is kept even when
// shared, so callers run make_unique first. With length 5 and n 100, wanted is 118, the step 64
// and the block 128 bytes.
void shared_string::reserve(int n)
{
    Header* old = header();
    if (old->capacity >= old->length + n + 1)
        return;
    const int wanted = old->length + n + 13;
    const int step = wanted < 128 ? 64 : wanted < 512 ? 128 : 512;
    const int size = round_up(wanted, step);
    auto* h = static_cast<Header*>(std::malloc(size));
    h->count = 1;
    h->length = old->length;
    h->capacity = size - static_cast<int>(sizeof(Header));
    std::memcpy(reinterpret_cast<char*>(h) + sizeof(Header), m_text, old->length + 1);
    if (old->count > 0 && --old->count == 0)
        std::free(old);
    adopt(h);
}

// n is the whole length wanted, not an addition. A caller that writes into the returned text must
// record the new length with update_length or set_length.
char* shared_string::get_buffer(int n)
{
    make_unique();
    const int length = header()->length;
    if (n > length)
        reserve(n - length);
    return m_text;
}

char* shared_string::reserve_tail(int n)
{
    make_unique();
    reserve(n);
    return m_text + header()->length;
}

void shared_string::set_length(int n)
{
    get_buffer(n);
    header()->length = n;
    m_text[n] = '\0';
}

void shared_string::update_length()
{
    if (header()->count < 0)
        return;
    header()->length = static_cast<int>(std::strlen(m_text));
}

void shared_string::push_char(char c)
{
    append_char(c);
}

void shared_string::append_char(char c)
{
    char* tail = reserve_tail(1);
    tail[0] = c;
    tail[1] = '\0';
    ++header()->length;
}

void shared_string::append(const char* text)
{
    if (!text)
        return;
    append(text, static_cast<int>(std::strlen(text)));
}

void shared_string::append(const char* text, int n)
{
    if (!text || n <= 0)
        return;
    // The text may lie in this string's own buffer, which reserving may free.
    const std::string copy(text, n);
    char* tail = reserve_tail(n);
    std::memcpy(tail, copy.data(), n);
    tail[n] = '\0';
    header()->length += n;
}

void shared_string::assign(const char* text)
{
    const std::string copy(text ? text : "");
    release();
    append(copy.c_str(), static_cast<int>(copy.size()));
}

int shared_string::length() const
{
    return header()->length;
}

int shared_string::capacity() const
{
    return header()->capacity;
}

int shared_string::ref_count() const
{
    return header()->count;
}

// Heads a block of packed elements, each a 4-byte length, the name and a zero byte, so "ab" takes
// 7 bytes. used counts the element bytes without this header.
struct name_stack::Header {
    int32_t count;
    int32_t used;
    int32_t capacity;
    int32_t elements;
};

namespace {

struct EmptyStack {
    int32_t count = -1;
    int32_t used = 0;
    int32_t capacity = 0;
    int32_t elements = 0;
};

EmptyStack g_empty_stack;

} // namespace

name_stack::name_stack()
    : m_buffer(reinterpret_cast<unsigned char*>(&g_empty_stack))
{
}

name_stack::name_stack(const name_stack& other)
    : m_buffer(other.m_buffer)
{
    if (header()->count >= 0)
        ++header()->count;
}

name_stack& name_stack::operator=(const name_stack& other)
{
    if (other.m_buffer == m_buffer)
        return *this;
    release();
    m_buffer = other.m_buffer;
    if (header()->count >= 0)
        ++header()->count;
    return *this;
}

name_stack::~name_stack()
{
    release();
}

name_stack::Header* name_stack::header() const
{
    return reinterpret_cast<Header*>(m_buffer);
}

void name_stack::release()
{
    Header* h = header();
    if (h->count >= 0 && --h->count == 0)
        std::free(h);
    m_buffer = reinterpret_cast<unsigned char*>(&g_empty_stack);
}

void name_stack::clone_buffer()
{
    Header* old = header();
    const int size = round_up(old->used + 16, 64);
    auto* fresh = static_cast<unsigned char*>(std::malloc(size));
    std::memcpy(fresh + sizeof(Header), m_buffer + sizeof(Header), old->used);
    auto* h = reinterpret_cast<Header*>(fresh);
    h->count = 1;
    h->used = old->used;
    h->capacity = size - static_cast<int>(sizeof(Header));
    h->elements = old->elements;
    if (old->count > 0 && --old->count == 0)
        std::free(old);
    m_buffer = fresh;
}

void name_stack::make_unique()
{
    if (header()->count != 1)
        clone_buffer();
}

void name_stack::reserve(int n)
{
    Header* old = header();
    // The 5 covers an element's length field and terminator. With 40 bytes used and a name of 10,
    // need is 55; if that does not fit, wanted is 71 and the new block 128 bytes, a capacity of
    // 112.
    const int need = old->used + n + 5;
    if (old->capacity >= need)
        return;
    const int wanted = need + 16;
    const int step = wanted < 1024 ? 128 : wanted < 4096 ? 1024 : 4096;
    const int size = round_up(wanted, step);
    auto* fresh = static_cast<unsigned char*>(std::malloc(size));
    std::memcpy(fresh + sizeof(Header), m_buffer + sizeof(Header), old->used);
    auto* h = reinterpret_cast<Header*>(fresh);
    h->count = 1;
    h->used = old->used;
    h->capacity = size - static_cast<int>(sizeof(Header));
    h->elements = old->elements;
    if (old->count > 0 && --old->count == 0)
        std::free(old);
    m_buffer = fresh;
}

void name_stack::push(const char* name)
{
    // name may point into this stack's own block, which reserve can free; null is stored as an
    // empty name.
    const std::string copy(name ? name : "");
    const auto length = static_cast<uint32_t>(copy.size());
    make_unique();
    reserve(static_cast<int>(length));
    Header* h = header();
    unsigned char* at = m_buffer + sizeof(Header) + h->used;
    std::memcpy(at, &length, 4);
    std::memcpy(at + 4, copy.data(), length);
    at[4 + length] = '\0';
    h->used += static_cast<int32_t>(length) + 5;
    ++h->elements;
}

// The returned name still lies in the block, just past the used part, so it must be read before
// the stack is changed again.
const char* name_stack::pop()
{
    Header* h = header();
    if (h->elements == 0)
        return nullptr;
    make_unique();
    h = header();
    unsigned char* element = m_buffer + sizeof(Header);
    // Each element knows only its own length, so finding the last one means walking from the
    // first. memcpy reads the lengths because they may be unaligned.
    for (int i = 0; i + 1 < h->elements; ++i) {
        uint32_t length;
        std::memcpy(&length, element, 4);
        element += length + 5;
    }
    uint32_t length;
    std::memcpy(&length, element, 4);
    h->used -= static_cast<int32_t>(length) + 5;
    --h->elements;
    return reinterpret_cast<const char*>(element + 4);
}

const char* name_stack::at(int n) const
{
    const Header* h = header();
    if (n < 0 || n >= h->elements)
        return nullptr;
    const unsigned char* element = m_buffer + sizeof(Header);
    for (int i = 0; i < n; ++i) {
        uint32_t length;
        std::memcpy(&length, element, 4);
        element += length + 5;
    }
    return reinterpret_cast<const char*>(element + 4);
}

const char* name_stack::top() const
{
    return at(header()->elements - 1);
}

int name_stack::size() const
{
    return header()->elements;
}

int name_stack::capacity() const
{
    return header()->capacity;
}

int name_stack::used() const
{
    return header()->used;
}

// Without copy the stream only points at data, which must stay valid as long as the stream is
// read.
memory_stream::memory_stream(const void* data, int size, bool copy)
    : m_owned(copy)
    , m_size(size > 0 ? size : 0)
    , m_data(static_cast<const unsigned char*>(data))
{
    if (copy) {
        auto* block = static_cast<unsigned char*>(std::malloc(m_size > 0 ? m_size : 1));
        if (m_size > 0)
            std::memcpy(block, data, m_size);
        m_data = block;
    }
}

memory_stream::~memory_stream()
{
    if (m_owned)
        std::free(const_cast<unsigned char*>(m_data));
}

void memory_stream::write(const void*, int, int* written)
{
    if (written)
        *written = 0;
}

void memory_stream::read(void* buffer, int n, int* count)
{
    // Near the end fewer bytes than asked are handed over: with 10 bytes, position 8 and n 5, got
    // is 2. The tokenizer takes such a short count as the end of input.
    const int got = std::max(0, std::min(n, m_size - m_position));
    if (got > 0)
        std::memcpy(buffer, m_data + m_position, got);
    m_position += got;
    if (count)
        *count = got;
}

void decode_entities_to(const char* text, char* buffer, int buffer_length, char terminator)
{
    if (!buffer || buffer_length <= 0)
        return;
    int written = 0;
    const char* p = text ? text : "";
    // The terminator is compared with the raw text, so with '"' as terminator an "&quot;" puts a
    // quote into the result without ending it. A buffer_length of 4 holds at most 3 characters and
    // the zero.
    while (*p && *p != terminator && written < buffer_length - 1)
        buffer[written++] = decode_one(p);
    buffer[written] = '\0';
}

void decode_entities_append(const char* text, shared_string& out, char terminator)
{
    out.make_unique();
    std::string decoded;
    const char* p = text ? text : "";
    while (*p && *p != terminator)
        decoded += decode_one(p);
    out.append(decoded.data(), static_cast<int>(decoded.size()));
}

int decoded_length(const char* text, char terminator)
{
    int count = 0;
    const char* p = text ? text : "";
    while (*p && *p != terminator) {
        decode_one(p);
        ++count;
    }
    return count;
}

shared_string markup_tag::get_name() const
{
    const char* text = m_text.c_str();
    int n = 0;
    while (is_name_char(static_cast<unsigned char>(text[n])))
        ++n;
    shared_string name;
    name.append(text, n);
    return name;
}

// The opening quotes of the values whose closing quote also stands before the first '>'.
const std::vector<int>& markup_tag::value_quotes() const
{
    // The list is kept once built, so it holds only as long as m_text stays the same.
    if (m_quotes_known)
        return m_quotes;
    m_quotes.clear();
    const char* text = m_text.c_str();
    int open = -1;
    // Quotes are paired in order: for a x="1" y="2"> the list becomes 4 and 10. The first '>' ends
    // the scan even inside a value, and an opening quote without a partner is left out.
    for (int i = 0; text[i] && text[i] != '>'; ++i) {
        if (text[i] != '"')
            continue;
        if (open < 0) {
            open = i;
        } else {
            m_quotes.push_back(open);
            open = -1;
        }
    }
    m_quotes_known = true;
    return m_quotes;
}

int markup_tag::attribute_quote_offset(int n) const
{
    const std::vector<int>& quotes = value_quotes();
    return n >= 0 && n < static_cast<int>(quotes.size()) ? quotes[n] : -1;
}

int markup_tag::attribute_count() const
{
    return static_cast<int>(value_quotes().size());
}

shared_string markup_tag::attribute_name(int n) const
{
    shared_string name;
    const int quote = attribute_quote_offset(n);
    if (quote < 0)
        return name;
    const char* text = m_text.c_str();
    // Walks back from the opening quote, over blanks to the '=', then to the blank or quote before
    // the name. In a x="1" y="2"> the quote at 10 leads to '=' at 9 and the name y at 8.
    int i = quote - 1;
    while (i >= 0 && is_blank(static_cast<unsigned char>(text[i])))
        --i;
    if (i < 0 || text[i] != '=')
        return name;
    const int end = i;
    while (i > 0 && !is_blank(static_cast<unsigned char>(text[i - 1])) && text[i - 1] != '"')
        --i;
    name.append(text + i, end - i);
    return name;
}

shared_string markup_tag::attribute_value(int n) const
{
    shared_string value;
    const int quote = attribute_quote_offset(n);
    if (quote < 0)
        return value;
    decode_entities_append(m_text.c_str() + quote + 1, value, '"');
    return value;
}

markup_tokenizer::markup_tokenizer(markup_stream* stream, uint32_t mode, int buffer_size, char* buffer)
    : m_mode(mode)
    , m_stream(stream)
    , m_buffer_size(std::max(buffer_size, 16))
    , m_buffer(buffer)
{
    // A buffer made here has at least 16 bytes, enough for the longest text matched, the 9
    // characters that open a CDATA section. A buffer passed in keeps its given size and stays the
    // caller's to free.
    if (!m_buffer) {
        m_buffer = static_cast<char*>(std::malloc(m_buffer_size));
        m_mode |= mode_owns_buffer;
    } else {
        m_buffer_size = buffer_size;
    }
    if (m_mode & mode_buffer_full)
        m_end = m_buffer_size;
}

markup_tokenizer::~markup_tokenizer()
{
    // When writing, the buffer may still hold unsent bytes, so they go out before it is freed; the
    // stream must still exist at this point.
    if (!(m_mode & mode_read))
        refill();
    if (m_mode & mode_owns_buffer)
        std::free(m_buffer);
}

void markup_tokenizer::refill()
{
    if (!(m_mode & mode_read)) {
        if (m_stream && m_end > 0)
            m_stream->write(m_buffer, m_end, nullptr);
        m_end = 0;
        return;
    }
    // What is left unread moves to the front; the stream fills the rest.
    const int left = m_end - m_position;
    if (left > 0 && m_position > 0)
        std::memmove(m_buffer, m_buffer + m_position, left);
    m_position = 0;
    m_end = std::max(left, 0);
    if (!m_stream)
        m_stream_ended = true;
    if (m_stream_ended)
        return;
    const int wanted = m_buffer_size - m_end;
    int got = 0;
    m_stream->read(m_buffer + m_end, wanted, &got);
    got = std::clamp(got, 0, wanted);
    m_end += got;
    // A read shorter than asked counts as the end for good, so a stream must fill the whole
    // request while it has data.
    if (got < wanted)
        m_stream_ended = true;
}

void markup_tokenizer::write_element()
{
    if (m_mode & mode_read)
        return;
    const char* text = m_text.c_str();
    int left = m_text.length();
    while (left > 0) {
        if (m_end == m_buffer_size)
            refill();
        // Text longer than the free room goes out in pieces: with a 16-byte buffer holding 10, a
        // text of 20 is copied as 6, then 14 after the buffer is sent.
        const int n = std::min(left, m_buffer_size - m_end);
        std::memcpy(m_buffer + m_end, text, n);
        m_end += n;
        text += n;
        left -= n;
    }
    m_text.release();
    text_changed();
}

// Makes count bytes available at m_position without consuming them. A count above the buffer size
// cannot be met, and in write mode nothing is read from the stream.
bool markup_tokenizer::ensure(int count)
{
    if (m_end - m_position >= count)
        return true;
    if (count > m_buffer_size || m_stream_ended || !(m_mode & mode_read))
        return false;
    while (m_end - m_position < count && !m_stream_ended)
        refill();
    return m_end - m_position >= count;
}

// Gives the byte as 0 to 255, or -1 when the input ends before it, so a zero byte and the end stay
// distinct; loops that test for c <= 0 stop at both.
int markup_tokenizer::peek(int ahead)
{
    if (!ensure(ahead + 1))
        return -1;
    return static_cast<unsigned char>(m_buffer[m_position + ahead]);
}

void markup_tokenizer::advance(int count)
{
    m_position = std::min(m_position + count, m_end);
}

char markup_tokenizer::next_char()
{
    const int c = peek();
    if (c <= 0)
        return '\0';
    advance();
    return static_cast<char>(c);
}

bool markup_tokenizer::match_text(const char* text, int length)
{
    if (!text)
        return false;
    const int n = length < 0 ? static_cast<int>(std::strlen(text)) : length;
    if (!ensure(n))
        return false;
    return std::memcmp(m_buffer + m_position, text, n) == 0;
}

void markup_tokenizer::fail(int error)
{
    m_error = error;
}

void markup_tokenizer::skip_declaration()
{
    int c = peek();
    while (is_blank(c)) {
        advance();
        c = peek();
    }
    if (c <= 0) {
        fail(error_unexpected_end);
        return;
    }
    if (match_text("--")) {
        advance(2);
        for (;;) {
            if (match_text("-->")) {
                advance(3);
                break;
            }
            // The end inside a comment sets no error here; read_element then meets it and decides
            // by whether elements are still open.
            if (peek() <= 0)
                return;
            advance();
        }
    }
    for (c = peek(); c > 0 && c != '<'; c = peek())
        advance();
    if (c == 0)
        fail(error_unexpected_end);
    else if (c < 0)
        fail(error_end_in_declaration);
}

// Moves to the '<' of the next element and leaves it unread. S_OK also comes at the end of input,
// a zero byte or 0xFF, so it does not promise a tag; visible ASCII text before a tag gives E_FAIL.
// Other bytes from 0x80 up, such as a UTF-8 byte order mark, are skipped.
HRESULT markup_tokenizer::next_tag()
{
    for (;;) {
        const int c = peek();
        if (c <= 0 || c == 0xFF)
            return S_OK;
        if (c == '<') {
            const int kind = peek(1);
            if (kind != '?' && kind != '!')
                return S_OK;
            if (match_text("<!--")) {
                advance(4);
                while (!match_text("-->") && peek() > 0)
                    advance();
                advance(3);
                continue;
            }
            advance(2);
            int d = peek();
            // Stops at the next '<' and not at a '>', so the outer loop looks at whatever is
            // nested in a declaration.
            while (d > 0 && d != '<' && d != 0xFF) {
                advance();
                d = peek();
            }
            if (d != '<')
                return S_OK;
            continue;
        }
        if (c <= 0x20 || c >= 0x80) {
            advance();
            continue;
        }
        return E_FAIL;
    }
}

// Returns true for one start tag or close tag. False without an error is the regular end of input;
// once an error is set, each later call fails. There is no case for "<?", which would be read as a
// start tag, so next_tag has to pass it first.
bool markup_tokenizer::read_element()
{
    text_changed();
    if (m_error)
        return false;
    m_text.release();
    m_flags = 0;
    for (;;) {
        const int c = peek();
        if (c <= 0) {
            if (m_open.size() > 0)
                fail(error_unexpected_end);
            return false;
        }
        // Text that follows a child element or a close tag is dropped here; only text directly
        // after a start tag reaches m_text.
        if (c != '<') {
            advance();
            continue;
        }
        if (match_text("<!")) {
            advance(2);
            skip_declaration();
            if (m_error)
                return false;
            continue;
        }
        advance();
        while (is_blank(peek()))
            advance();
        if (peek() == '/') {
            advance();
            return read_close_tag();
        }
        return read_start_tag();
    }
}

bool markup_tokenizer::read_close_tag()
{
    if (peek() <= 0) {
        fail(error_end_after_close);
        return false;
    }
    while (is_blank(peek()))
        advance();
    std::string name;
    for (int c = peek(); is_name_char(c); c = peek()) {
        name += static_cast<char>(c);
        advance();
    }
    int c = peek();
    while (c > 0 && c != '>') {
        advance();
        c = peek();
    }
    if (c <= 0) {
        fail(error_unexpected_end);
        return false;
    }
    advance();
    const char* top = m_open.top();
    // Only elements reported with flag_open are on the stack, so a close tag must name the latest
    // of them. m_text then holds the bare name, without '>'.
    if (!top || name != top) {
        fail(error_mismatched_close);
        return false;
    }
    m_open.pop();
    m_text.assign(name.c_str());
    m_flags = flag_close;
    return true;
}

bool markup_tokenizer::read_start_tag()
{
    std::string tag;
    for (int c = peek(); is_name_char(c); c = peek()) {
        tag += static_cast<char>(c);
        advance();
    }
    const std::string name = tag;
    std::string rest;
    for (;;) {
        const int c = peek();
        if (c <= 0) {
            fail(error_unexpected_end);
            return false;
        }
        advance();
        if (c == '>')
            break;
        rest += static_cast<char>(c);
    }
    tag += rest;
    tag += '>';
    m_text.append(tag.data(), static_cast<int>(tag.size()));

    // A '/' as the last non-blank before the '>' means no content: flag_open stays clear, nothing
    // is pushed and no close tag is expected. '/' is no name character, so it lands in rest even
    // right after the name.
    const size_t last = rest.find_last_not_of(" \t\r\n\v\f");
    if (last != std::string::npos && rest[last] == '/')
        return true;

    // The element's own text, up to the next '<'; after attributes, leading
    // blanks are dropped.
    std::string content;
    bool leading = !rest.empty();
    for (;;) {
        const int c = peek();
        if (c <= 0) {
            fail(error_unexpected_end);
            return false;
        }
        if (c == '<') {
            if (match_text("<![CDATA[")) {
                advance(9);
                while (!match_text("]]>")) {
                    const int d = peek();
                    if (d <= 0) {
                        fail(error_unexpected_end);
                        return false;
                    }
                    content += static_cast<char>(d);
                    advance();
                }
                advance(3);
                m_flags |= flag_cdata;
                leading = false;
                continue;
            }
            m_text.append(content.data(), static_cast<int>(content.size()));
            // flag_open stays clear on this path, which tells the caller that no close tag will be
            // reported for this element.
            if (match_text("</")) {
                // The element closes at once; its close tag is taken unchecked.
                advance(2);
                int d = peek();
                while (d > 0 && d != '>') {
                    advance();
                    d = peek();
                }
                if (d <= 0) {
                    fail(error_unexpected_end);
                    return false;
                }
                advance();
                return true;
            }
            // Tested before the push, so 256 names may be open at once and the next one fails.
            if (m_open.size() >= max_open_elements) {
                fail(error_unexpected_end);
                return false;
            }
            m_open.push(name.c_str());
            m_flags |= flag_open;
            return true;
        }
        advance();
        if (leading && is_blank(c))
            continue;
        leading = false;
        content += static_cast<char>(c);
    }
}

} // namespace yarro3d
