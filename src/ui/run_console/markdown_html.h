#pragma once

#include <QString>

namespace tovrin::ui {

// Markdown of the GitHub dialect (tables, strikethrough, autolinks, task lists, the tag filter)
// turned into HTML. Safe mode: raw HTML is left out and links with unsafe schemes
// ("javascript:", "vbscript:", "file:", most "data:") lose their target.
class MarkdownHtml final
{
public:
    MarkdownHtml() = delete;

    static QString toHtml(const QString &markdown);
};

} // namespace tovrin::ui
