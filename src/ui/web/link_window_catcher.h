#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <functional>

namespace tovrin::ui {

// Stands in for a window a page asked for (a link with target "_blank", a middle click, a
// script): it takes the first navigation, hands its URL to open and goes away. No window is
// ever shown.
class LinkWindowCatcher final : public QWebEnginePage
{
    Q_OBJECT

public:
    LinkWindowCatcher(QWebEngineProfile *profile, std::function<void(const QUrl &)> open,
                      QObject *parent);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    std::function<void(const QUrl &)> m_open;
    bool m_done = false;
};

} // namespace tovrin::ui
