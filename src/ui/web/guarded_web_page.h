#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <functional>

namespace tovrin::ui {

// The base of the pages that show model- or agent-written content: every permission request is
// denied, no window is ever opened, and a link to an http, https or mailto address that the user
// activates (also one asking for a new window) goes to the link handler instead.
class GuardedWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    using LinkHandler = std::function<void(const QUrl &url)>;

    GuardedWebPage(QWebEngineProfile *profile, LinkHandler linkHandler, QObject *parent = nullptr);

    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }

protected:
    // Hands url to the link handler when it may open outside; anything else is dropped.
    void openLink(const QUrl &url);
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    LinkHandler m_linkHandler;
};

} // namespace tovrin::ui
