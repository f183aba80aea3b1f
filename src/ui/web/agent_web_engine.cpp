/*
 * Owns the web profile shared by the agent-written pages and keeps track of the views that use it.
 * The engine is made on first use and torn down by a singleton reset or when the application
 * object is destroyed. The views have to go first, because a page must not outlive its profile.
 */
#include "ui/web/agent_web_engine.h"

#include "models/singletons.h"
#include "services/instance_holder.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>

namespace tovrin::ui {

AgentWebEngine &AgentWebEngine::instance()
{
    std::unique_ptr<AgentWebEngine> &engine = instanceHolder<AgentWebEngine>();
    if (!engine) {
        // The constructor is private, which rules out std::make_unique.
        engine.reset(new AgentWebEngine);
        Singletons::registerReset(&AgentWebEngine::resetInstance);
        static bool routineAdded = false;
        // The flag outlives a reset, so an engine made again does not add the routine a second
        // time; qAddPostRoutine does not filter duplicates.
        if (!routineAdded) {
            routineAdded = true;
            qAddPostRoutine(&AgentWebEngine::resetInstance);
        }
    }
    return *engine;
}

void AgentWebEngine::resetInstance()
{
    // Does nothing when no engine exists, so the exit routine can follow an earlier reset.
    instanceHolder<AgentWebEngine>().reset();
}

AgentWebEngine::AgentWebEngine()
    // A profile without a storage name is off the record.
    : m_profile(new QWebEngineProfile)
{
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    QWebEngineSettings *settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
}

AgentWebEngine::~AgentWebEngine()
{
    for (const QPointer<QWebEngineView> &view : std::as_const(m_views)) {
        // A view already destroyed elsewhere, such as by its parent widget, reads as null here,
        // and deleting null has no effect.
        delete view.data();
    }
    delete m_profile;
}

void AgentWebEngine::track(QWebEngineView *view)
{
    // Drops entries of views that are gone, so the list does not grow with each view ever opened.
    m_views.removeIf([](const QPointer<QWebEngineView> &v) { return v.isNull(); });
    m_views.append(view);
}

} // namespace tovrin::ui
