/*
 * Checks that a password hash verifies its own password and no near miss, that damaged or clear
 * stored values verify nothing, and that constant_time_equal compares whole strings, length
 * included.
 */
#include "src/rtl/password.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(Password, HashVerifiesOnlyItsOwnPassword)
{
    const std::string hash = kav::password_hash("80716");
    EXPECT_EQ(hash.rfind("$y$", 0), 0u) << hash;
    EXPECT_TRUE(kav::password_is_hash(hash));
    EXPECT_TRUE(kav::password_verify("80716", hash));

    struct Case {
        const char* name;
        std::string password;
    };
    // Near misses on both sides of the length, and the hash itself: knowing the stored text must
    // not be enough to pass.
    const Case wrong[] = {
        { "other", "80717" },
        { "empty", "" },
        { "prefix", "8071" },
        { "longer", "807160" },
        { "the hash itself", hash },
    };
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(kav::password_verify(c.password, hash));
    }
}

TEST(Password, SaltDiffersAndTextsRoundTrip)
{
    const std::string a = kav::password_hash("secret");
    const std::string b = kav::password_hash("secret");
    // Equal passwords get different hashes because of the salt, so hashes cannot be compared with
    // each other; password_verify is needed.
    EXPECT_NE(a, b);
    EXPECT_TRUE(kav::password_verify("secret", b));

    const std::string utf8 = "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"; // Cyrillic "parol'"
    const std::string empty_hash = kav::password_hash("");
    EXPECT_TRUE(kav::password_verify(utf8, kav::password_hash(utf8)));
    EXPECT_TRUE(kav::password_verify("", empty_hash));
    EXPECT_FALSE(kav::password_verify("x", empty_hash));
}

TEST(Password, ClearOrBrokenStoredValuesAreNotHashes)
{
    for (const char* stored : { "", "80716", "$", "$y$", "$y$j9T$", "*0", "$y$j9T$abc$\x01" }) {
        SCOPED_TRACE(stored);
        EXPECT_FALSE(kav::password_is_hash(stored) && kav::password_verify(stored, stored));
        // For the stored value "80716" this is the very same text, and it still must fail: clear
        // values are not compared.
        EXPECT_FALSE(kav::password_verify("80716", stored));
    }
    EXPECT_FALSE(kav::password_is_hash("80716"));
    // The explicit length keeps the null byte inside the string; such a password is refused rather
    // than cut to "a".
    EXPECT_THROW(kav::password_hash(std::string("a\0b", 3)), std::invalid_argument);
}

TEST(Password, ConstantTimeEqual)
{
    EXPECT_TRUE(kav::constant_time_equal("", ""));
    EXPECT_TRUE(kav::constant_time_equal("abc", "abc"));
    EXPECT_FALSE(kav::constant_time_equal("abc", "abd"));
    EXPECT_FALSE(kav::constant_time_equal("abc", "ab"));
    EXPECT_FALSE(kav::constant_time_equal("", "a"));
    EXPECT_FALSE(kav::constant_time_equal(std::string("a\0", 2), "a"));
}

}
