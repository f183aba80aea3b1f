#pragma once

#include <QString>

class QFont;

namespace tovrin::ui {

struct ThemeRoles;

// The page a report view shows: one style block with the theme's rules for every element of the
// report style table (text in the body font and on-surface colour, transparent background),
// then the report's own content, whose styles therefore win where they set a property. The page
// never scrolls vertically; wide tables and code blocks scroll sideways inside themselves.
class ReportDocument final
{
public:
    enum class Layout {
        // The page is as high as its content.
        flow,
        // The first svg element fills the page (its box gives the page's size).
        fillWithSvg,
    };

    ReportDocument() = delete;

    static QString build(const ThemeRoles &theme, const QFont &bodyFont, const QString &content,
                         Layout layout = Layout::flow);
    // The theme's style block alone (without the <style> tags).
    static QString themeStyleSheet(const ThemeRoles &theme, const QFont &bodyFont);
    // The theme's style block with the rules of layout.
    static QString styleSheet(const ThemeRoles &theme, const QFont &bodyFont, Layout layout);
    // The page with an empty style block and body that a report view keeps loaded: showing a
    // report fills them in (css, then content) instead of loading a new page.
    static QString shell(const QString &css = {}, const QString &content = {});
};

} // namespace tovrin::ui
