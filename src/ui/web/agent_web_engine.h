#pragma once

#include <QList>
#include <QPointer>

class QWebEngineProfile;
class QWebEngineView;

namespace tovrin::ui {

// The process-wide web set-up of agent-written pages (file previews, agent pages), made when the
// first such view is shown: one profile off the record, so nothing of a page (cookies, storage,
// cache) persists on disk, with page scripts on (pages fill their bound elements by script),
// local content barred from remote URLs (cross-origin rules apply), no new windows by script.
// Views it is told about are destroyed before the profile.
class AgentWebEngine final
{
public:
    static AgentWebEngine &instance();
    static void resetInstance();

    ~AgentWebEngine();
    Q_DISABLE_COPY_MOVE(AgentWebEngine)

    QWebEngineProfile *profile() const { return m_profile; }
    // A view on this profile; it goes before the profile at the latest.
    void track(QWebEngineView *view);

private:
    AgentWebEngine();

    QWebEngineProfile *m_profile;
    QList<QPointer<QWebEngineView>> m_views;
};

} // namespace tovrin::ui
