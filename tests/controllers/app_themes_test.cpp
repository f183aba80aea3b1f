/*
 * Checks that the theme table lists light before dark, turns themes into names and names into
 * themes, and that a notifier starts dark and takes a new theme from its setter.
 */
#include "controllers/app_themes.h"

#include "controllers/theme_notifier.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(AppThemesTest, ListsLightThenDarkAndNamesEveryTheme)
{
    ASSERT_EQ(AppThemes::themes().size(), 2);
    EXPECT_EQ(AppThemes::themes().at(0).first, u"Light"_s);
    EXPECT_EQ(AppThemes::themes().at(1).first, u"Dark"_s);
    EXPECT_FALSE(AppThemes::lightTheme().dark);
    EXPECT_TRUE(AppThemes::darkTheme().dark);
    EXPECT_EQ(AppThemes::darkTheme().surface, 0xFF111827u);
    EXPECT_EQ(AppThemes::lightTheme().surfaceContainerLowest, 0xFFFFFFFFu);

    EXPECT_EQ(AppThemes::nameOf(AppThemes::darkTheme()), u"Dark"_s);
    EXPECT_EQ(AppThemes::nameOf(AppThemes::lightTheme()), u"Light"_s);
    // This copy differs from the dark theme in its seed alone, so matching a name takes more than
    // the dark flag.
    AppTheme unlisted = AppThemes::darkTheme();
    unlisted.seed = 0xFF00FF00;
    EXPECT_EQ(AppThemes::nameOf(unlisted), u"Light"_s); // the first name when none matches

    ASSERT_NE(AppThemes::find(u"Dark"_s), nullptr);
    EXPECT_EQ(*AppThemes::find(u"Dark"_s), AppThemes::darkTheme());
    // Lookup is case-sensitive and gives null for a name it does not know.
    EXPECT_EQ(AppThemes::find(u"dark"_s), nullptr);
}

TEST(ThemeNotifierTest, StartsDarkAndNotifiesEveryChange)
{
    ThemeNotifier notifier;
    EXPECT_EQ(notifier.theme(), AppThemes::darkTheme());
    int changes = 0;
    QObject::connect(&notifier, &ThemeNotifier::themeChanged, [&changes] { ++changes; });
    notifier.setTheme(AppThemes::lightTheme());
    EXPECT_EQ(notifier.theme(), AppThemes::lightTheme());
    // The theme is already light here, yet the signal is sent again: two calls, two changes.
    notifier.setTheme(AppThemes::lightTheme());
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace tovrin
