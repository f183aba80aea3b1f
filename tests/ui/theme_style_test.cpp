#include "ui/theme_style.h"

#include "controllers/app_themes.h"
#include "controllers/theme_notifier.h"
#include "ui/home/startup_splash.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

TEST(ThemeStyleTest, MapsTheColourTableOntoPaletteRoles)
{
    struct Case
    {
        QPalette::ColorRole role;
        quint32 light;
        quint32 dark;
    };
    const Case cases[] = {
        {QPalette::Window, 0xFFF7F9FC, 0xFF111827},
        {QPalette::WindowText, 0xFF0F172A, 0xFFF8FAFC},
        {QPalette::Text, 0xFF0F172A, 0xFFF8FAFC},
        {QPalette::PlaceholderText, 0xFF334155, 0xFFCBD5E1},
        // Inputs are filled: lowest container in the light theme, low container in the dark one.
        {QPalette::Base, 0xFFFFFFFF, 0xFF172033},
        {QPalette::Highlight, 0xFF2563EB, 0xFF60A5FA},
        {QPalette::Mid, 0xFF8B99AB, 0xFF70819A},
        {QPalette::Dark, 0xFFC5D0DD, 0xFF3A4A63},
    };
    const QPalette light = ThemeStyle(AppThemes::lightTheme()).palette();
    const QPalette dark = ThemeStyle(AppThemes::darkTheme()).palette();
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.role));
        EXPECT_EQ(light.color(QPalette::Active, c.role).rgba(), c.light);
        EXPECT_EQ(dark.color(QPalette::Active, c.role).rgba(), c.dark);
    }
    EXPECT_EQ(dark.color(QPalette::Disabled, QPalette::Text).alpha(), 97); // 38 %
}

TEST(ThemeStyleTest, DerivesAccentsFromTheSeed)
{
    const ThemeStyle dark(AppThemes::darkTheme());
    const QColor seed = QColor::fromRgba(AppThemes::darkTheme().seed);
    EXPECT_EQ(dark.primary(), seed);
    EXPECT_EQ(dark.tertiary().hslHue(), (seed.hslHue() + 60) % 360);
    EXPECT_EQ(dark.tertiary().hslSaturation(), seed.hslSaturation());
    EXPECT_EQ(dark.tertiary().lightness(), seed.lightness());
    EXPECT_EQ(ThemeStyle(AppThemes::lightTheme()).onPrimary(), QColor(Qt::white));

    const QStringList families = ThemeStyle::font().families();
    ASSERT_EQ(families.size(), 3);
    EXPECT_EQ(families.at(0), u"Segoe UI Variable Text"_s);
    EXPECT_EQ(families.at(1), u"Segoe UI"_s);
    EXPECT_FALSE(families.at(2).isEmpty());
}

TEST(StartupSplashTest, ShowsItsTextsInTheColoursOfTheThemeInForce)
{
    ThemeNotifier themes;
    StartupSplash splash(themes);
    const auto colourOf = [&splash](const QString &name) {
        const auto *label = splash.findChild<QLabel *>(name);
        return label ? label->palette().color(QPalette::WindowText).rgba() : 0u;
    };
    EXPECT_EQ(splash.findChild<QLabel *>(u"startupTitle"_s)->text(), u"Tovrin AI\nStudio"_s);
    EXPECT_EQ(splash.findChild<QLabel *>(u"startupTagline"_s)->text(),
              u"Desktop agents, intentional workflows, and local execution in one place."_s);
    EXPECT_EQ(splash.findChild<QLabel *>(u"startupStatus"_s)->text(),
              u"Preparing your workspace and restoring the studio surface."_s);
    EXPECT_EQ(colourOf(u"startupTitle"_s), 0xFFF8FAFCu);
    EXPECT_EQ(colourOf(u"startupStatus"_s), 0xFFCBD5E1u);

    themes.setTheme(AppThemes::lightTheme());
    EXPECT_EQ(colourOf(u"startupTitle"_s), 0xFF0F172Au);
    EXPECT_EQ(colourOf(u"startupTagline"_s), 0xFF334155u);
}

} // namespace
} // namespace tovrin::ui
