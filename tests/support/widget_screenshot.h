#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

#include <functional>

class QWidget;

namespace tovrin::test {

// Shows a widget in a real window on the X screen of the screenshot tests, photographs it as the
// screen shows it, saves the picture as a test artefact and answers what is visible: children
// with a non-empty geometry inside the window and the colours of pixels. Points and rectangles
// are in the window's logical pixels.
class WidgetScreenshot final
{
public:
    // Makes widget a top-level window of size (logical pixels) at the screen's top left and
    // shows it. The widget stays the caller's.
    WidgetScreenshot(QWidget *widget, QSize size);

    // Waits until the window is exposed and its picture stops changing, then photographs it;
    // false when the screen gave no picture.
    bool take();
    // Saves the last picture as <name>.png in the screenshot folder and gives its path.
    QString save(const QString &name) const;
    const QImage &image() const { return m_image; }

    QColor colorAt(QPoint point) const;
    // Pixels inside rect whose colour matches.
    int countPixels(QRect rect, const std::function<bool(QColor)> &match) const;
    // Where child lies, in window coordinates.
    QRect rectOf(const QWidget *child) const;
    // Success when child is visible, has a non-empty geometry and lies inside the window.
    ::testing::AssertionResult shows(const QWidget *child) const;

private:
    QImage grab() const;

    QWidget *m_window;
    QImage m_image;
};

// Colour distance for pixel checks: the largest difference of the three channels.
int colorDistance(const QColor &a, const QColor &b);

} // namespace tovrin::test
