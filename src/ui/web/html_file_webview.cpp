/*
 * Shows the controller's state as one of three things: the error text, the busy ring or the web
 * view. The controller's changed signal leads to refresh, which reads the state anew, sets what is
 * visible and then has everything placed.
 */
#include "ui/web/html_file_webview.h"

#include "ui/web/web_engine_view_controller.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/theme_roles.h"

#include <QLabel>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

// The unique_ptr hands ownership of the object behind webView() to the controller, so nothing else
// may delete it.
HtmlFileWebview::HtmlFileWebview(LinkHandler linkHandler, QWidget *parent)
    : WebViewPane(std::move(linkHandler), parent)
    , m_controller(std::make_unique<HtmlFileWebviewController>(
          std::unique_ptr<WebViewController>(&webView())))
    , m_error(new QLabel(this))
{
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->hide();
    connect(m_controller.get(), &HtmlFileWebviewController::changed, this,
            &HtmlFileWebview::refresh);
    // Sets the first state, before any changed signal has come.
    refresh();
}

HtmlFileWebview::~HtmlFileWebview() = default;

void HtmlFileWebview::setInputs(const QString &path, int reloadCounter, const QString &agentFolder)
{
    m_controller->setInputs(
        {.path = path, .reloadCounter = reloadCounter, .agentFolder = agentFolder});
}

void HtmlFileWebview::shown()
{
    m_controller->show();
}

void HtmlFileWebview::refresh()
{
    const QString error = m_controller->errorText();
    QWebEngineView *view = adoptedView();
    m_error->setText(error);
    m_error->setStyleSheet(u"color: %1;"_s.arg(cssRgba(ThemeRoles::current().error)));
    m_error->setVisible(!error.isEmpty());
    // An initialised controller without a view is not ready yet, so the ring stays.
    const bool ready = error.isEmpty() && m_controller->isInitialized() && view;
    busyRing()->setVisible(error.isEmpty() && !ready);
    if (view) {
        view->setVisible(ready);
    }
    placeAll();
}

void HtmlFileWebview::place()
{
    // A pane 400 wide gives the label 368.
    m_error->setGeometry(rect().adjusted(16, 16, -16, -16));
}

} // namespace tovrin::ui
