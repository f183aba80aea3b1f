#pragma once

#include <QListView>
#include <QStyledItemDelegate>

namespace tovrin::ui {

// Paints one row of the top agents card: the name over a thin bar of its share, the top model,
// the calls, the fresh and cached input, the output, the cost and a chevron.
class FleetAgentRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 56;

    // The columns of a row of width, left to right: name, model, calls, fresh and cached,
    // output, cost, chevron. The name column is twice as wide as the model column.
    static QList<QRect> columns(const QRect &row);

    explicit FleetAgentRowDelegate(QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Over a cut name or model: the whole text as a tooltip.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

// The rows of the top agents card as one list of their full height, for a page that scrolls as a
// whole: only the rows in view are painted, and no row is a widget. A click, or Enter, Return or
// Space on the current row, asks to open that row's agent.
class FleetAgentList final : public QListView
{
    Q_OBJECT

public:
    explicit FleetAgentList(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void openRequested(const QString &agentId);
    // The current row moved by keyboard: where it lies in this widget.
    void currentRowMoved(const QRect &rect);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void fitRows();
};

} // namespace tovrin::ui
