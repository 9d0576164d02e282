#pragma once

#include <cstdint>
#include <string>

namespace Scorm {

/// The library's coded error (codes 403 to 407 of the data model, 404 and 403
/// of the stores). Not a std::exception: the holder records its code and text.
class KAV_EXPORT ScormException {
public:
    ScormException(int32_t code, std::string text)
        : m_code(code)
        , m_text(std::move(text))
    {
    }

    int32_t code() const { return m_code; }
    /// UTF-8.
    const std::string& text() const { return m_text; }

private:
    int32_t m_code;
    std::string m_text;
};

}
