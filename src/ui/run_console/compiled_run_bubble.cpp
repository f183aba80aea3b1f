/*
 * Turns the payload of a compiled run into a column of lines, built once in the constructor. The
 * rules work out the texts first, and the widgets are then made from the stored result in the
 * order note, progress, tool calls, error. Empty progress or error text gets no widget.
 */
#include "ui/run_console/compiled_run_bubble.h"

#include "ui/run_console/compiled_tool_call_line.h"
#include "ui/widgets/pane_fonts.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr TextStyle kNoteStyle{
    .pixelSize = 12, .weight = QFont::Medium, .role = ThemeRole::onSurfaceVariant};
constexpr TextStyle kBodyStyle{
    .pixelSize = 14, .weight = QFont::Normal, .role = ThemeRole::onSurface};
constexpr TextStyle kErrorStyle{.pixelSize = 12, .weight = QFont::Normal, .role = ThemeRole::error};

} // namespace

CompiledRunBubble::CompiledRunBubble(const Json &payload, const QString &verbosity, bool autoExpand,
                                     QWidget *parent)
    : ConsoleCardColumn(parent)
    , m_text(RunConsoleCardRules::compiledRun(payload, verbosity))
{
    addLine(RunConsoleCardRules::kCompiledRunNote.toString(), kNoteStyle);
    if (!m_text.progressText.isEmpty()) {
        addLine(m_text.progressText, kBodyStyle)->setObjectName(u"progress"_s);
    }
    for (const CompiledToolCallText &call : m_text.toolCalls) {
        // The verbose flag comes from the rules' result and not from the verbosity string, so the
        // lines of one run agree.
        auto *line = new CompiledToolCallLine(call, m_text.verbose, autoExpand, this);
        m_lines.append(line);
        column()->addWidget(line);
    }
    if (!m_text.error.isEmpty()) {
        QLabel *error = addLine(m_text.error, kErrorStyle);
        // Set after addLine(), so that it replaces the font of kErrorStyle.
        error->setFont(PaneFonts::monospace(12));
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        error->setObjectName(u"error"_s);
    }
}

} // namespace tovrin::ui
