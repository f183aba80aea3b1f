/*
 * Feeds owner, mode and user ids straight into the rule that judges a folder private, so no real
 * folders or other accounts are needed. An empty problem text means private.
 */
#include "runner/private_folder_rule.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(PrivateFolderRuleTest, OnlyAFolderOfTheUserThatNobodyElseWritesIsPrivate)
{
    struct Case
    {
        uint owner;
        uint mode;
        uint user;
        QString problem;
    };
    // Only write bits for group and others count, so 0755 passes and 0775 does not. The sticky bit
    // does not excuse 1777. The leading 04 in 040775 marks a folder and is left out of the
    // message.
    const Case cases[] = {
        {1000, 040700, 1000, {}},
        {1000, 040755, 1000, {}},
        {0, 040700, 0, {}},
        {1000, 040775, 1000, u"others can write to it (mode 0775)"_s},
        {1000, 040702, 1000, u"others can write to it (mode 0702)"_s},
        {0, 041777, 0, u"others can write to it (mode 1777)"_s},
        {1001, 040700, 1000, u"it belongs to another user (uid 1001)"_s},
        // Root's folder is not another user's own to trust either.
        {0, 040700, 1000, u"it belongs to another user (uid 0)"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.owner << " " << std::oct << c.mode << " " << c.user);
        EXPECT_EQ(PrivateFolderRule::problem(c.owner, c.mode, c.user), c.problem);
    }
}

} // namespace
} // namespace tovrin
