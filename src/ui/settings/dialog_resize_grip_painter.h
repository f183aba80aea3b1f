#pragma once

#include <QColor>
#include <QSizeF>

class QPainter;

namespace tovrin::ui {

// Draws the corner grip of a resizable dialog: three parallel diagonal strokes, 1.2 wide with
// round caps, from (w - d, h) to (w, h - d) for d = 5, 10 and 15.
class DialogResizeGripPainter final
{
public:
    explicit DialogResizeGripPainter(QColor color)
        : m_color(color)
    {
    }

    const QColor &color() const { return m_color; }
    void paint(QPainter &painter, QSizeF size) const;
    // Only a change of colour needs a new picture.
    bool shouldRepaint(const DialogResizeGripPainter &previous) const
    {
        return previous.m_color != m_color;
    }

private:
    QColor m_color;
};

} // namespace tovrin::ui
