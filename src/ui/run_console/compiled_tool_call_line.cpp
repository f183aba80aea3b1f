/*
 * Shows one tool call in one of two forms, chosen for good when the line is built: a collapsible
 * block when verbose, a wrapped label otherwise.
 */
#include "ui/run_console/compiled_tool_call_line.h"

#include "ui/widgets/collapsible_tool_event_text.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin::ui {

CompiledToolCallLine::CompiledToolCallLine(const CompiledToolCallText &call, bool verbose,
                                           bool autoExpand, QWidget *parent)
    : QWidget(parent)
{
    // Both forms share this style, so a failure differs from a success in colour alone.
    const TextStyle style{.pixelSize = 12,
                          .weight = QFont::Normal,
                          .role = call.ok ? ThemeRole::onSurfaceVariant : ThemeRole::error};
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (verbose) {
        m_collapsible = new CollapsibleToolEventText(this);
        m_collapsible->setTextStyle(style);
        m_collapsible->setInitiallyExpanded(autoExpand);
        m_collapsible->setText(call.verboseText);
        layout->addWidget(m_collapsible);
        return;
    }
    // m_collapsible stays null on this path, which is how collapsible() tells the two forms apart.
    QLabel *line = styledLabel(call.line, style, this);
    line->setWordWrap(true);
    layout->addWidget(line);
}

} // namespace tovrin::ui
