/*
 * Admits one main-frame data: load for each loadDocument call and refuses other navigations,
 * handing clicked links to openLink instead.
 */
#include "ui/web/report_web_page.h"

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ReportWebPage::ReportWebPage(QWebEngineProfile *profile, QObject *parent)
    : GuardedWebPage(profile, {}, parent)
{
    setBackgroundColor(Qt::transparent);
}

void ReportWebPage::loadDocument(const QString &html)
{
    // Must be set before setHtml, whose own data: navigation passes through
    // acceptNavigationRequest and would be refused there without it.
    m_awaitingDocument = true;
    setHtml(html);
}

bool ReportWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        openLink(url);
        return false;
    }
    // The document itself arrives as a data: URL of the main frame.
    if (isMainFrame && m_awaitingDocument && url.scheme() == u"data") {
        m_awaitingDocument = false;
        return true;
    }
    return false;
}

} // namespace tovrin::ui
