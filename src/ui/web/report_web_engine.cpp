#include "ui/web/report_web_engine.h"

#include "models/singletons.h"
#include "services/instance_holder.h"
#include "ui/web/report_web_page.h"
#include "ui/web/report_web_view.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

Q_LOGGING_CATEGORY(lcWeb, "tovrin.web")

// Heights kept before the oldest are dropped all at once.
constexpr qsizetype kMaxRememberedHeights = 4000;

// A report is a data: document whose assets are inline: every other request (remote images,
// style sheets, fonts, file URLs) is refused before it leaves the machine.
class InlineOnlyInterceptor final : public QWebEngineUrlRequestInterceptor
{
public:
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (info.requestUrl().scheme() != u"data") {
            qCDebug(lcWeb) << "Report request refused:" << info.requestUrl().scheme();
            info.block(true);
        }
    }
};

} // namespace

ReportWebEngine &ReportWebEngine::instance()
{
    std::unique_ptr<ReportWebEngine> &engine = instanceHolder<ReportWebEngine>();
    if (!engine) {
        engine.reset(new ReportWebEngine);
        Singletons::registerReset(&ReportWebEngine::resetInstance);
        // Views and profile must go before the application object.
        static bool routineAdded = false;
        if (!routineAdded) {
            routineAdded = true;
            qAddPostRoutine(&ReportWebEngine::resetInstance);
        }
    }
    return *engine;
}

void ReportWebEngine::resetInstance()
{
    instanceHolder<ReportWebEngine>().reset();
}

bool ReportWebEngine::isStarted()
{
    return instanceHolder<ReportWebEngine>() != nullptr;
}

ReportWebEngine::ReportWebEngine()
    // A profile without a storage name is off the record: nothing of it is written to disk.
    : m_profile(new QWebEngineProfile)
    , m_interceptor(std::make_unique<InlineOnlyInterceptor>())
{
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_profile->setUrlRequestInterceptor(m_interceptor.get());
    QWebEngineSettings *settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
}

ReportWebEngine::~ReportWebEngine()
{
    // Pages first, the profile last; a view still shown by a card goes too (the card holds it
    // by a guarded pointer).
    for (const QPointer<ReportWebView> &view : std::as_const(m_views)) {
        delete view.data();
    }
    m_pool.clear();
    delete m_profile;
}

ReportWebView *ReportWebEngine::takeView()
{
    while (!m_pool.empty()) {
        ReportWebView *view = m_pool.back();
        m_pool.pop_back();
        if (view) {
            return view;
        }
    }
    auto *view = new ReportWebView(m_profile);
    ++m_made;
    m_views.removeIf([](const QPointer<ReportWebView> &v) { return v.isNull(); });
    m_views.append(view);
    return view;
}

void ReportWebEngine::giveBack(ReportWebView *view)
{
    if (!view) {
        return;
    }
    view->hide();
    view->reportPage()->setLinkHandler({});
    QObject::disconnect(view, &ReportWebView::documentLaidOut, nullptr, nullptr);
    std::erase_if(m_pool, [](const QPointer<ReportWebView> &v) { return v.isNull(); });
    if (int(m_pool.size()) >= kPoolSize) {
        view->deleteLater();
        return;
    }
    view->setParent(nullptr);
    // Emptied, so that it never shows another report; its page stays loaded for the next one.
    view->showDocument({}, {});
    m_pool.push_back(view);
}

int ReportWebEngine::rememberedHeight(size_t key, int width) const
{
    return m_heights.value({key, width}, -1);
}

int ReportWebEngine::lastHeight(size_t key) const
{
    return m_lastHeights.value(key, -1);
}

void ReportWebEngine::rememberHeight(size_t key, int width, int height)
{
    if (m_heights.size() >= kMaxRememberedHeights) {
        m_heights.clear();
        m_lastHeights.clear();
    }
    m_heights.insert({key, width}, height);
    m_lastHeights.insert(key, height);
}

} // namespace tovrin::ui
