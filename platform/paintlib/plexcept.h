/*
 * Reports a paintlib failure as a std::runtime_error that carries a numeric code beside its text,
 * so callers can branch on the code or catch it as a standard exception.
 */
#pragma once

// The error every paintlib operation throws.

#include <stdexcept>
#include <string>

enum PLErrorCode {
    PL_ERROK = 0,
    PL_ERRWRONG_SIGNATURE = 1,
    PL_ERRFORMAT_UNKNOWN = 2,
    PL_ERRPATH_NOT_FOUND = 3,
    PL_ERRFILE_NOT_FOUND = 4,
    PL_ERRACCESS_DENIED = 5,
    PL_ERRFORMAT_NOT_SUPPORTED = 6,
    PL_ERRINTERNAL = 7,
    PL_ERRUNKNOWN_FILE_TYPE = 8,
    PL_ERRDIB_TOO_LARGE = 9,
    PL_ERRNO_MEMORY = 10,
    PL_ERREND_OF_FILE = 11,
    PL_ERRFORMAT_NOT_COMPILED = 12,
    PL_ERRUNKNOWN_ENCODER = 13,
};

class KAV_EXPORT PLTextException : public std::runtime_error {
public:
    // The code is a plain int, so nothing restricts it to PLErrorCode.
    PLTextException(int code, const std::string& text)
        : std::runtime_error(text)
        , m_code(code)
    {
    }

    int GetCode() const { return m_code; }

private:
    int m_code;
};
