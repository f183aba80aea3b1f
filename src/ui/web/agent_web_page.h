#pragma once

#include "ui/web/guarded_web_page.h"

#include <QList>

namespace tovrin::ui {

class AgentFileAccess;

// The page of agent-written HTML (file previews, agent pages). In the main frame it accepts only
// its own loads, reloads and file URLs inside the agent's folder; a link the user clicks to an
// http, https or mailto address goes to the link handler and the page stays; new windows and
// every permission request are refused. Each page has its own file filter for what it requests.
class AgentWebPage final : public GuardedWebPage
{
    Q_OBJECT

public:
    AgentWebPage(QWebEngineProfile *profile, LinkHandler linkHandler, QObject *parent = nullptr);

    AgentFileAccess &fileAccess() const { return *m_fileAccess; }
    // Loads url as the page's own load (accepted whatever its address).
    void loadOwn(const QUrl &url);
    // Loads an empty document as the page's own load.
    void loadEmpty();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    AgentFileAccess *m_fileAccess;
    // Addresses of loads started by loadOwn that have not reached the page yet; an empty URL
    // stands for the empty document of loadEmpty.
    QList<QUrl> m_ownLoads;
};

} // namespace tovrin::ui
