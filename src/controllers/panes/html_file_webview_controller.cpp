/*
 * Drives a web view that previews a local file. The first show starts an asynchronous initialize,
 * and its success triggers the first load; setInputs stores new inputs at any time but loads only
 * once initialisation is done. A failure is kept as text for errorText, and m_initialized then
 * stays false, so nothing loads.
 */
#include "controllers/panes/html_file_webview_controller.h"

#include "controllers/panes/web_view_controller.h"
#include "models/exceptions.h"

#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tovrin {

HtmlFileWebviewController::HtmlFileWebviewController(std::unique_ptr<WebViewController> view,
                                                     QObject *parent)
    : QObject(parent)
    , m_view(std::move(view))
{
}

HtmlFileWebviewController::~HtmlFileWebviewController()
{
    m_view->dispose();
}

QString HtmlFileWebviewController::errorText() const
{
    return m_initializationError.isNull()
               ? QString()
               : u"WebView failed to initialize: "_s + m_initializationError;
}

void HtmlFileWebviewController::setInputs(Inputs inputs)
{
    // Compared before the move below overwrites the old inputs. A changed folder alone updates the
    // file root without a reload.
    const bool reload =
        inputs.path != m_inputs.path || inputs.reloadCounter != m_inputs.reloadCounter;
    m_inputs = std::move(inputs);
    m_view->setFileRoot(m_inputs.agentFolder);
    if (m_initialized && reload) {
        load();
    }
}

void HtmlFileWebviewController::show()
{
    if (m_shown) {
        return;
    }
    m_shown = true;
    m_tasks.start(u"Initializing the HTML preview"_s, initialize());
}

QCoro::Task<> HtmlFileWebviewController::initialize()
{
    // The controller can be destroyed while the view initialises, so no member is touched after
    // the wait until this pointer is checked.
    QPointer<HtmlFileWebviewController> self(this);
    QString failure;
    bool failed = false;
    try {
        co_await m_view->initialize();
    } catch (const Exception &error) {
        failed = true;
        failure = error.message();
    } catch (const std::exception &error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        // errorText reads a null string as no failure, so a failure with a null message is stored
        // as an empty, non-null one.
        m_initializationError = failure.isNull() ? u""_s : failure;
        Q_EMIT changed();
        co_return;
    }
    m_initialized = true;
    load();
    Q_EMIT changed();
}

void HtmlFileWebviewController::load()
{
    const QString path = m_inputs.path.trimmed();
    if (path.isEmpty()) {
        return;
    }
    m_view->loadUrl(QUrl::fromLocalFile(path));
}

} // namespace tovrin
