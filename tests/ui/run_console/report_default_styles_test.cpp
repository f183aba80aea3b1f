/*
 * Checks how a report's page gets its colours from the app theme and how Markdown is turned into
 * HTML. The style tests compare the properties for an element name with colours worked out here
 * from the theme, in both themes and with roles missing. The document test then looks at where
 * those rules land in the built page. The Markdown tests search the produced HTML for fragments
 * that must or must not be there.
 */
#include "ui/run_console/report_default_styles.h"

#include "controllers/app_themes.h"
#include "ui/run_console/markdown_html.h"
#include "ui/run_console/report_document.h"
#include "ui/widgets/theme_roles.h"

#include <QFont>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// The mask drops the alpha byte and the format pads to six lower-case digits, so 0x80ABCDEF gives
// "#abcdef".
QString hex(quint32 argb)
{
    return QString::asprintf("#%06x", argb & 0xFFFFFFu);
}

QString hex(const QColor &color)
{
    return hex(color.rgba());
}

// An element without styles gives an empty set, so in the comparisons below it fails as a mismatch
// and not by reading an empty optional.
CssProperties stylesOf(const ThemeRoles &roles, const QString &element)
{
    return reportDefaultStylesFor(roles, element).value_or(CssProperties{});
}

TEST(ReportDefaultStylesTest, FollowTheTableInBothThemes)
{
    for (const AppTheme *theme : {&AppThemes::lightTheme(), &AppThemes::darkTheme()}) {
        SCOPED_TRACE(theme->dark ? "dark" : "light");
        const ThemeRoles roles = ThemeRoles::of(*theme);
        const QString text = hex(theme->onSurface);
        const QString muted = hex(theme->onSurfaceVariant);
        const QString lines = hex(theme->outlineVariant);
        const QString code = hex(theme->surfaceContainerHighest);
        const QString primary = hex(roles.primary);
        struct Case
        {
            QString element;
            CssProperties expected;
        };
        // Each row holds the complete set for its element, so an extra property fails the
        // comparison just as a missing one does.
        const Case cases[] = {
            {u"body"_s, {{u"color"_s, text}}},
            {u"h3"_s, {{u"color"_s, text}}},
            {u"label"_s, {{u"color"_s, text}}},
            {u"td"_s, {{u"color"_s, text}, {u"border-color"_s, lines}}},
            {u"figcaption"_s, {{u"color"_s, muted}}},
            {u"blockquote"_s, {{u"color"_s, muted}, {u"border-color"_s, lines}}},
            {u"a"_s, {{u"color"_s, primary}}},
            {u"pre"_s, {{u"color"_s, text}, {u"background-color"_s, code}}},
            {u"table"_s, {{u"border-color"_s, lines}}},
            {u"hr"_s, {{u"border-color"_s, lines}}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.element.toStdString());
            EXPECT_EQ(stylesOf(roles, c.element), c.expected);
        }
        // These must give no value at all, not an empty set. The capital "A" shows that names are
        // matched by case, since "a" has a style.
        for (const QString &none : {u"img"_s, u"svg"_s, u"rect"_s, u"A"_s, QString()}) {
            EXPECT_FALSE(reportDefaultStylesFor(roles, none).has_value()) << none.toStdString();
        }
    }
    // Six lower-case digits, the alpha dropped.
    EXPECT_EQ(cssHexColor(QColor::fromRgba(0x80ABCDEF)), u"#abcdef"_s);
}

