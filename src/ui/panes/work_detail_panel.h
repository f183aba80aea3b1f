#pragma once

#include "controllers/panes/work_detail_rows.h"
#include "models/a2a/delegated_work_result.h"
#include "models/a2a/incoming_work_summary.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;
class QAbstractButton;

namespace tovrin::ui {

class TextBlock;

// Everything known about one incoming work item, drawn from its rows inside the item's expanded
// card. New data is taken in place: rows that keep their kind keep their widgets, so the two
// switches (final output, audit) and a text selection survive a refresh.
class WorkDetailPanel final : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> openActivity;
        std::function<void(const QString &runId)> openRun;
        std::function<void(const WorkAttachment &attachment)> openAttachment;
    };

    explicit WorkDetailPanel(Actions actions, QWidget *parent = nullptr);
    ~WorkDetailPanel() override;

    void setInputs(const IncomingWorkSummary &summary,
                   const std::optional<DelegatedWorkResult> &result);

    bool finalOutputShown() const { return m_finalOutputShown; }
    bool auditShown() const { return m_auditShown; }
    std::vector<WorkDetailRow> rows() const;
    // The widget drawing row index, and its buttons (none for rows without).
    QWidget *rowWidget(int index) const;
    QAbstractButton *rowButton(int index, int which = 0) const;
    // The texts a row draws (label and value blocks; null where the row has none).
    TextBlock *rowLabel(int index) const;
    TextBlock *rowValue(int index) const;

private:
    struct RowView;

    void refresh();
    void createRow(int index);
    void updateRow(int index);
    void onButton(int index, int which);

    Actions m_actions;
    IncomingWorkSummary m_summary;
    std::optional<DelegatedWorkResult> m_result;
    bool m_finalOutputShown = false;
    bool m_auditShown = false;
    QVBoxLayout *m_layout;
    std::vector<RowView> m_views;
};

} // namespace tovrin::ui
