#include "ui/web/report_web_page.h"

#include "ui/web/web_request_guard.h"

#include <QColor>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Stands in for a window a link asked for (target "_blank", a middle click): it takes the first
// navigation, hands a link the report may open to the report's handler and goes away.
class LinkWindowCatcher final : public QWebEnginePage
{
public:
    LinkWindowCatcher(QWebEngineProfile *profile, std::function<void(const QUrl &)> open,
                      QObject *parent)
        : QWebEnginePage(profile, parent)
        , m_open(std::move(open))
    {
        WebRequestGuard::denyAll(this);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        if (!m_done) {
            m_done = true;
            m_open(url);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void(const QUrl &)> m_open;
    bool m_done = false;
};

} // namespace

ReportWebPage::ReportWebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    setBackgroundColor(Qt::transparent);
    WebRequestGuard::denyAll(this);
}

void ReportWebPage::loadDocument(const QString &html)
{
    m_awaitingDocument = true;
    setHtml(html);
}

bool ReportWebPage::opensExternally(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

void ReportWebPage::openLink(const QUrl &url)
{
    if (opensExternally(url) && m_linkHandler) {
        m_linkHandler(url);
    }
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

QWebEnginePage *ReportWebPage::createWindow(WebWindowType)
{
    return new LinkWindowCatcher(
        profile(), [this](const QUrl &url) { openLink(url); }, this);
}

} // namespace tovrin::ui
