#pragma once

#include <QStyledItemDelegate>

namespace tovrin::ui {

// Paints one workspace entry of the artifacts pane: a round tinted badge with the category icon,
// the path elided on one line, the meta line under it and an open icon at the right. All texts
// are drawn as plain text.
class ArtifactRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int rowHeight = 56;

    // Thin lines between rows.
    void setDividers(bool dividers) { m_dividers = dividers; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Tooltips show the full path as plain text, whatever characters it holds.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    bool m_dividers = false;
};

} // namespace tovrin::ui
