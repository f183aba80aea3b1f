/*
 * Maps HTML element names to CSS colour declarations taken from a theme. reportDefaultStylesFor
 * picks the text colour by group (plain, muted, link or code) and then, independently, adds a
 * border colour for line elements, so one name can get both. reportStyledElements joins the same
 * lists, which lets a caller walk the names and ask for the styles of each.
 */
#include "ui/run_console/report_default_styles.h"

#include "ui/widgets/theme_roles.h"

#include <QColor>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

const QStringList kTextElements = {u"html"_s, u"body"_s, u"div"_s,  u"span"_s, u"p"_s,      u"li"_s,
                                   u"ul"_s,   u"ol"_s,   u"td"_s,   u"th"_s,   u"h1"_s,     u"h2"_s,
                                   u"h3"_s,   u"h4"_s,   u"h5"_s,   u"h6"_s,   u"strong"_s, u"b"_s,
                                   u"em"_s,   u"i"_s,    u"label"_s};
const QStringList kMutedElements = {u"small"_s, u"caption"_s, u"figcaption"_s};
const QStringList kCodeElements = {u"code"_s, u"pre"_s};
// Overlaps with the other groups on purpose of the lookup: td and th also have a text colour,
// while table, tr and hr get the border colour alone.
const QStringList kLineElements = {u"table"_s, u"tr"_s, u"td"_s, u"th"_s, u"hr"_s, u"blockquote"_s};

QColor orElse(const QColor &color, const QColor &fallback)
{
    return color.isValid() ? color : fallback;
}

} // namespace

QString cssHexColor(const QColor &color)
{
    // Each channel is padded to two digits: red 255, green 10, blue 0 gives "#ff0a00". Without the
    // padding the 10 would shrink to one digit and the value would no longer be a six-digit
    // colour.
    return u"#%1%2%3"_s.arg(color.red(), 2, 16, QChar(u'0'))
        .arg(color.green(), 2, 16, QChar(u'0'))
        .arg(color.blue(), 2, 16, QChar(u'0'))
        .toLower();
}

const QStringList &reportStyledElements()
{
    // Built once, at the first call. The check in the loop keeps td, th and blockquote from being
    // listed twice.
    static const QStringList names = [] {
        QStringList all = kTextElements + kMutedElements;
        all << u"a"_s;
        all += kCodeElements;
        all << u"blockquote"_s;
        for (const QString &name : kLineElements) {
            if (!all.contains(name)) {
                all << name;
            }
        }
        return all;
    }();
    return names;
}

std::optional<CssProperties> reportDefaultStylesFor(const ThemeRoles &theme, QStringView element)
{
    const QString onSurface = cssHexColor(theme.onSurface);
    const QString muted = cssHexColor(orElse(theme.onSurfaceVariant, theme.onSurface));
    // Without an outline-variant role the lines take the colour that contrasts with the
    // background, which is the text colour.
    const QString lines = cssHexColor(orElse(theme.outlineVariant, theme.onSurface));
    const QString codeBackground =
        cssHexColor(orElse(theme.surfaceContainerHighest, theme.surface));

    CssProperties properties;
    const QString name = element.toString();
    if (kTextElements.contains(name)) {
        properties.append({u"color"_s, onSurface});
    } else if (kMutedElements.contains(name) || name == u"blockquote") {
        properties.append({u"color"_s, muted});
    } else if (name == u"a") {
        properties.append({u"color"_s, cssHexColor(theme.primary)});
    } else if (kCodeElements.contains(name)) {
        properties.append({u"color"_s, onSurface});
        properties.append({u"background-color"_s, codeBackground});
    }
    // Stands apart from the chain above, so that blockquote leaves with both a muted color and a
    // border-color.
    if (kLineElements.contains(name)) {
        properties.append({u"border-color"_s, lines});
    }
    // Reached by names in none of the lists. The lookup is case-sensitive, so "TD" ends here while
    // "td" does not.
    if (properties.isEmpty()) {
        return std::nullopt;
    }
    return properties;
}

} // namespace tovrin::ui
