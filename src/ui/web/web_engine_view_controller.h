#pragma once

#include "controllers/panes/web_view_controller.h"

#include <QPointer>

#include <functional>

class QWebEngineView;

namespace tovrin::ui {

class AgentWebPage;

// The web view of agent-written HTML on the real web engine: a view with a page of our own on the
// shared agent-page profile. Initialising loads an empty page; a render process that ends first,
// or a failed load, fails it with that reason. Scripts run in the application's own script world.
class WebEngineViewController final : public WebViewController
{
    Q_OBJECT

public:
    using LinkHandler = std::function<void(const QUrl &url)>;

    explicit WebEngineViewController(LinkHandler linkHandler, QObject *parent = nullptr);
    ~WebEngineViewController() override;

    QCoro::Task<> initialize() override;
    void setFileRoot(const QString &folder) override;
    void loadUrl(const QUrl &url) override;
    QCoro::Task<QString> runScript(QString script) override;
    void dispose() override;

    // The view to place in a pane; null before initialize and after dispose.
    QWebEngineView *view() const;
    AgentWebPage *page() const;

Q_SIGNALS:
    // Initialisation ended: ok, else the reason it failed.
    void initializationEnded(bool ok, const QString &reason);

private:
    LinkHandler m_linkHandler;
    QString m_fileRoot;
    QPointer<QWebEngineView> m_view;
    QPointer<AgentWebPage> m_page;
    bool m_initializing = false;
};

} // namespace tovrin::ui
