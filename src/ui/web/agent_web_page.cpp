/*
 * Decides which navigations an agent page may follow, using the page's list of own loads and its
 * file filter. loadOwn and loadEmpty must record the address before they start the load, because
 * acceptNavigationRequest looks it up there.
 */
#include "ui/web/agent_web_page.h"

#include "ui/web/agent_file_access.h"
#include "ui/web/external_link_opener.h"

using namespace Qt::StringLiterals;

namespace tovrin::ui {

AgentWebPage::AgentWebPage(QWebEngineProfile *profile, LinkHandler linkHandler, QObject *parent)
    : GuardedWebPage(profile, std::move(linkHandler), parent)
    , m_fileAccess(new AgentFileAccess(this))
{
    setUrlRequestInterceptor(m_fileAccess);
}

void AgentWebPage::loadOwn(const QUrl &url)
{
    m_ownLoads.append(url);
    load(url);
}

void AgentWebPage::loadEmpty()
{
    m_ownLoads.append(QUrl());
    setHtml(QString());
}

bool AgentWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Tested before the frame check, so an external link clicked inside a frame also goes to the
    // handler.
    if (type == NavigationTypeLinkClicked && ExternalLinkOpener::opensExternally(url)) {
        openLink(url);
        return false;
    }
    if (!isMainFrame) {
        // Frames inside the page load as the engine allows; their files are filtered.
        return true;
    }
    if (type != NavigationTypeLinkClicked) {
        // setHtml arrives here as a data: URL, which is matched with the empty URL that loadEmpty
        // recorded.
        const qsizetype own = m_ownLoads.indexOf(url.scheme() == u"data" ? QUrl() : url);
        if (own >= 0) {
            // Earlier entries go too, as a later load has overtaken them: with A and B recorded, a
            // request for B has index 1 and removes both.
            m_ownLoads.remove(0, own + 1);
            return true;
        }
    }
    if (type == NavigationTypeReload) {
        return true;
    }
    return url.isLocalFile() && m_fileAccess->allowsFile(url);
}

} // namespace tovrin::ui