TEST(ReportDefaultStylesTest, RolesTheThemeLacksFallBack)
{
    ThemeRoles roles = ThemeRoles::of(AppThemes::lightTheme());
    // A default QColor is invalid, which is how a role the theme does not supply is represented
    // here.
    roles.onSurfaceVariant = QColor();
    roles.outlineVariant = QColor();
    roles.surfaceContainerHighest = QColor();
    const QString text = hex(roles.onSurface);
    // Muted text and border lines both fall back to the main text colour, while the code
    // background falls back to the plain surface.
    EXPECT_EQ(stylesOf(roles, u"small"_s), (CssProperties{{u"color"_s, text}}));
    EXPECT_EQ(stylesOf(roles, u"hr"_s), (CssProperties{{u"border-color"_s, text}}));
    EXPECT_EQ(stylesOf(roles, u"code"_s),
              (CssProperties{{u"color"_s, text}, {u"background-color"_s, hex(roles.surface)}}));
}

TEST(ReportDocumentTest, PutsTheThemeRulesBeforeTheReportsOwnContent)
{
    const ThemeRoles roles = ThemeRoles::of(AppThemes::darkTheme());
    QFont font(u"Noto Sans"_s);
    font.setPixelSize(14);
    const QString page = ReportDocument::build(
        roles, font, u"<style>a { color: red; }</style><p>Hi <a href=\"https://x\">x</a></p>"_s);
    // Both rules have the same selector, and in CSS the later of two equal rules wins. The theme's
    // rule therefore has to come first for the report's red links to take effect.
    const qsizetype themeRule = page.indexOf(u"a { color: %1; }"_s.arg(hex(roles.primary)));
    const qsizetype ownRule = page.indexOf(u"a { color: red; }"_s);
    // indexOf() gives -1 for a missing rule, and any found position is greater than that, so the
    // order check below means something only once this holds.
    ASSERT_GE(themeRule, 0);
    EXPECT_GT(ownRule, themeRule);
    EXPECT_TRUE(page.contains(u"font-family: \"Noto Sans\""_s));
    EXPECT_TRUE(page.contains(u"background: transparent"_s));
}

TEST(MarkdownHtmlTest, RendersTheGitHubDialect)
{
    // One input covers a table, a fenced block with a language, struck-out text, a bare address
    // and a task item. The blank lines matter, as they keep the blocks apart.
    const QString html = MarkdownHtml::toHtml(u"| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                                              "```python\nprint('x')\n```\n\n"
                                              "~~old~~ and https://example.com\n\n"
                                              "- [x] done\n"_s);
    EXPECT_TRUE(html.contains(u"<table>"_s)) << html.toStdString();
    EXPECT_TRUE(html.contains(u"<td>1</td>"_s));
    EXPECT_TRUE(html.contains(u"<pre"_s));
    EXPECT_TRUE(html.contains(u"<code class=\"language-python\">print('x')"_s));
    EXPECT_TRUE(html.contains(u"<del>old</del>"_s));
    EXPECT_TRUE(html.contains(u"<a href=\"https://example.com\">"_s));
    EXPECT_TRUE(html.contains(u"type=\"checkbox\""_s));
}

TEST(MarkdownHtmlTest, LeavesRawHtmlAndUnsafeLinksOut)
{
    const QString html = MarkdownHtml::toHtml(
        u"<script>alert(1)</script>\n\nText <img src=x onerror=\"alert(2)\"> here\n\n"
        "[click](javascript:alert(3)) [site](https://example.com/a)\n"_s);
    // The tag is searched without its closing bracket, so one carrying attributes would be caught
    // too.
    EXPECT_FALSE(html.contains(u"<script"_s)) << html.toStdString();
    // Escaping the tag would leave this word in the output, so the check demands that the raw HTML
    // is dropped and not just shown as text.
    EXPECT_FALSE(html.contains(u"onerror"_s));
    EXPECT_FALSE(html.contains(u"<img"_s));
    EXPECT_FALSE(html.contains(u"javascript:"_s));
    // A refused link keeps its caption but gets an empty target; the https link beside it passes
    // through unchanged.
    EXPECT_TRUE(html.contains(u"<a href=\"\">click</a>"_s));
    EXPECT_TRUE(html.contains(u"<a href=\"https://example.com/a\">site</a>"_s));
}

} // namespace
} // namespace tovrin::ui
