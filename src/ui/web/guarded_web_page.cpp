/*
 * Puts the links of a page through one scheme check before the handler sees them; a request for a
 * new window joins that path through a catcher page.
 */
#include "ui/web/guarded_web_page.h"

#include "ui/web/external_link_opener.h"
#include "ui/web/link_window_catcher.h"
#include "ui/web/web_request_guard.h"

namespace tovrin::ui {

GuardedWebPage::GuardedWebPage(QWebEngineProfile *profile, LinkHandler linkHandler, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_linkHandler(std::move(linkHandler))
{
    WebRequestGuard::denyAll(this);
}

void GuardedWebPage::openLink(const QUrl &url)
{
    if (ExternalLinkOpener::opensExternally(url) && m_linkHandler) {
        m_linkHandler(url);
    }
}

QWebEnginePage *GuardedWebPage::createWindow(WebWindowType)
{
    // The catcher is a child of this page, whose pointer its callback holds.
    return new LinkWindowCatcher(
        profile(), [this](const QUrl &url) { openLink(url); }, this);
}

} // namespace tovrin::ui
