#pragma once

#include "controllers/run_console/run_console_card_rules.h"
#include "ui/run_console/console_card_column.h"

namespace tovrin::ui {

class CompiledToolCallLine;

// The result of a saved workflow run by its compiled script: the note that no model was used,
// the progress text, the tool calls at the agent's verbosity and the run's error.
class CompiledRunBubble final : public ConsoleCardColumn
{
    Q_OBJECT

public:
    CompiledRunBubble(const Json &payload, const QString &verbosity, bool autoExpand,
                      QWidget *parent = nullptr);

    const CompiledRunText &text() const { return m_text; }
    QList<CompiledToolCallLine *> toolCallLines() const { return m_lines; }

private:
    CompiledRunText m_text;
    QList<CompiledToolCallLine *> m_lines;
};

} // namespace tovrin::ui
