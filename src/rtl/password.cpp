/*
 * Makes and checks salted password hashes through libcrypt. A new hash goes through two steps: a
 * random setting is generated, then the password is hashed under it. Checking runs the password
 * through crypt again with the stored hash as the setting, and compares the two texts.
 */
#include "src/rtl/password.h"

#include "src/rtl/trace.h"

#include <crypt.h>

#include <memory>
#include <stdexcept>

namespace kav {

namespace {

// The prefix of the method new hashes use; a cost of 0 takes libcrypt's default.
constexpr const char* hash_prefix = "$y$";

}

bool constant_time_equal(std::string_view a, std::string_view b)
{
    const std::size_t length = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths must count from the start, because the shorter text is padded with zeros
    // below: "a" and "a" plus a NUL byte would otherwise match.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

bool password_is_hash(std::string_view stored)
{
    // A NUL byte would end the C string early and leave the rest of stored unchecked.
    if (stored.empty() || stored.front() != '$' || stored.find('\0') != std::string_view::npos)
        return false;
    const std::string setting(stored);
    return crypt_checksalt(setting.c_str()) == CRYPT_SALT_OK;
}

std::string password_hash(std::string_view password)
{
    // crypt stops at the first NUL, so longer passwords sharing the part before it would get
    // interchangeable hashes.
    if (password.find('\0') != std::string_view::npos)
        KAV_THROW(std::invalid_argument("password holds a NUL byte"));
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(hash_prefix, 0, nullptr, 0, setting, sizeof setting))
        KAV_THROW(std::runtime_error("cannot make a password salt"));
    auto data = std::make_unique<crypt_data>();
    const std::string phrase(password);
    const char* hash = crypt_rn(phrase.c_str(), setting, data.get(), sizeof *data);
    if (!hash || hash[0] == '*')
        KAV_THROW(std::runtime_error("cannot hash a password"));
    // hash points into data, so the returned string copies it before data is freed.
    return hash;
}

bool password_verify(std::string_view password, std::string_view stored)
{
    if (!password_is_hash(stored) || password.find('\0') != std::string_view::npos)
        return false;
    auto data = std::make_unique<crypt_data>();
    const std::string phrase(password);
    const std::string setting(stored);
    const char* hash = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof *data);
    // libcrypt signals failure by null or by a text starting with '*'.
    if (!hash || hash[0] == '*')
        return false;
    return constant_time_equal(hash, stored);
}

}
