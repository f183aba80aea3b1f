#include "ui/web/web_engine_view_controller.h"

#include "models/exceptions.h"
#include "services/signal_wait.h"
#include "ui/web/agent_file_access.h"
#include "ui/web/agent_web_engine.h"
#include "ui/web/agent_web_page.h"

#include <QWebEngineScript>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

const QString kDisposed = u"The web view was disposed."_s;

// Carries one script's answer back to the coroutine that waits for it.
class ScriptAnswer final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void answered(const QString &text);
};

QString terminationReason(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
        return u"The web engine's render process crashed (exit code %1)."_s.arg(exitCode);
    case QWebEnginePage::KilledTerminationStatus:
        return u"The web engine's render process was killed (exit code %1)."_s.arg(exitCode);
    case QWebEnginePage::AbnormalTerminationStatus:
    case QWebEnginePage::NormalTerminationStatus:
        break;
    }
    return u"The web engine's render process ended (exit code %1)."_s.arg(exitCode);
}

} // namespace

WebEngineViewController::WebEngineViewController(LinkHandler linkHandler, QObject *parent)
    : WebViewController(parent)
    , m_linkHandler(std::move(linkHandler))
{
}

WebEngineViewController::~WebEngineViewController()
{
    dispose();
}

QWebEngineView *WebEngineViewController::view() const
{
    return m_view;
}

AgentWebPage *WebEngineViewController::page() const
{
    return m_page;
}

void WebEngineViewController::setFileRoot(const QString &folder)
{
    m_fileRoot = folder;
    if (m_page) {
        m_page->fileAccess().setFolder(folder);
    }
}

QCoro::Task<> WebEngineViewController::initialize()
{
    if (m_view || m_initializing) {
        throw StateError(u"The web view is already initialised."_s);
    }
    m_initializing = true;
    AgentWebEngine &engine = AgentWebEngine::instance();
    auto *view = new QWebEngineView;
    engine.track(view);
    auto *page = new AgentWebPage(engine.profile(), m_linkHandler, view);
    page->fileAccess().setFolder(m_fileRoot);
    view->setPage(page);
    m_view = view;
    m_page = page;
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (m_initializing) {
                    Q_EMIT initializationEnded(false, terminationReason(status, exitCode));
                }
            });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (m_initializing) {
            Q_EMIT initializationEnded(ok, ok ? QString() : u"The empty page did not load."_s);
            return;
        }
        Q_EMIT navigationCompleted();
    });

    QPointer<WebEngineViewController> self(this);
    auto wait = waitForSignal(this, &WebEngineViewController::initializationEnded);
    page->loadEmpty();
    const auto result = co_await std::move(wait);
    // Gone meanwhile: nothing of this object may be touched.
    if (!self || result.outcome != SignalWaitOutcome::Signalled) {
        throw Exception(kDisposed);
    }
    m_initializing = false;
    const auto [ok, reason] = *result.arguments;
    if (!ok) {
        throw Exception(reason);
    }
}

void WebEngineViewController::loadUrl(const QUrl &url)
{
    if (m_page) {
        m_page->loadOwn(url);
    }
}

QCoro::Task<QString> WebEngineViewController::runScript(QString script)
{
    if (!m_page) {
        throw Exception(kDisposed);
    }
    // A child of the page: it goes with the page, which ends the wait below.
    auto *answer = new ScriptAnswer(m_page);
    QPointer<ScriptAnswer> target(answer);
    auto wait = waitForSignal(answer, &ScriptAnswer::answered);
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                          [target](const QVariant &value) {
                              if (target) {
                                  Q_EMIT target->answered(value.toString());
                              }
                          });
    const auto result = co_await std::move(wait);
    if (result.outcome != SignalWaitOutcome::Signalled) {
        throw Exception(kDisposed);
    }
    answer->deleteLater();
    co_return std::get<0>(*result.arguments);
}

void WebEngineViewController::dispose()
{
    if (m_initializing) {
        m_initializing = false;
        Q_EMIT initializationEnded(false, kDisposed);
    }
    delete m_view.data();
    m_view = nullptr;
    m_page = nullptr;
}

} // namespace tovrin::ui

#include "web_engine_view_controller.moc"
