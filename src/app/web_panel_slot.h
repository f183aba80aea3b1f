#pragma once

#include "ui/run_console/console_card_body.h"

#include <QPointer>

#include <functional>

namespace tovrin {

// Holds the place of a web panel made before the web panels' module was loaded: empty until it
// has been painted once, it then makes the panel inside itself on the next pass of the event
// loop. So loading the module (and the web engine) never delays the paint of the window it is
// in, the first one at start-up included. As a card body it reports its height changes.
class WebPanelSlot final : public ui::ConsoleCardBody
{
    Q_OBJECT

public:
    using Make = std::function<QWidget *()>;

    // afterFirstPaint runs on the event loop after the slot's first paint.
    WebPanelSlot(Make make, std::function<void()> afterFirstPaint, QWidget *parent = nullptr);

    // What makes the panel; replaced while the slot is empty when the panel's inputs change.
    void setMake(Make make) { m_make = std::move(make); }
    // Makes the panel, once; a null panel leaves the slot empty.
    void fill();
    bool isFilled() const { return m_filled; }
    QWidget *panel() const { return m_panel; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Make m_make;
    std::function<void()> m_afterFirstPaint;
    bool m_filled = false;
    QPointer<QWidget> m_panel;
};

} // namespace tovrin
