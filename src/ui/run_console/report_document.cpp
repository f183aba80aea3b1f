/*
 * Assembles an HTML page as one string, the style block first and the content after it.
 * themeStyleSheet writes fixed layout rules and then one rule per styled element, styleSheet adds
 * the rules for an svg that fills the page, and shell puts css and content into the page's frame.
 * build chains styleSheet and shell.
 */
#include "ui/run_console/report_document.h"

#include "ui/run_console/report_default_styles.h"
#include "ui/widgets/theme_roles.h"

#include <QFont>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Turns the font's families into a CSS value: families A and B give "A", "B", sans-serif.
QString cssFontFamilies(const QFont &font)
{
    QStringList families;
    for (const QString &family :
         font.families().isEmpty() ? QStringList{font.family()} : font.families()) {
        QString quoted = family;
        // These characters could end the quoted name or the style element early, so they are
        // dropped from the name.
        quoted.remove(u'"').remove(u'\\').remove(u'<').remove(u'>');
        families << u"\"%1\""_s.arg(quoted);
    }
    families << u"sans-serif"_s;
    return families.join(u", "_s);
}

} // namespace

QString ReportDocument::themeStyleSheet(const ThemeRoles &theme, const QFont &bodyFont)
{
    // Qt reports -1 for a font sized in points; the page then uses 14.
    const qreal pixelSize = bodyFont.pixelSize() > 0 ? bodyFont.pixelSize() : 14;
    QString css;
    // Layout of the page itself: no vertical scrolling (the view is as high as the page), long
    // words wrap, wide tables and code scroll inside themselves.
    css += u"html, body { margin: 0; padding: 0; background: transparent; overflow: hidden; }\n"_s;
    css += u"body { font-family: %1; font-size: %2px; line-height: 1.45; color: %3; "
           "overflow-wrap: break-word; }\n"_s.arg(cssFontFamilies(bodyFont))
               .arg(pixelSize)
               .arg(cssHexColor(theme.onSurface));
    // A table scrolls sideways only as a block, hence its display rule. "pre code" has two element
    // names and so outweighs the plain "code" rule appended later, which keeps the code background
    // from being painted twice inside pre. The borders get their colour from the element rules
    // below.
    css += u"body > :first-child { margin-top: 0; }\n"
           "body > :last-child, body > :last-child > :last-child { margin-bottom: 0; }\n"
           "table { display: block; max-width: 100%; overflow-x: auto; "
           "border-collapse: collapse; }\n"
           "th, td { border-width: 1px; border-style: solid; padding: 4px 8px; }\n"
           "pre { overflow-x: auto; padding: 8px 10px; border-radius: 6px; }\n"
           "code { font-family: \"DejaVu Sans Mono\", monospace; font-size: 0.9em; }\n"
           "pre code { background-color: transparent; }\n"
           "img, svg { max-width: 100%; }\n"
           "blockquote { margin-left: 0; padding-left: 12px; border-left-width: 3px; "
           "border-left-style: solid; }\n"_s;
    // These rules carry the colours; td, for example, becomes one rule with a color and a
    // border-color declaration.
    for (const QString &element : reportStyledElements()) {
        const std::optional<CssProperties> properties = reportDefaultStylesFor(theme, element);
        if (!properties) {
            continue;
        }
        QStringList declarations;
        for (const auto &[name, value] : *properties) {
            declarations << u"%1: %2;"_s.arg(name, value);
        }
        css += u"%1 { %2 }\n"_s.arg(element, declarations.join(u' '));
    }
    return css;
}

QString ReportDocument::styleSheet(const ThemeRoles &theme, const QFont &bodyFont, Layout layout)
{
    QString css = themeStyleSheet(theme, bodyFont);
    if (layout == Layout::fillWithSvg) {
        // The svg's height of 100% needs parents of definite height, hence the rule for html and
        // body. The !important flags beat sizes in the svg's own style attribute, and max-width
        // lifts the cap set for images above.
        css += u"html, body { height: 100%; }\n"
               "body > svg:first-of-type { display: block; width: 100% !important; "
               "height: 100% !important; max-width: none; }\n"_s;
    }
    return css;
}

QString ReportDocument::shell(const QString &css, const QString &content)
{
    QString page;
    // The extra 200 leaves room for the fixed markup, so the appends below need no reallocation.
    page.reserve(content.size() + css.size() + 200);
    // The title is the page's own (the first in the document, so a report's cannot replace it).
    page += u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title></title>\n<style>\n"_s;
    page += css;
    page += u"</style></head><body>\n"_s;
    page += content;
    page += u"\n</body></html>\n"_s;
    return page;
}

QString ReportDocument::build(const ThemeRoles &theme, const QFont &bodyFont,
                              const QString &content, Layout layout)
{
    return shell(styleSheet(theme, bodyFont, layout), content);
}

} // namespace tovrin::ui
