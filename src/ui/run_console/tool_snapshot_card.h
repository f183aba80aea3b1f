#pragma once

#include "controllers/panes/execution_history_controller.h"

#include <QFrame>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace tovrin::ui {

// One remote tool snapshot of the execution detail: title and subtitle, collapsed at first; the
// tools' JSON code block is built only when the card is first expanded.
class ToolSnapshotCard final : public QFrame
{
    Q_OBJECT

public:
    explicit ToolSnapshotCard(ExecutionHistoryController::SnapshotCard card,
                              QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The code block, null until the card was expanded once.
    QPlainTextEdit *codeBlock() const { return m_code; }

private:
    ExecutionHistoryController::SnapshotCard m_card;
    QToolButton *m_toggle = nullptr;
    QPlainTextEdit *m_code = nullptr;
    bool m_expanded = false;
};

} // namespace tovrin::ui
