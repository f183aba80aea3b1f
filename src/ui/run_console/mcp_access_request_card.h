#pragma once

#include "controllers/run_console/run_console_card_rules.h"
#include "ui/run_console/console_card_column.h"

#include <functional>

namespace tovrin::ui {

// A run's request for access to a local file or folder: the request and the four decisions,
// or the decision the main screen wrote into the payload. The card never changes the payload;
// after one decision it ignores further presses (a new card shows the next state).
class McpAccessRequestCard final : public ConsoleCardColumn
{
    Q_OBJECT

public:
    using DecisionCallback = std::function<void(const QString &optionId)>;

    McpAccessRequestCard(const Json &payload, DecisionCallback onDecision,
                         QWidget *parent = nullptr);

    const FileAccessCardText &text() const { return m_text; }

private:
    void decide(const QString &optionId);

    FileAccessCardText m_text;
    DecisionCallback m_onDecision;
    bool m_answered = false;
};

} // namespace tovrin::ui
