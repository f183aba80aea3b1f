/*
 * Refuses every navigation and gives the URL of the first to a callback.
 */
#include "ui/web/link_window_catcher.h"

#include "ui/web/web_request_guard.h"

namespace tovrin::ui {

LinkWindowCatcher::LinkWindowCatcher(QWebEngineProfile *profile,
                                     std::function<void(const QUrl &)> open, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_open(std::move(open))
{
    WebRequestGuard::denyAll(this);
}

bool LinkWindowCatcher::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    if (!m_done) {
        // Set before the callback, so a second request that arrives before the deferred deletion
        // is only refused.
        m_done = true;
        m_open(url);
        deleteLater();
    }
    return false;
}

} // namespace tovrin::ui
