/*
 * Puts a widget on the screen as a window, waits for its picture to settle and keeps that picture
 * for later checks. take() has to succeed before save(), colorAt() and countPixels() have anything
 * to work on, since they read the stored image, while rectOf() and shows() ask the live widgets.
 * Callers pass logical pixels, which the pixel methods scale by the image's device pixel ratio.
 */
#include "widget_screenshot.h"

#include "test_paths.h"
#include "wait.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace tovrin::test {

WidgetScreenshot::WidgetScreenshot(QWidget *widget, QSize size)
    : m_window(widget)
{
    // The flag comes before show(), because changing a window flag hides a visible widget.
    widget->setWindowFlag(Qt::Window);
    widget->setGeometry(QRect(QPoint(0, 0), size));
    widget->show();
    widget->raise();
    widget->activateWindow();
}

QImage WidgetScreenshot::grab() const
{
    QScreen *screen = m_window->screen();
    if (!screen) {
        return {};
    }
    const QPixmap shot = screen->grabWindow(m_window->winId());
    // One fixed 32-bit format lets countPixels() read a scan line as QRgb values.
    QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(m_window->devicePixelRatioF());
    return image;
}

bool WidgetScreenshot::take()
{
    if (!QTest::qWaitForWindowExposed(m_window, 10000)) {
        return false;
    }
    // Painting and the server's copy of it settle over a few event rounds.
    QImage previous;
    // Two equal, non-null grabs in a row count as settled, so the first round can't succeed: it
    // compares with a null image. The answer is dropped on purpose of the return below: a window
    // still changing after ten seconds yields its last grab.
    waitUntil(
        [&] {
            m_window->repaint();
            QCoreApplication::processEvents();
            m_image = grab();
            const bool stable = !m_image.isNull() && m_image == previous;
            previous = m_image;
            return stable;
        },
        std::chrono::seconds(10));
    return !m_image.isNull();
}

QString WidgetScreenshot::save(const QString &name) const
{
    const QString folder = QString::fromUtf8(TOVRIN_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + u"/"_s + name + u".png"_s;
    m_image.save(path);
    return path;
}

QColor WidgetScreenshot::colorAt(QPoint point) const
{
    const qreal ratio = m_image.devicePixelRatio();
    // At a ratio of 1.5 the logical point (10, 7) becomes pixel (15, 11). A point off the picture
    // gives an invalid colour.
    const QPoint pixel(qRound(point.x() * ratio), qRound(point.y() * ratio));
    return m_image.valid(pixel) ? QColor(m_image.pixel(pixel)) : QColor();
}

int WidgetScreenshot::countPixels(QRect rect, const std::function<bool(QColor)> &match) const
{
    const qreal ratio = m_image.devicePixelRatio();
    // Clipping keeps the loops inside the image: at ratio 1 a rect with x -5 and width 20 covers
    // columns 0 to 14. QRect's right() and bottom() are inclusive, hence the <= below, and an
    // empty intersection runs no round.
    const QRect pixels = QRect(qRound(rect.x() * ratio), qRound(rect.y() * ratio),
                               qRound(rect.width() * ratio), qRound(rect.height() * ratio))
                             .intersected(m_image.rect());
    int count = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(m_image.constScanLine(y));
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            count += match(QColor(line[x])) ? 1 : 0;
        }
    }
    return count;
}

QRect WidgetScreenshot::rectOf(const QWidget *child) const
{
    return QRect(child->mapTo(m_window, QPoint(0, 0)), child->size());
}

::testing::AssertionResult WidgetScreenshot::shows(const QWidget *child) const
{
    const QString name = child->objectName().isEmpty()
                             ? QString::fromLatin1(child->metaObject()->className())
                             : child->objectName();
    // isVisibleTo() tells whether the child would show if the window did, so the window's own
    // visibility is asked separately.
    if (!child->isVisibleTo(m_window) || !m_window->isVisible()) {
        return ::testing::AssertionFailure() << name.toStdString() << " is hidden";
    }
    const QRect area = rectOf(child);
    if (area.isEmpty()) {
        return ::testing::AssertionFailure() << name.toStdString() << " has no size";
    }
    if (!m_window->rect().contains(area)) {
        return ::testing::AssertionFailure()
               << name.toStdString() << " lies outside the window at " << area.x() << ","
               << area.y() << " " << area.width() << "x" << area.height();
    }
    return ::testing::AssertionSuccess();
}

int colorDistance(const QColor &a, const QColor &b)
{
    // (10, 200, 30) and (14, 190, 30) are 10 apart, from the green channel.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

} // namespace tovrin::test
