#pragma once

#include <QStyledItemDelegate>

namespace tovrin::ui {

// Paints one compact activity row from the list model's roles: the icon, the summary on one
// elided line with the "Delegated Work" chip, the muted meta line and a thin divider.
class ActivityRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ActivityRowDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static QString iconName(int kind);
};

} // namespace tovrin::ui
