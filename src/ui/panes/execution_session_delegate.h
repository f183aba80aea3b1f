#pragma once

#include <QStyledItemDelegate>

namespace tovrin::ui {

enum class ThemeRole;

// Paints one entry of the execution history list from the session list model: the updated
// time, the status chip at the right, the preview on at most three elided lines and a divider.
class ExecutionSessionDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ExecutionSessionDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The colour role of an ExecutionHistoryController::Tone.
    static ThemeRole roleOfTone(int tone);
};

} // namespace tovrin::ui
