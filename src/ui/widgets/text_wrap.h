#pragma once

#include <QStringView>
#include <QTextOption>

namespace tovrin::ui {

// How a paragraph of plain text wraps: at word boundaries, or anywhere when it holds a word so
// long (encoded data, minified files) that measuring it whole would take long.
QTextOption::WrapMode wrapModeFor(QStringView paragraph);

} // namespace tovrin::ui
