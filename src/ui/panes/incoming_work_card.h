#pragma once

#include "controllers/panes/incoming_work_card_texts.h"
#include "models/a2a/delegated_work_result.h"
#include "models/a2a/incoming_work_summary.h"

#include <QFrame>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tovrin::ui {

class ElidedLabel;
class Pill;
class TextBlock;
class WorkDetailPanel;

// One item of the incoming work pane: its id and status, mode chips, sender, message, expected
// outputs, attachments and failure, the action buttons and, when expanded, its detail panel.
// New data is taken in place, so the buttons and the detail panel's switches survive a refresh.
class IncomingWorkCard final : public QFrame
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> toggle;
        std::function<void()> openActivity;
        std::function<void(const QString &runId)> openRun;
        std::function<void(const QString &path)> openPath;
        std::function<void()> dismiss;
    };

    explicit IncomingWorkCard(Actions actions, QWidget *parent = nullptr);
    ~IncomingWorkCard() override;

    void setInputs(const IncomingWorkSummary &summary, bool expanded,
                   const std::optional<DelegatedWorkResult> &result, bool dismissing);

    const IncomingWorkCardTexts &texts() const { return m_texts; }
    bool isExpanded() const { return m_detail != nullptr; }
    bool hasErrorBorder() const { return m_texts.errorBorder; }

    ElidedLabel *idLabel() const { return m_id; }
    Pill *statusPill() const { return m_status; }
    // The chips shown, in order.
    QList<Pill *> chips() const;
    TextBlock *fromLine() const { return m_from; }
    TextBlock *supervisorLine() const { return m_supervisor; }
    TextBlock *messageText() const { return m_message; }
    TextBlock *expectedOutputsLine() const { return m_expected; }
    QLabel *attachmentsHeading() const { return m_attachmentsHeading; }
    TextBlock *attachmentLines() const { return m_attachments; }
    TextBlock *failureText() const { return m_failure; }
    QPushButton *toggleButton() const { return m_toggle; }
    QPushButton *openRunButton() const { return m_openRun; }
    QPushButton *openActivityButton() const { return m_openActivity; }
    QPushButton *dismissButton() const { return m_dismiss; }
    WorkDetailPanel *detailPanel() const { return m_detail; }
    // The card's buttons in reading order, the detail panel's included.
    QList<QWidget *> focusOrder() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showText(TextBlock *block, const QString &text);

    Actions m_actions;
    IncomingWorkSummary m_summary;
    IncomingWorkCardTexts m_texts;
    QVBoxLayout *m_layout = nullptr;
    ElidedLabel *m_id = nullptr;
    Pill *m_status = nullptr;
    QHBoxLayout *m_chipRow = nullptr;
    Pill *m_delegatedChip = nullptr;
    Pill *m_waitingChip = nullptr;
    TextBlock *m_from = nullptr;
    TextBlock *m_supervisor = nullptr;
    TextBlock *m_message = nullptr;
    TextBlock *m_expected = nullptr;
    QLabel *m_attachmentsHeading = nullptr;
    TextBlock *m_attachments = nullptr;
    TextBlock *m_failure = nullptr;
    QPushButton *m_toggle = nullptr;
    QPushButton *m_openRun = nullptr;
    QPushButton *m_openActivity = nullptr;
    QPushButton *m_dismiss = nullptr;
    WorkDetailPanel *m_detail = nullptr;
};

} // namespace tovrin::ui
