#pragma once

#include <string>
#include <string_view>

// Stored passwords are salted hashes in the C library's crypt form
// ("$y$..." yescrypt by default), made and checked through libcrypt.

namespace kav {

/// A new salted hash of password, with fresh random salt. Throws
/// std::invalid_argument for a password holding a NUL byte and
/// std::runtime_error when libcrypt cannot make a hash.
KAV_EXPORT std::string password_hash(std::string_view password);

/// Whether password matches stored, a hash made by password_hash (or any
/// other crypt form libcrypt supports). The hashes are compared in constant
/// time. False for a stored value that is not a usable hash.
KAV_EXPORT bool password_verify(std::string_view password, std::string_view stored);

/// Whether stored has the form of a hash that password_verify can check.
KAV_EXPORT bool password_is_hash(std::string_view stored);

/// Compares two texts in time that depends only on their lengths.
KAV_EXPORT bool constant_time_equal(std::string_view a, std::string_view b);

}
