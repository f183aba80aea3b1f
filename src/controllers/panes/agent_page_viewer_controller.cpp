/*
 * Shows an agent's page in a web view and can lay a data-binding overlay over it. show() starts
 * initialising the view, and setInputs() may be called before or after that; a load begins only
 * once initialisation has succeeded. loadPage() finds the page and sends its file to the view, and
 * when a navigation completes the overlay is restored if it is switched on. display() reduces the
 * flags and error texts to the one state to draw. Loads can overlap, so m_loadNumber marks the
 * newest.
 */
#include "controllers/panes/agent_page_viewer_controller.h"

#include "controllers/panes/web_view_controller.h"
#include "models/agent_page.h"
#include "models/exceptions.h"
#include "services/config/app_paths.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"

#include <QFile>
#include <QPointer>
#include <QUrl>

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Only asks whether the overlay's style element is in the document and changes nothing, so it can
// be run at any time.
const QString kOverlayPresentScript =
    u"document.getElementById('__databind_overlay_style__') ? 'on' : 'off'"_s;

QString readOverlayScript()
{
    QFile file(u":/webview/databind_overlay.js"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace

AgentPageViewerController::AgentPageViewerController(std::unique_ptr<WebViewController> view,
                                                     QObject *parent)
    : QObject(parent)
    , m_view(std::move(view))
{
    // A navigation replaces the document and with it anything a script had added, so an overlay
    // that is switched on has to be put back each time.
    connect(m_view.get(), &WebViewController::navigationCompleted, this, [this] {
        if (m_overlayShown && m_pageFound) {
            m_tasks.start(u"Restoring the data-binding overlay"_s, restoreOverlay());
        }
    });
}

AgentPageViewerController::~AgentPageViewerController()
{
    // Disconnected before dispose(), so a signal sent while the view shuts down cannot start a
    // task on a controller that is being destroyed.
    disconnect(m_view.get(), nullptr, this, nullptr);
    m_view->dispose();
}

const QString &AgentPageViewerController::overlayScript()
{
    // Read on first use and shared by all viewers; the result is kept for the rest of the run,
    // even when the resource could not be opened.
    static const QString script = readOverlayScript();
    return script;
}

AgentPageViewerController::Display AgentPageViewerController::display() const
{
    // This check comes first because m_initialized stays false after a failed initialisation,
    // which would otherwise show as busy for good. Being null, not being blank, means no error, so
    // a failure with a blank message still shows.
    if (!m_initializationError.isNull()) {
        return Display::error;
    }
    if (!m_initialized || m_loading) {
        return Display::busy;
    }
    if (!m_loadError.isNull()) {
        return Display::error;
    }
    return m_pageFound ? Display::page : Display::notFound;
}

QString AgentPageViewerController::errorText() const
{
    if (!m_initializationError.isNull()) {
        return u"WebView failed to initialize: "_s + m_initializationError;
    }
    return m_loadError;
}

QString AgentPageViewerController::notFoundText() const
{
    return u"Page \"%1\" not found."_s.arg(m_inputs.pageName);
}

QString AgentPageViewerController::overlayTooltip() const
{
    return m_overlayShown ? u"Hide data bindings"_s : u"Show data bindings"_s;
}

void AgentPageViewerController::setInputs(Inputs inputs)
{
    if (m_shown && inputs == m_inputs) {
        return;
    }
    // The file root follows the agent id alone, so another page of the same agent keeps it once
    // the viewer is shown. It is set before any load for the new inputs can start.
    if (inputs.agentId != m_inputs.agentId || !m_shown) {
        m_view->setFileRoot(inputs.agentId.isEmpty()
                                ? QString()
                                : AppPaths::instance().agentRootPath(inputs.agentId));
    }
    m_inputs = std::move(inputs);
    // Before show() the inputs are only stored, and after a failed initialisation no load can
    // follow.
    if (!m_shown || !m_initializationError.isNull()) {
        return;
    }
    m_loading = true;
    // Before initialisation has ended the load waits; it then takes the latest inputs.
    if (m_initialized) {
        startLoad();
    }
    Q_EMIT changed();
}

void AgentPageViewerController::show()
{
    if (m_shown) {
        return;
    }
    m_shown = true;
    m_tasks.start(u"Initializing the page viewer"_s, initialize());
}

QCoro::Task<> AgentPageViewerController::initialize()
{
    QPointer<AgentPageViewerController> self(this);
    std::optional<QString> failure;
    try {
        co_await m_view->initialize();
    } catch (const Exception &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // A null message is replaced, because null in m_initializationError would read as no
        // error.
        m_initializationError = failure->isNull() ? u""_s : *failure;
        m_loading = false;
        Q_EMIT changed();
        co_return;
    }
    m_initialized = true;
    startLoad();
    Q_EMIT changed();
}

void AgentPageViewerController::startLoad()
{
    m_loadError = QString();
    // The raised number makes earlier loads stale: if load 1 is still waiting when load 2 starts,
    // its result no longer matches m_loadNumber and is dropped.
    m_tasks.start(u"Loading page"_s, loadPage(++m_loadNumber));
}

QCoro::Task<> AgentPageViewerController::loadPage(quint64 number)
{
    // A copy, since setInputs() may replace m_inputs during the awaits and the error text must
    // name the page that was asked for.
    const Inputs inputs = m_inputs;
    if (inputs.agentId.isEmpty()) {
        m_loading = false;
        Q_EMIT changed();
        co_return;
    }
    QPointer<AgentPageViewerController> self(this);
    std::optional<AgentPage> page;
    std::optional<QString> failure;
    try {
        // Awaited inside the same try block, so a failure here also ends the load and is shown as
        // a failed page.
        co_await AgentScalarService::instance().notifyPageOpened(inputs.agentId, inputs.pageName);
        std::optional<AgentPage> loaded =
            co_await AgentPageService::instance().loadPage(inputs.agentId, inputs.pageName);
        page = std::move(loaded);
    } catch (...) {
        failure = currentErrorText();
    }
    // A newer load, or the viewer's removal, makes this result stale.
    if (!self || number != m_loadNumber) {
        co_return;
    }
    m_loading = false;
    if (failure) {
        m_loadError = u"Failed to load page \"%1\": %2"_s.arg(inputs.pageName, *failure);
    } else if (!page) {
        m_pageFound = false;
    } else {
        // Set before loadUrl(), because the navigation handler restores the overlay only when
        // m_pageFound is true.
        m_pageFound = true;
        m_view->loadUrl(QUrl::fromLocalFile(page->path));
    }
    Q_EMIT changed();
}

void AgentPageViewerController::toggleBindOverlay()
{
    m_overlayShown = !m_overlayShown;
    Q_EMIT changed();
    // With no page on display only the flag changes; the navigation handler applies it when a page
    // arrives.
    if (display() == Display::page) {
        m_tasks.start(u"Switching the data-binding overlay"_s, runOverlay());
    }
}

QCoro::Task<> AgentPageViewerController::runOverlay()
{
    QPointer<AgentPageViewerController> self(this);
    try {
        // The same script serves for showing and for hiding, which is why restoreOverlay() asks
        // for the present state before running it.
        co_await m_view->runScript(overlayScript());
    } catch (const Exception &) {
        // A viewer removed meanwhile disposed its view: nothing is left to update.
        if (!self) {
            co_return;
        }
        throw;
    }
}

QCoro::Task<> AgentPageViewerController::restoreOverlay()
{
    QPointer<AgentPageViewerController> self(this);
    QString state;
    try {
        const QString answer = co_await m_view->runScript(kOverlayPresentScript);
        state = answer;
    } catch (const Exception &) {
        if (!self) {
            co_return;
        }
        throw;
    }
    // The switch is read again because it may have been turned off while the query ran, and an
    // overlay already present needs no second run.
    if (!self || !m_overlayShown || state == u"on") {
        co_return;
    }
    co_await runOverlay();
}

} // namespace tovrin
