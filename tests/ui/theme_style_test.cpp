/*
 * Checks the theme from its colour table up to what is on screen: palette roles, accents derived
 * from the seed, the fade between two themes, and the startup splash following a theme notifier.
 * The style tests compare plain values and need no window. The transition test changes the
 * application's palette and depends on its order of steps, since a fade runs only once a window is
 * shown.
 */
#include "ui/theme_style.h"

#include "controllers/app_themes.h"
#include "controllers/theme_notifier.h"
#include "pane_test.h"
#include "ui/home/startup_splash.h"
#include "ui/theme_transition.h"
#include "wait.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

TEST(ThemeStyleTest, MapsTheColourTableOntoPaletteRoles)
{
    // Colours are written as 0xAARRGGBB, the layout that QColor::rgba() returns, so they compare
    // directly.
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
    // 0.38 * 255 = 96.9, rounded to 97.
    EXPECT_EQ(dark.color(QPalette::Disabled, QPalette::Text).alpha(), 97); // 38 %
}

TEST(ThemeStyleTest, DerivesAccentsFromTheSeed)
{
    // The primary colour is the seed at tone 40 in the light theme and 80 in the dark one (CIE
    // L*, from the luminance), with the seed's hue; selections wear it.
    const auto tone = [](const QColor &colour) {
        // Undoes the sRGB transfer curve: luminance is a weighted sum of linear light, not of the
        // stored channel values.
        const auto linear = [](double value) {
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        const double y = 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
                         + 0.0722 * linear(colour.blueF());
        // The cube-root branch of L* holds only above a luminance of about 0.009, which is enough
        // here: tone 40 is about 0.113 and tone 80 about 0.567. For the light primary (0x14, 0x52,
        // 0xDA) the luminance is about 0.112, which gives a tone of 40.
        return 116 * std::cbrt(y) - 16;
    };
    for (const AppTheme &theme : {AppThemes::lightTheme(), AppThemes::darkTheme()}) {
        SCOPED_TRACE(theme.dark ? "dark" : "light");
        const ThemeStyle style(theme);
        // The margins here and for the hue below leave room for rounding to 8 bits a channel,
        // which moves a colour slightly off its exact tone and hue.
        EXPECT_NEAR(tone(style.primary()), theme.dark ? 80 : 40, 0.6);
        EXPECT_NEAR(style.primary().hslHue(), QColor::fromRgba(theme.seed).hslHue(), 2);
        EXPECT_EQ(style.palette().color(QPalette::Highlight), style.primary());
    }
    EXPECT_EQ(ThemeStyle(AppThemes::lightTheme()).primary(), QColor(0x14, 0x52, 0xDA));

    const ThemeStyle dark(AppThemes::darkTheme());
    const QColor seed = QColor::fromRgba(AppThemes::darkTheme().seed);
    // The tertiary colour is the seed turned by 60 degrees, with saturation and lightness kept.
    // The remainder wraps the hue: 330 would become 30.
    EXPECT_EQ(dark.tertiary().hslHue(), (seed.hslHue() + 60) % 360);
    EXPECT_EQ(dark.tertiary().hslSaturation(), seed.hslSaturation());
    EXPECT_EQ(dark.tertiary().lightness(), seed.lightness());
    EXPECT_EQ(ThemeStyle(AppThemes::lightTheme()).onPrimary(), QColor(Qt::white));

    const QStringList families = ThemeStyle::font().families();
    // A fatal check, because the indexed reads below need all three entries. The last family is
    // only required to have a name.
    ASSERT_EQ(families.size(), 3);
    EXPECT_EQ(families.at(0), u"Segoe UI Variable Text"_s);
    EXPECT_EQ(families.at(1), u"Segoe UI"_s);
    EXPECT_FALSE(families.at(2).isEmpty());
}

using ThemeTransitionTest = test::PaneTest;

TEST_F(ThemeTransitionTest, AChangeFadesFromTheOldColoursOverTwoHundredMilliseconds)
{
    // Without a shown window the theme changes at once.
    ThemeTransition::apply(AppThemes::lightTheme());
    EXPECT_FALSE(ThemeTransition::isRunning());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), 0xFFF7F9FCu);

    // On the stack, and the owner of the button, which therefore goes with it at the end of the
    // test.
    QWidget window;
    window.resize(300, 200);
    auto *button = new QPushButton(u"Under the picture"_s, &window);
    button->setGeometry(10, 10, 200, 40);
    window.show();
    // The fade needs a window that is really on show; before that, apply() would take the
    // immediate path tested above.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ThemeTransition::apply(AppThemes::darkTheme());

    // The new theme is in force at once; the old picture lies over the window and takes no
    // clicks.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), 0xFF111827u);
    EXPECT_TRUE(ThemeTransition::isRunning());
    auto *picture = window.findChild<QWidget *>(u"themeTransition"_s);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->geometry(), window.rect());
    EXPECT_TRUE(picture->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The animation is looked up under the application object and not under the window, so whoever
    // moves it to another parent must change this lookup too.
    const auto *fade = qApp->findChild<QVariantAnimation *>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 200);
    EXPECT_EQ(ThemeTransition::kDuration, std::chrono::milliseconds(200));
    // The click comes while the fade runs, to show that the button stays usable during the change.
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // A second change while the first fades starts again from what shows.
    ThemeTransition::apply(AppThemes::lightTheme());
    // The first picture must already be gone when apply() returns; otherwise pictures would pile
    // up with quick changes.
    EXPECT_EQ(window.findChildren<QWidget *>(u"themeTransition"_s).size(), 1);
    EXPECT_TRUE(test::waitUntil([] { return !ThemeTransition::isRunning(); }));
    // Waited for on its own, since the picture's removal need not fall together with the end of
    // the fade.
    EXPECT_TRUE(test::waitUntil(
        [&] { return window.findChildren<QWidget *>(u"themeTransition"_s).isEmpty(); }));
}

TEST(StartupSplashTest, ShowsItsTextsInTheColoursOfTheThemeInForce)
{
    // Declared before the splash, which is given a reference to it, and so destroyed after it.
    ThemeNotifier themes;
    StartupSplash splash(themes);
    const auto colourOf = [&splash](const QString &name) {
        const auto *label = splash.findChild<QLabel *>(name);
        // A missing label yields 0, fully transparent black, which equals none of the opaque
        // colours expected below.
        return label ? label->palette().color(QPalette::WindowText).rgba() : 0u;
    };
    EXPECT_EQ(splash.findChild<QLabel *>(u"startupTitle"_s)->text(), u"Tovrin AI\nStudio"_s);
    EXPECT_EQ(splash.findChild<QLabel *>(u"startupTagline"_s)->text(),
              u"Desktop agents, intentional workflows, and local execution in one place."_s);
    EXPECT_EQ(splash.findChild<QLabel *>(u"startupStatus"_s)->text(),
              u"Preparing your workspace and restoring the studio surface."_s);
    // No theme has been set yet, so these are the dark values of WindowText and PlaceholderText:
    // the notifier starts out dark.
    EXPECT_EQ(colourOf(u"startupTitle"_s), 0xFFF8FAFCu);
    EXPECT_EQ(colourOf(u"startupStatus"_s), 0xFFCBD5E1u);

    // The colours are read right after this call with no waiting, so the splash has to recolour
    // its labels before setTheme() returns.
    themes.setTheme(AppThemes::lightTheme());
    EXPECT_EQ(colourOf(u"startupTitle"_s), 0xFF0F172Au);
    EXPECT_EQ(colourOf(u"startupTagline"_s), 0xFF334155u);
}

} // namespace
} // namespace tovrin::ui
