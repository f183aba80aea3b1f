#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

namespace tovrin::ui {

// Paints the rows of the explorer tree from the model's roles: folders with their arrow and icon,
// agents with guide, stub, icon, name, scheduled icon and unread pill, and the selected agent's
// sections and leaves indented by depth. Colours come from the theme in use; every text is drawn
// as plain text, cut with an ellipsis.
class AgentSidebarDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kFolderRowHeight = 28;
    static constexpr int kAgentRowHeight = 30;
    static constexpr int kDragCardWidth = 260;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // "Scheduled" over an agent's scheduled icon; the whole label where it is cut.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The raised card the pointer carries while an agent is dragged.
    static QPixmap dragCard(const QString &name, bool scheduled, const QFont &font,
                            qreal devicePixelRatio);
    // Where an agent row draws its scheduled icon (empty when it has none).
    static QRect scheduledIconRect(const QRect &row, const QModelIndex &index, const QFont &font);
};

} // namespace tovrin::ui
