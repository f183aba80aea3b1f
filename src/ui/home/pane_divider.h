#pragma once

#include <QWidget>

namespace tovrin::ui {

// The 6-wide vertical divider between two panes of the workspace: a centred grip line 1.5 wide
// and 34 high, the resize-column cursor, and a tint of the primary colour at 10 % opacity while
// the pointer is over it. A horizontal drag reports how far the pointer moved since the last
// report; the owner decides what the move does.
class PaneDivider final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 6;

    explicit PaneDivider(QWidget *parent = nullptr);

    bool isHovered() const { return m_hovered; }

Q_SIGNALS:
    // The pointer moved delta logical pixels to the right (negative: to the left) while dragging.
    void dragged(double delta);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setHovered(bool hovered);

    bool m_hovered = false;
    bool m_dragging = false;
    double m_lastX = 0;
};

} // namespace tovrin::ui
