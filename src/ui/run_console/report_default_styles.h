#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

class QColor;

namespace tovrin::ui {

struct ThemeRoles;

// CSS declarations in the order they are written: property name and value.
using CssProperties = QList<std::pair<QString, QString>>;

// The theme's colours for the elements of a report: text in on-surface, muted text in
// on-surface-variant, links in primary, code on the highest container surface and lines in
// outline-variant. Elements outside that table, and an empty name, get none. A role the theme
// lacks (an invalid colour) falls back as the table says.
std::optional<CssProperties> reportDefaultStylesFor(const ThemeRoles &theme, QStringView element);

// Every element name reportDefaultStylesFor styles, in table order.
const QStringList &reportStyledElements();

// "#" and six lower-case hexadecimal digits; the alpha is dropped.
QString cssHexColor(const QColor &color);

} // namespace tovrin::ui
