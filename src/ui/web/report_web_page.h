#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <functional>

namespace tovrin::ui {

// The page of a report: it accepts only the load of the report document it is given. A link the
// user clicks to an http, https or mailto address goes to the link handler and the page stays
// where it is; every other navigation, new windows and every permission request are refused.
class ReportWebPage final : public QWebEnginePage
{
    Q_OBJECT

public:
    using LinkHandler = std::function<void(const QUrl &url)>;

    ReportWebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // Shows html as the page's document (scripts stay off, as the profile says).
    void loadDocument(const QString &html);
    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }

    // True for the schemes a clicked link may open outside: http, https and mailto.
    static bool opensExternally(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    void openLink(const QUrl &url);

    LinkHandler m_linkHandler;
    // Set while a document handed to loadDocument has not started loading yet.
    bool m_awaitingDocument = false;
};

} // namespace tovrin::ui
