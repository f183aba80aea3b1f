#include "ui/web/html_file_webview.h"

#include "ui/web/web_engine_view_controller.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QLabel>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kRingSize = 24;

} // namespace

HtmlFileWebview::HtmlFileWebview(LinkHandler linkHandler, QWidget *parent)
    : FilePreview(parent)
    , m_web(new WebEngineViewController(std::move(linkHandler)))
    , m_controller(
          std::make_unique<HtmlFileWebviewController>(std::unique_ptr<WebViewController>(m_web)))
    , m_ring(new BusyRing(kRingSize, this))
    , m_error(new QLabel(this))
{
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->hide();
    connect(m_controller.get(), &HtmlFileWebviewController::changed, this,
            &HtmlFileWebview::refresh);
    refresh();
}

HtmlFileWebview::~HtmlFileWebview() = default;

void HtmlFileWebview::setInputs(const QString &path, int reloadCounter, const QString &agentFolder)
{
    m_controller->setInputs(
        {.path = path, .reloadCounter = reloadCounter, .agentFolder = agentFolder});
}

void HtmlFileWebview::showEvent(QShowEvent *event)
{
    FilePreview::showEvent(event);
    m_controller->show();
}

void HtmlFileWebview::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
}

void HtmlFileWebview::refresh()
{
    const QString error = m_controller->errorText();
    QWebEngineView *view = m_web->view();
    if (view && view->parentWidget() != this) {
        view->setParent(this);
    }
    m_error->setText(error);
    m_error->setStyleSheet(u"color: %1;"_s.arg(cssRgba(ThemeRoles::current().error)));
    m_error->setVisible(!error.isEmpty());
    const bool ready = error.isEmpty() && m_controller->isInitialized() && view;
    m_ring->setVisible(error.isEmpty() && !ready);
    if (view) {
        view->setVisible(ready);
    }
    place();
}

void HtmlFileWebview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void HtmlFileWebview::place()
{
    m_ring->setGeometry(QRect(QPoint(0, 0), m_ring->sizeHint())
                            .translated((width() - kRingSize) / 2, (height() - kRingSize) / 2));
    m_error->setGeometry(rect().adjusted(16, 16, -16, -16));
    if (QWebEngineView *view = m_web->view()) {
        view->setGeometry(rect());
    }
}

} // namespace tovrin::ui
