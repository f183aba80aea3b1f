#pragma once

#include "controllers/run_console/run_console_card_rules.h"

#include <QWidget>

namespace tovrin::ui {

class CollapsibleToolEventText;

// One tool call of a compiled run in small light type, muted for a success and in the error
// colour for a failure: a single line, or when verbose the collapsible block with the server,
// the arguments and the result or error.
class CompiledToolCallLine final : public QWidget
{
    Q_OBJECT

public:
    CompiledToolCallLine(const CompiledToolCallText &call, bool verbose, bool autoExpand,
                         QWidget *parent = nullptr);

    // The collapsible block of a verbose line, null otherwise.
    CollapsibleToolEventText *collapsible() const { return m_collapsible; }

private:
    CollapsibleToolEventText *m_collapsible = nullptr;
};

} // namespace tovrin::ui
