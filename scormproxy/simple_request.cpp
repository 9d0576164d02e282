/*
 * Fetches the body behind one URL with libcurl. The constructor escapes the URL's path and query,
 * lets libcurl's URL parser split the text, keeps host, port and path in Impl and makes an easy
 * handle; get() puts a URL together from those three, sets the options it uses again and performs
 * the transfer. Two callbacks collect the body and note that a response has begun, which decides
 * the error text. The handle stays with Impl between calls, so libcurl can reuse its connection,
 * and it must not run two transfers at the same time.
 */
#include "scormproxy/simple_request.h"

#include "scormproxy/text.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace Web {

using Scorm::utf8FromWide;
using Scorm::wideFromUtf8;

class SimpleRequest::Impl {
public:
    Impl() = default;
    ~Impl()
    {
        if (connection)
            curl_easy_cleanup(connection);
    }
    // A copy would clean up the same handle twice; SimpleRequest shares one Impl instead.
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    CURL* connection = nullptr;
    std::wstring host;
    uint16_t port = 0;
    /// The URL's path followed by its query, as they stand in the URL.
    std::wstring path;
};

namespace {

constexpr const char* userAgent = "Lernwick Library/1.0";

// One client library set-up serves the whole process; a failure is kept and
// never retried.
bool sessionOpened()
{
    static const bool s_opened = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return s_opened;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Escapes what cannot stand in a request line: controls, space, bytes above
// ASCII, a few delimiters and every '%' that does not already begin an escape.
std::string escapeObjectName(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view unsafe = "\"<>\\^`{|}";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // "%20" stays as it is, while "%zz" becomes "%25zz" and a "%4" at the very end becomes
        // "%254", as two digits must follow inside the text.
        const bool escapeStart
            = c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]);
        if (c == '%' && !escapeStart) {
            out += "%25";
            continue;
        }
        // A space becomes "%20" and the two UTF-8 bytes of "é" become "%C3%A9"; '?' and '#' pass,
        // so the parser still sees where query and fragment begin.
        if (byte <= 0x20 || byte >= 0x7f || unsafe.find(c) != std::string_view::npos) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
            continue;
        }
        out += c;
    }
    return out;
}

// Escapes the part after the scheme and authority, which the URL parser
// would otherwise reject or change.
std::string escapeAfterAuthority(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos)
        return url;
    return url.substr(0, end) + escapeObjectName(std::string_view(url).substr(end));
}

[[noreturn]] void splitFailed(CURLUcode code)
{
    throw std::runtime_error("Error " + Scorm::decimalText(static_cast<int>(code)) + " in WinHttpCrackUrl.");
}

class Url {
public:
    explicit Url(const std::string& text)
        : m_url(curl_url(), &curl_url_cleanup)
    {
        if (!m_url)
            splitFailed(CURLUE_OUT_OF_MEMORY);
        // Keeps "/a/../b" from being shortened to "/b"; get() sets the matching option for the
        // transfer.
        const CURLUcode code = curl_url_set(m_url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
        if (code != CURLUE_OK)
            splitFailed(code);
    }

    /// The part, or nothing when the URL has none of it (code absent).
    bool part(CURLUPart which, unsigned flags, CURLUcode absent, std::string& out) const
    {
        char* text = nullptr;
        const CURLUcode code = curl_url_get(m_url.get(), which, &text, flags);
        if (code == absent && absent != CURLUE_OK)
            return false;
        if (code != CURLUE_OK)
            splitFailed(code);
        out = text;
        curl_free(text);
        return true;
    }

private:
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> m_url;
};

struct Transfer {
    std::string body;
    bool responseStarted = false;
};

// libcurl ends the transfer with an error when the count returned differs from the count given.
size_t receiveBody(char* data, size_t size, size_t count, void* user)
{
    static_cast<Transfer*>(user)->body.append(data, size * count);
    return size * count;
}

// libcurl passes the status line here first, so the flag is set even when the body is empty.
size_t receiveHeader(char*, size_t size, size_t count, void* user)
{
    static_cast<Transfer*>(user)->responseStarted = true;
    return size * count;
}

class HeaderList {
public:
    HeaderList()
    {
        // No Accept header of our own, and no cached answer from a proxy.
        for (const char* header : { "Accept:", "Pragma: no-cache", "Cache-Control: no-cache" }) {
            curl_slist* grown = curl_slist_append(m_list, header);
            if (!grown)
                throw std::runtime_error("Error in WinHttpOpenRequest");
            m_list = grown;
        }
    }
    ~HeaderList() { curl_slist_free_all(m_list); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    curl_slist* list() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

}

SimpleRequest::SimpleRequest(const std::string& url)
    // Not make_shared: its type tag is a unique symbol (see Scorm::decimalText).
    : m_impl(new Impl)
{
    const std::string text = escapeAfterAuthority(utf8FromWide(wideFromUtf8(url)));
    const Url parts(text);
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::string query;
    parts.part(CURLUPART_SCHEME, 0, CURLUE_OK, scheme);
    if (scheme != "http" && scheme != "https")
        splitFailed(CURLUE_UNSUPPORTED_SCHEME);
    parts.part(CURLUPART_HOST, 0, CURLUE_OK, host);
    // With no port in the URL this gives the scheme's default, 80 for http, so stoul below gets
    // digits either way; the parser refuses ports above 65535, so the cast loses nothing.
    parts.part(CURLUPART_PORT, CURLU_DEFAULT_PORT, CURLUE_OK, port);
    parts.part(CURLUPART_PATH, 0, CURLUE_OK, path);
    if (parts.part(CURLUPART_QUERY, 0, CURLUE_NO_QUERY, query))
        path += "?" + query;

    m_impl->host = wideFromUtf8(host);
    m_impl->port = static_cast<uint16_t>(std::stoul(port));
    m_impl->path = wideFromUtf8(path);

    if (!sessionOpened())
        throw std::runtime_error("Error in WinHttpOpen");
    m_impl->connection = curl_easy_init();
    if (!m_impl->connection)
        throw std::runtime_error("Error in WinHttpConnect");
}

std::string SimpleRequest::get()
{
    CURL* connection = m_impl->connection;
    const std::string url = "http://" + utf8FromWide(m_impl->host) + ":" + Scorm::decimalText(m_impl->port)
        + utf8FromWide(m_impl->path);
    const HeaderList headers;
    Transfer transfer;

    // Connecting may take 60 seconds; a transfer that stays below 1 byte a second for 30 seconds
    // is given up, but the total time has no limit.
    bool ready = true;
    // Stops at the first option refused, so one check covers them all. curl_easy_setopt is
    // variadic and converts nothing, so numbers need the L suffix to arrive as long.
    auto set = [&](CURLoption option, auto value) {
        ready = ready && curl_easy_setopt(connection, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http");
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_USERAGENT, userAgent);
    set(CURLOPT_HTTPHEADER, headers.list());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT, 60L);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, 30L);
    set(CURLOPT_WRITEFUNCTION, &receiveBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_HEADERFUNCTION, &receiveHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    if (!ready)
        throw std::runtime_error("Error in WinHttpOpenRequest");

    const CURLcode code = curl_easy_perform(connection);
    // The list is freed when get() returns, on the throwing path too, while the handle lives on,
    // so its pointer is taken out first.
    curl_easy_setopt(connection, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    // An HTTP error status still counts as CURLE_OK, and a redirect is not followed: its own body
    // is returned.
    if (code != CURLE_OK)
        throw std::runtime_error(transfer.responseStarted ? "Error in WinHttpReadData" : "Send request failed");
    return std::move(transfer.body);
}

}
