#include "models/account_path_key.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(AccountPathKeyTest, HashesTheTrimmedId)
{
    EXPECT_EQ(tovrin::AccountPathKey::forUid(u"abc"_s), u"1a47e90b"_s);
    EXPECT_EQ(tovrin::AccountPathKey::forUid(u" abc "_s), u"1a47e90b"_s);
    EXPECT_EQ(tovrin::AccountPathKey::forUid(u""_s), u""_s);
    EXPECT_EQ(tovrin::AccountPathKey::forUid(u"   "_s), u""_s);
    // Eight digits, padded: "a" hashes to 0xe40c292c.
    EXPECT_EQ(tovrin::AccountPathKey::forUid(u"a"_s), u"e40c292c"_s);
    // Code units, not bytes: a non-ASCII id hashes its UTF-16 units.
    EXPECT_EQ(tovrin::AccountPathKey::forUid(u"é"_s).size(), 8);
    EXPECT_NE(tovrin::AccountPathKey::forUid(u"é"_s), tovrin::AccountPathKey::forUid(u"e"_s));
}
