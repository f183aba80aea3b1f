#include "ui/web/web_view_pane.h"

#include "ui/web/web_engine_view_controller.h"
#include "ui/widgets/busy_ring.h"

#include <QEvent>
#include <QWebEngineView>

namespace tovrin::ui {

namespace {

constexpr int kRingSize = 24;

} // namespace

WebViewPane::WebViewPane(LinkHandler linkHandler, QWidget *parent)
    : QWidget(parent)
    , m_web(new WebEngineViewController(std::move(linkHandler)))
    , m_ring(new BusyRing(kRingSize, this))
{
}

WebViewPane::~WebViewPane() = default;

QWebEngineView *WebViewPane::adoptedView()
{
    QWebEngineView *view = m_web->view();
    if (view && view->parentWidget() != this) {
        view->setParent(this);
    }
    return view;
}

void WebViewPane::placeAll()
{
    m_ring->setGeometry((width() - kRingSize) / 2, (height() - kRingSize) / 2, kRingSize,
                        kRingSize);
    if (QWebEngineView *view = m_web->view()) {
        view->setGeometry(rect());
    }
    place();
}

void WebViewPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    shown();
}

void WebViewPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeAll();
}

void WebViewPane::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
}

} // namespace tovrin::ui
